#pragma once
// Start-up settings, read once from the environment (after the settings files are loaded).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/local_servers.hpp"
#include "platform/secret_box.hpp"
#include "telegram/telegram_bridge.hpp"
#include "tools/system/shell_command.hpp"
#include "tools/web/web_client.hpp"
#include "util/log.hpp"

namespace ruvo::lib {

// Looks up a variable; nullopt when it is unset or not valid UTF-8.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The process environment.
std::optional<std::string> process_env(const std::string& name);

inline constexpr std::uint32_t kDefaultMaxSteps = 60;
inline constexpr std::size_t kDefaultContextTokens = 32768;
inline constexpr int kDefaultPanelReleaseSeconds = 600;

struct Settings {
    std::string api_key;  // a credential: never logged or shown
    // RUVO_KEY_HOST: the host the key was saved for; empty: the base URL's host.
    std::string key_host;
    std::string base_url;
    bool base_url_given = false;  // NVIDIA_BASE_URL was set (else the default is in use)
    // RUVO_LOCAL_SERVERS: the model servers on this machine asked when neither a key nor a
    // base URL is set; unset means the usual ones, blank means none.
    std::vector<llm::LocalServer> local_servers = llm::usual_local_servers();
    std::vector<std::string> models;
    std::vector<std::string> vision_models;
    std::filesystem::path data_dir;
    std::uint32_t max_steps = kDefaultMaxSteps;
    // RUVO_CONTEXT_TOKENS: the window of a model whose server does not say (hosted services).
    std::size_t context_tokens = kDefaultContextTokens;
    bool context_tokens_given = false;
    // RUVO_FIT_CONTEXT: requests are fitted into the model's window (off only to compare).
    bool fit_context = true;
    bool allow_shell = true;
    bool approvals = true;
    int bridge_port = 0;  // 0: any free port
    // RUVO_PANEL_RELEASE_SECONDS: how long the closed chat page is kept before it is released.
    int panel_release_seconds = kDefaultPanelReleaseSeconds;
    tools::WebSettings web;
    std::string telegram_api_url = telegram::kDefaultApiUrl;
    tools::ShellPreference shell = tools::ShellPreference::Auto;
    // RUVO_CHAT_BROWSER (Windows): the browser program showing the chat in an app window
    // instead of Edge; trimmed, empty when unset.
    std::string chat_browser;
};

const std::vector<std::string>& default_models();
const std::vector<std::string>& default_vision_models();
std::string default_base_url();
std::string key_page_url();
std::string key_prefix();

// LOCALAPPDATA/RUVO, else $XDG_DATA_HOME/ruvo or ~/.local/share/ruvo, else ./ruvo-data.
std::filesystem::path default_data_dir(const EnvLookup& env = process_env);

std::vector<std::string> parse_model_list(const EnvLookup& env, const std::string& name,
                                          const std::vector<std::string>& defaults);
bool parse_flag(const EnvLookup& env, const std::string& name);
std::uint32_t parse_max_steps(const EnvLookup& env);
// RUVO_CONTEXT_TOKENS: a whole number from 1024 up; anything else is not a setting (nullopt).
std::optional<std::size_t> parse_context_tokens(const EnvLookup& env);

// RUVO_BRIDGE_PORT: the loopback port of the page bridge; unset, invalid or 0: any free port.
int parse_bridge_port(const EnvLookup& env);

// RUVO_PANEL_RELEASE_SECONDS: a whole number of seconds, 0 or more (0 releases the closed chat
// page at once); anything else gives 600.
int parse_panel_release_seconds(const EnvLookup& env);

// RUVO_SEARCH_RSS_URL, RUVO_SEARCH_HTML_URL, RUVO_SEARCH_HTML_HOME_URL, RUVO_SEARCH_LITE_URL,
// RUVO_READER_URL and RUVO_NEWS_RSS_URL; unset or empty keeps the default. When only the HTML
// engine is moved, its Referer follows it.
tools::WebSettings parse_web_settings(const EnvLookup& env);

// RUVO_TELEGRAM_API_URL, or the public Bot API host when unset or blank; no trailing '/'.
std::string parse_telegram_api_url(const EnvLookup& env);

// RUVO_LOG, and colour unless NO_COLOR is set to a non-empty value. Read before the settings
// files, so that their loading can be logged.
struct LogSettings {
    util::LogFilter filter;
    bool color = true;
};
LogSettings read_log_settings(const EnvLookup& env);

// RUVO_SHELL: "powershell" (or "pwsh"), "bash", else (unset, "auto", anything else) auto.
tools::ShellPreference parse_shell_preference(const EnvLookup& env);

// Trimmed, it starts with the vendor's key prefix or is at least 20 bytes long.
bool looks_like_key(std::string_view text);

// The base URL names this machine (localhost, a 127.x.x.x address or ::1): a model server of
// its own, which needs no key.
bool is_local_base_url(std::string_view url);

// A stored value that decodes as Base64 and opens with `box` is the key; anything else is
// taken as the plain key.
std::string reveal_api_key(const std::string& stored, platform::SecretBox* box);

// The stored form of a key: protected, then Base64.
util::Result<std::string> seal_api_key(const std::string& key, platform::SecretBox& box);

Settings read_settings(const EnvLookup& env, platform::SecretBox* box);

// The settings a .env found upwards from the start folder may not make: it may lie in any
// folder above (a download, a cloned project), so it cannot turn approvals off, move where
// the model key or the bot token go, or point at another data folder (whose ruvo.env would
// be trusted).
const std::vector<std::string>& settings_refused_from_dotenv();

// Loads ruvo.env from the default data directory, then the first .env upwards from `cwd`
// (without the settings above: each is logged as a warning naming the file), then ruvo.env in
// RUVO_DATA_DIR when that names another folder; none overrides a variable that is already set.
void load_settings_files(const std::filesystem::path& cwd);

}  // namespace ruvo::lib
