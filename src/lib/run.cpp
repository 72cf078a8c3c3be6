#include "lib/run.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "lib/app_state.hpp"
#include "lib/bridge_server.hpp"
#include "lib/build_config.hpp"
#include "lib/child_env.hpp"
#include "lib/native_pet.hpp"
#include "lib/single_instance.hpp"
#include "lib/window_control.hpp"
#include "page_assets.hpp"
#include "platform/atspi/atspi_accessibility.hpp"
#include "platform/freedesktop/aes_secret_box.hpp"
#include "platform/freedesktop/command_clipboard.hpp"
#include "platform/freedesktop/libnotify_notifier.hpp"
#include "platform/freedesktop/linux_host.hpp"
#include "platform/freedesktop/xdg_app_launcher.hpp"
#include "platform/gtk/gtk_shell_clipboard.hpp"
#include "platform/gtk/gtk_window_shell.hpp"
#include "platform/null/null_facilities.hpp"
#include "platform/os/file.hpp"
#include "platform/posix/posix_process_runner.hpp"
#include "platform/posix/procfs_process_list.hpp"
#include "platform/self_excluded.hpp"
#include "platform/x11/x11_hotkey_service.hpp"
#include "platform/x11/x11_input_synth.hpp"
#include "platform/x11/x11_screen_capture.hpp"
#include "platform/x11/x11_window_titles.hpp"
#include "tools/system/shell_command.hpp"
#include "util/log.hpp"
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
    "\n"
    "  --headless  run without the pet window (also chosen when no display is reachable)\n"
    "  --help      show this text\n"
    "  --version   print the version\n"
    "\n"
    "Settings come from the environment, then ruvo.env in the data directory, then the\n"
    "first .env found from the working directory upwards. See README.md for the list.\n";

volatile sig_atomic_t g_caught_signal = 0;

void remember_signal(int sig) {
    g_caught_signal = sig;
}

// Waits for SIGINT/SIGTERM (blocked in every thread) and ends the event loop; a show request
// from a second start (kShowSignal) brings the pet back.
std::jthread start_signal_watcher(std::shared_ptr<platform::WindowShell> shell,
                                  std::function<void()> on_show) {
    return std::jthread([shell, on_show](std::stop_token stop) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, kShowSignal);
        timespec poll{0, 100'000'000};
        while (!stop.stop_requested()) {
            int sig = sigtimedwait(&set, nullptr, &poll);
            // A library thread started before our mask was set may take the signal instead;
            // the handler then leaves it here.
            if (sig <= 0) sig = g_caught_signal;
            if (sig == kShowSignal) {
                g_caught_signal = 0;
                on_show();
                continue;
            }
            if (sig == SIGINT || sig == SIGTERM) {
                util::log_info(kTarget, "shutting down",
                               {{"signal", sig == SIGINT ? "SIGINT" : "SIGTERM"}});
                shell->quit();
                return;
            }
        }
    });
}

void block_termination_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, kShowSignal);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A closed pipe (a page or a peer going away) must not end the program.
    signal(SIGPIPE, SIG_IGN);
    // Threads that libraries start while loading (before this runs) keep the signals unblocked;
    // a handler instead of the default action keeps such a delivery from killing the program.
    struct sigaction sa {};
    sa.sa_handler = remember_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(kShowSignal, &sa, nullptr);
}

std::optional<StaticFile> embedded_page(std::string_view path) {
    for (const auto& f : page::page_files()) {
        if (f.path == path) return StaticFile{std::string(f.content_type), std::string(f.body)};
    }
    return std::nullopt;
}

}  // namespace

