#include "lib/run.hpp"

#include <atomic>
#include <cstdio>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/app_state.hpp"
#include "lib/bridge_server.hpp"
#include "lib/build_config.hpp"
#include "lib/child_env.hpp"
#include "lib/mcp_relay.hpp"
#include "lib/native_pet.hpp"
#include "lib/single_instance.hpp"
#include "lib/window_control.hpp"
#include "page_assets.hpp"
#include "platform/os/file.hpp"
#include "platform/process_signals.hpp"
#include "platform/program_start.hpp"
#include "platform/secret_box.hpp"
#include "platform/services.hpp"
#include "tools/system/shell_command.hpp"
#include "util/log.hpp"
#include "util/path_text.hpp"
#include "util/text.hpp"

namespace ruvo::lib {
namespace {

constexpr const char* kTarget = "ruvo_lib";
constexpr std::size_t kLogFileBytes = 5 * 1024 * 1024;
constexpr std::size_t kLogFilesKept = 3;

constexpr const char* kUsage =
    "RUVO - a desktop-pet AI agent\n"
    "\n"
    "Usage: ruvo [--headless] [--help] [--version]\n"
    "       ruvo mcp   (RUVO's tools for another agent, over standard input and output)\n"
    "\n"
    "  --headless  run without the pet window (also chosen when no display is reachable)\n"
    "  --help      show this text\n"
    "  --version   print the version\n"
    "\n"
    "Settings come from the environment, then ruvo.env in the data directory, then the\n"
    "first .env found from the working directory upwards. See README.md for the list.\n";

struct Arguments {
    bool headless = false;
    std::optional<int> exit_code;  // set: the program ends here (--help, --version, a mistake)
};

Arguments read_arguments(int argc, char** argv) {
    Arguments args;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            args.exit_code = 0;
            return args;
        }
        if (arg == "--version" || arg == "-V") {
            std::cout << "ruvo " << RUVO_VERSION << "\n";
            args.exit_code = 0;
            return args;
        }
        if (arg == "--headless") {
            args.headless = true;
            continue;
        }
        std::cerr << "ruvo: unknown argument '" << arg << "'\n\n" << kUsage;
        args.exit_code = 2;
        return args;
    }
    return args;
}

struct Startup {
    std::shared_ptr<platform::SecretBox> secrets;  // what the sealed values open with
    Settings settings;
};

// Logging first, then the settings files (never overriding the process environment), then the
// settings.
Startup read_startup_settings() {
    const LogSettings log = read_log_settings(process_env);
    util::init_logging(log.filter, log.color);
    std::error_code ec;
    // A key from the environment was given with the environment's model address; the host
    // ruvo.env records is for the key saved there.
    const bool key_from_environment =
        process_env("NVIDIA_API_KEY").has_value() && !process_env("RUVO_KEY_HOST").has_value();
    load_settings_files(std::filesystem::current_path(ec));
    Startup start;
    start.secrets = platform::make_user_secret_box();
    start.settings = read_settings(process_env, start.secrets.get());
    if (key_from_environment) start.settings.key_host.clear();
    // From here on the key lives in the settings only: no program started later inherits it.
    withhold_secrets_from_children(start.settings.api_key);
    return start;
}

// One program per data folder, the user's alone; stores report their own write errors later.
// Nothing when another program owns the folder (it was asked to show itself).
std::optional<InstanceDecision> claim_the_data_folder(const Settings& settings) {
    std::error_code ec;
    os::make_private_folder(settings.data_dir, ec);
    InstanceDecision instance = claim_data_dir(settings.data_dir);
    if (!instance.run) {
        std::cerr << instance.message;
        return std::nullopt;
    }
    // Started from a menu or with the desktop, nobody reads standard output: keep the lines.
    if (!platform::stdout_is_terminal()) {
        (void)util::add_log_file(settings.data_dir / "logs" / "ruvo.log", kLogFileBytes,
                                 kLogFilesKept);
    }
    // The start event (the key itself never appears).
    util::log_info(kTarget, "RUVO starting",
                   {{"models", util::join(settings.models, ",")},
                    {"vision_models", util::join(settings.vision_models, ",")},
                    {"allow_shell", settings.allow_shell ? "true" : "false"},
                    {"max_steps", std::to_string(settings.max_steps)},
                    {"has_key", looks_like_key(settings.api_key) ? "true" : "false"}});
    return instance;
}

// The facilities this session offers, and the shell the agent's commands run in.
platform::ServiceChoice choose_back_ends(bool headless, const Settings& settings,
                                         std::shared_ptr<platform::SecretBox> secrets) {
    platform::ServiceOptions options;
    options.headless = headless;
    options.secrets = std::move(secrets);
    options.data_dir = settings.data_dir;
    options.chat_browser = settings.chat_browser;
    options.choose_shell = [&settings](platform::ProcessRunner& runner, platform::HostOs os) {
        const tools::ChosenShell chosen = tools::choose_shell(settings.shell, runner, os);
        return platform::ShellChoice{chosen.kind, chosen.program};
    };
    platform::ServiceChoice chosen = platform::make_services(options);
    if (!chosen.notice.empty()) std::cerr << chosen.notice;
    const platform::Host& host = chosen.services.host;
    util::log_info(kTarget, "agent host",
                   {{"os", host.os_name},
                    {"shell", host.shell == platform::ShellKind::Bash  ? "bash"
                              : host.shell == platform::ShellKind::Cmd ? "cmd"
                                                                       : "powershell"},
                    {"shell_program", util::utf8_of(host.shell_program)}});
    return chosen;
}

std::optional<StaticFile> embedded_page(std::string_view path) {
    for (const auto& f : page::page_files()) {
        if (f.path == path) return StaticFile{std::string(f.content_type), std::string(f.body)};
    }
    return std::nullopt;
}

// What the running program holds beside the window.
struct Running {
    std::shared_ptr<AppState> state;
    std::atomic<AppState*> live_state{nullptr};  // for the request to show, from its own thread
    std::unique_ptr<BackgroundTasks> tasks;
    std::unique_ptr<BridgeServer> bridge;
    std::unique_ptr<NativePetLinks> pet_links;
    util::Result<void> setup_result;
    platform::WindowConfig window;
    std::shared_ptr<platform::AppLauncher> chat_browser;  // set: the chat opens in the browser
    std::mutex chat_mu;
    std::string chat_address;  // what the browser opens, once the page is served (chat_mu)
};

// The page in the default browser, where there is no window of our own to show it in.
void open_chat_in_browser(platform::AppLauncher& launcher, const std::string& address) {
    if (auto opened = launcher.launch(address, ""); !opened) {
        util::log_warn(kTarget, "the chat could not be opened in the browser",
                       {{"error", opened.error().message}});
        std::cerr << "ruvo: the chat could not be opened in your browser ("
                  << opened.error().message << "); open the address below yourself.\n";
    }
}

// The wiring, run by the window once its loop runs: the state, the bridge and the page it
// serves, the pet, the background tasks, the shortcut.
void wire(Running& r, const Settings& settings, platform::Services services) {
    auto shell = services.shell;
    r.state = build_app_state(settings, std::move(services), util::system_clock());
    r.live_state.store(r.state.get());
    r.bridge = std::make_unique<BridgeServer>(r.state, embedded_page, new_bridge_token());
    if (auto started = r.bridge->start(settings.bridge_port); !started) {
        r.setup_result = started;
        shell->quit();
        return;
    }
    // The window loads the page once set-up returns; the script hands it the token.
    r.window.url = r.bridge->base_url() + "/";
    r.window.user_script = "window.__RUVO_BRIDGE__ = { token: \"" + r.bridge->token() + "\" };";
    r.window.browser_address = r.bridge->base_url() + "/#token=" + r.bridge->token();
    r.window.panel_release_after_ms = settings.panel_release_seconds * 1000;
    r.pet_links = link_native_pet(*r.state);
    r.tasks = start_background_tasks(r.state);
    register_hide_shortcut(*r.state);
    if (!shell->has_window()) {
        // The one place the token is shown: the address to open, on standard output (and to
        // the browser that opens it where there is no window).
        const std::string& address = r.window.browser_address;
        std::cout << address << std::endl;
        if (r.chat_browser) {
            {
                std::lock_guard lock(r.chat_mu);
                r.chat_address = address;
            }
            open_chat_in_browser(*r.chat_browser, address);
        }
    }
}

// The system's requests while the program runs: an end request ends the window's loop, a
// second start's request to show brings the pet back, or opens the chat in the browser again
// where there is no window.
std::jthread watch_requests(std::shared_ptr<platform::WindowShell> shell, Running& r) {
    return std::jthread([shell, &r](std::stop_token stop) {
        platform::watch_process_requests(
            stop,
            [&r] {
                util::log_info(kTarget, "another start asked RUVO to show itself");
                if (r.chat_browser) {
                    std::string address;
                    {
                        std::lock_guard lock(r.chat_mu);
                        address = r.chat_address;
                    }
                    if (!address.empty()) open_chat_in_browser(*r.chat_browser, address);
                    return;
                }
                if (AppState* s = r.live_state.load()) set_hidden(*s, false);
            },
            [&shell](const std::string& how) {
                util::log_info(kTarget, "shutting down", {{"signal", how}});
                shell->quit();
            });
    });
}

// The shutdown, once the window's loop has ended: queued messages are not started, the bridge
// closes, every task stops and is joined.
int shut_down(Running& r, const util::Result<void>& result) {
    if (std::size_t dropped = r.state ? r.state->jobs->shut_down() : 0; dropped > 0)
        util::log_info(kTarget, "queued messages dropped at shutdown",
                       {{"count", std::to_string(dropped)}});
    if (r.bridge) r.bridge->stop();
    r.pet_links.reset();
    r.tasks.reset();
    if (!result) {
        util::log_error(kTarget, "error while running RUVO", {{"error", result.error().full()}});
        std::cerr << "error while running RUVO\n";
        return 1;
    }
    return 0;
}

}  // namespace

int run(int argc, char** argv) {
    // Another agent's tool server: relays to the running RUVO (see mcp_relay.hpp).
    if (argc == 2 && std::string(argv[1]) == "mcp")
        return run_mcp_command(platform::running_program());
    const Arguments args = read_arguments(argc, argv);
    if (args.exit_code) return *args.exit_code;
    platform::hold_process_requests();

    const Startup start = read_startup_settings();
    const Settings& settings = start.settings;
    const std::optional<InstanceDecision> instance = claim_the_data_folder(settings);
    if (!instance) return 0;

    platform::ServiceChoice chosen = choose_back_ends(args.headless, settings, start.secrets);
    platform::Services services = std::move(chosen.services);
    auto shell = services.shell;
    Running running;
    if (chosen.chat_in_browser) running.chat_browser = services.launcher;
    auto watcher = watch_requests(shell, running);
    auto result = shell->run(running.window, [&] { wire(running, settings, std::move(services)); });
    if (result && !running.setup_result) result = running.setup_result;

    watcher.request_stop();
    return shut_down(running, result);
}

}  // namespace ruvo::lib