Platform headless_platform(std::shared_ptr<platform::SecretBox> secrets) {
    Platform p;
    p.shell = std::make_shared<platform::NullWindowShell>();
    p.notifier = std::make_shared<platform::NullNotifier>();
    p.hotkeys = std::make_shared<platform::NullHotkeyService>();
    p.screen = std::make_shared<platform::NullScreenCapture>();
    p.input = std::make_shared<platform::NullInputSynth>();
    p.accessibility = std::make_shared<platform::NullAccessibility>();
    p.secrets = std::move(secrets);
    p.processes = std::make_shared<platform::PosixProcessRunner>();
    p.launcher = std::make_shared<platform::XdgAppLauncher>();
    // Window titles whenever a display answers at the time of the listing.
    p.process_list =
        std::make_shared<platform::ProcfsProcessList>([] { return platform::x11_window_titles(); });
    p.clipboard = std::make_shared<platform::CommandClipboard>(p.processes);
    return p;
}

int run(int argc, char** argv) {
    bool headless = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--version" || arg == "-V") {
            std::cout << "ruvo " << RUVO_VERSION << "\n";
            return 0;
        }
        if (arg == "--headless") {
            headless = true;
            continue;
        }
        std::cerr << "ruvo: unknown argument '" << arg << "'\n\n" << kUsage;
        return 2;
    }

    block_termination_signals();

    // 1. Logging.
    const LogSettings log = read_log_settings(process_env);
    util::init_logging(log.filter, log.color);

    // 2. Settings files, never overriding the process environment.
    std::error_code ec;
    // A key from the environment was given with the environment's model address; the host
    // ruvo.env records is for the key saved there.
    const bool key_from_environment =
        process_env("NVIDIA_API_KEY").has_value() && !process_env("RUVO_KEY_HOST").has_value();
    load_settings_files(std::filesystem::current_path(ec));

    // 3. Settings.
    auto secrets = platform::make_user_secret_box();
    Settings settings = read_settings(process_env, secrets.get());
    if (key_from_environment) settings.key_host.clear();
    // From here on the key lives in the settings only: no program started later inherits it.
    withhold_secrets_from_children(settings.api_key);

    // 4. Data directory, the user's alone; stores report their own write errors later.
    os::make_private_folder(settings.data_dir, ec);
    InstanceDecision instance = claim_data_dir(settings.data_dir);
    if (!instance.run) {
        std::cerr << instance.message;
        return 0;
    }
    // Started from a menu or with the desktop, nobody reads standard output: keep the lines.
    if (!::isatty(STDOUT_FILENO)) {
        (void)util::add_log_file(settings.data_dir / "logs" / "ruvo.log", kLogFileBytes,
                                 kLogFilesKept);
    }

    // 5. Start event (the key itself never appears).
    util::log_info(kTarget, "RUVO starting",
                   {{"models", util::join(settings.models, ",")},
                    {"vision_models", util::join(settings.vision_models, ",")},
                    {"allow_shell", settings.allow_shell ? "true" : "false"},
                    {"max_steps", std::to_string(settings.max_steps)},
                    {"has_key", looks_like_key(settings.api_key) ? "true" : "false"}});

    // 6. The facilities. The pet window needs a display and no --headless; the screen, input,
    // accessibility and notification facilities use the display whenever it answers, so a
    // headless agent still sees and operates the desktop in front of the user.
    const bool display = platform::x_display_reachable();
    const bool desktop = !headless && display;
    if (!headless && !display) {
        const char* name = std::getenv("DISPLAY");
        std::cerr << "ruvo: no display reachable (DISPLAY is "
                  << (name != nullptr && *name != '\0' ? std::string("\"") + name + "\"" : "unset")
                  << "), so there is no pet window; chat with RUVO in a browser at the address "
                     "printed below.\n";
    }
    Platform platform = headless_platform(secrets);
    if (display) {
        platform.notifier = std::make_shared<platform::LibnotifyNotifier>();
        platform.screen = std::make_shared<platform::X11ScreenCapture>();
        platform.input = std::make_shared<platform::X11InputSynth>();
        platform.accessibility = std::make_shared<platform::AtspiAccessibility>();
        // Programs that publish their accessibility tree only for an assistive technology
        // (Qt, browsers) do so from now on, so that the agent can read them.
        if (auto a11y = platform::enable_desktop_accessibility(); !a11y)
            util::log_warn(kTarget, "accessibility not announced to the desktop",
                           {{"error", a11y.error().message}});
    }
    if (desktop) {
        platform.shell = std::make_shared<platform::GtkWindowShell>();
        platform.hotkeys = std::make_shared<platform::X11HotkeyService>();
        platform.clipboard = std::make_shared<platform::GtkShellClipboard>(platform.shell);
        // The agent sees and operates the desktop, not the pet window above it.
        platform.screen =
            std::make_shared<platform::ScreenWithoutSelf>(platform.screen, platform.shell);
        platform.input = std::make_shared<platform::InputPastSelf>(platform.input, platform.shell);
    }
    util::log_info(kTarget, "facilities",
                   {{"window", desktop ? "pet window" : "none (headless)"},
                    {"screen_input_accessibility", display ? "X11 display" : "none"},
                    {"notifications", display ? "desktop (libnotify)" : "none"},
                    {"clipboard", desktop ? "pet window" : "xclip/xsel/wl-clipboard"}});
    const tools::ChosenShell commands = tools::choose_shell(settings.shell, *platform.processes);
    platform.host = platform::linux_host(commands.kind, commands.program);
    util::log_info(kTarget, "agent host",
                   {{"os", platform.host.os_name},
                    {"shell", commands.kind == platform::ShellKind::Bash ? "bash" : "powershell"},
                    {"shell_program", commands.program.string()}});
    auto shell = platform.shell;
    std::shared_ptr<AppState> state;
    std::unique_ptr<BackgroundTasks> tasks;
    std::unique_ptr<BridgeServer> bridge;
    std::unique_ptr<NativePetLinks> pet_links;
    util::Result<void> setup_result;
    platform::WindowConfig window;
    std::atomic<AppState*> live_state{nullptr};
    auto setup = [&] {
        state = build_app_state(settings, std::move(platform), util::system_clock());
        live_state.store(state.get());
        bridge = std::make_unique<BridgeServer>(state, embedded_page, new_bridge_token());
        if (auto r = bridge->start(settings.bridge_port); !r) {
            setup_result = r;
            shell->quit();
            return;
        }
        // The window loads the page once set-up returns; the script hands it the token.
        window.url = bridge->base_url() + "/";
        window.user_script = "window.__RUVO_BRIDGE__ = { token: \"" + bridge->token() + "\" };";
        window.panel_release_after_ms = settings.panel_release_seconds * 1000;
        pet_links = link_native_pet(*state);
        tasks = start_background_tasks(state);
        register_hide_shortcut(*state);
        if (!shell->has_window()) {
            // The one place the token is shown: the address to open, on standard output.
            std::cout << bridge->base_url() << "/#token=" << bridge->token() << std::endl;
        }
    };

    auto watcher = start_signal_watcher(shell, [&live_state] {
        util::log_info(kTarget, "another start asked RUVO to show itself");
        if (AppState* s = live_state.load()) set_hidden(*s, false);
    });
    auto result = shell->run(window, setup);
    if (result && !setup_result) result = setup_result;

    watcher.request_stop();
    // Messages still queued are not started once shutdown has begun.
    if (std::size_t dropped = state ? state->jobs->shut_down() : 0; dropped > 0)
        util::log_info(kTarget, "queued messages dropped at shutdown",
                       {{"count", std::to_string(dropped)}});
    if (bridge) bridge->stop();
    pet_links.reset();
    tasks.reset();  // stops and joins every task
    if (!result) {
        util::log_error(kTarget, "error while running RUVO", {{"error", result.error().full()}});
        std::cerr << "error while running RUVO\n";
        return 1;
    }
    return 0;
}

}  // namespace ruvo::lib
