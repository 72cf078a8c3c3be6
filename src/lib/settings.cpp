/*
 * Turns environment variables and settings files into one Settings value, and converts the model
 * key between its stored and its plain form. The parsers look values up through an EnvLookup, so
 * they work on any source; process_env is the one over the real environment. load_settings_files
 * has to run before read_settings, since values from files reach the parsers only as variables.
 * The parsers return no errors: an unusable value counts as unset or gives a default, and
 * read_settings logs a warning just for the local server list and the context window.
 */
#include "lib/settings.hpp"

#include <limits>

#include "lib/build_config.hpp"
#include "lib/dotenv.hpp"
#include "llm/model_client.hpp"
#include "platform/os/env.hpp"
#include "util/base64.hpp"
#include "util/path_text.hpp"
#include "util/text.hpp"

namespace ruvo::lib {

std::optional<std::string> process_env(const std::string& name) {
    auto value = os::get_env(name);
    // Text in another encoding counts as unset, so the path conversions and parsers below start
    // from valid UTF-8.
    if (!value || !util::is_valid_utf8(*value)) return std::nullopt;
    return value;
}

const std::vector<std::string>& default_models() {
    static const std::vector<std::string> models = {"openai/gpt-oss-120b",
                                                    "nvidia/nvidia-nemotron-nano-9b-v2",
                                                    "nvidia/nemotron-3-ultra-550b-a55b"};
    return models;
}

const std::vector<std::string>& default_vision_models() {
    static const std::vector<std::string> models = {"meta/llama-3.2-90b-vision-instruct",
                                                    "meta/llama-3.2-11b-vision-instruct",
                                                    "nvidia/nemotron-nano-12b-v2-vl"};
    return models;
}

std::string default_base_url() {
    return RUVO_DEFAULT_BASE_URL;
}
std::string key_page_url() {
    return RUVO_KEY_PAGE_URL;
}
std::string key_prefix() {
    return RUVO_KEY_PREFIX;
}

std::filesystem::path default_data_dir(const EnvLookup& env) {
    if (auto local = env("LOCALAPPDATA"); local && !local->empty()) {
        return util::path_from_utf8(*local) / "RUVO";
    }
    // A relative XDG_DATA_HOME is skipped, as the XDG base directory rules ask; otherwise the data
    // folder would change with the working directory.
    if (auto xdg = env("XDG_DATA_HOME");
        xdg && !xdg->empty() && util::path_from_utf8(*xdg).is_absolute()) {
        return util::path_from_utf8(*xdg) / "ruvo";
    }
    if (auto home = env("HOME"); home && !home->empty()) {
        return util::path_from_utf8(*home) / ".local" / "share" / "ruvo";
    }
    // The last resort is relative, so here the folder does depend on where the program was
    // started.
    return std::filesystem::path("ruvo-data");
}

// The list keeps its order and duplicates, and blank pieces are dropped: " a, ,b" gives "a" and
// "b". A given list replaces the defaults as a whole; the two are not merged.
std::vector<std::string> parse_model_list(const EnvLookup& env, const std::string& name,
                                          const std::vector<std::string>& defaults) {
    auto value = env(name);
    if (!value || util::trim(*value).empty()) return defaults;
    std::vector<std::string> out;
    for (const auto& piece : util::split(*value, ',')) {
        auto t = util::trim(piece);
        if (!t.empty()) out.emplace_back(t);
    }
    return out;
}

// Switches are on unless clearly turned off. Blanks and case don't matter, so " No " turns one
// off, while an empty or unknown word leaves it on.
bool parse_flag(const EnvLookup& env, const std::string& name) {
    auto value = env(name);
    if (!value) return true;
    const std::string v = util::ascii_lower(util::trim(*value));
    if (v == "0" || v == "no" || v == "false") return false;
    // Only the approvals switch also reads "off"; for the shell switch "off" keeps it on.
    if (name == "RUVO_APPROVALS" && v == "off") return false;
    return true;
}

std::uint32_t parse_max_steps(const EnvLookup& env) {
    auto value = env("RUVO_MAX_STEPS");
    if (!value) return kDefaultMaxSteps;
    std::string_view v = util::trim(*value);
    // One leading plus sign is accepted: "+25" gives 25, and "+" alone gives the default.
    if (v.starts_with('+')) v.remove_prefix(1);
    if (v.empty()) return kDefaultMaxSteps;
    std::uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return kDefaultMaxSteps;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so n is at most 4294967295 before the next one and n * 10 + 9
        // stays far inside 64 bits. "4294967295" is accepted; "4294967296" gives the default.
        if (n > std::numeric_limits<std::uint32_t>::max()) return kDefaultMaxSteps;
    }
    // Zero would allow no step at all, so it counts as no setting.
    return n == 0 ? kDefaultMaxSteps : static_cast<std::uint32_t>(n);
}

std::optional<std::size_t> parse_context_tokens(const EnvLookup& env) {
    auto value = env("RUVO_CONTEXT_TOKENS");
    if (!value) return std::nullopt;
    const std::string_view v = util::trim(*value);
    // Nine digits at most keep std::stoull from throwing and let the number fit even a 32-bit
    // size_t: 999999999 passes, 1000000000 is refused. With digits only, a sign or a fraction is
    // refused too.
    if (v.empty() || v.size() > 9 || v.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    const auto n = static_cast<std::size_t>(std::stoull(std::string(v)));
    // Less than this holds not even the system prompt's head and one tool.
    if (n < 1024) return std::nullopt;
    return n;
}

int parse_panel_release_seconds(const EnvLookup& env) {
    auto v = env("RUVO_PANEL_RELEASE_SECONDS");
    if (!v) return kDefaultPanelReleaseSeconds;
    std::string_view t = util::trim(*v);
    if (t.empty()) return kDefaultPanelReleaseSeconds;
    int seconds = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return kDefaultPanelReleaseSeconds;
        seconds = seconds * 10 + (c - '0');
        // The ceiling is one day: "86400" is kept, "86401" gives 600. Testing inside the loop also
        // protects the int, which never goes above 86400 * 10 + 9 = 864009.
        if (seconds > 24 * 60 * 60) return kDefaultPanelReleaseSeconds;
    }
    return seconds;
}

// A blank value never enters the loop and gives 0, the same as unset. The range test after each
// digit keeps the int small: "65535" is kept, while "65536" gives 0.
int parse_bridge_port(const EnvLookup& env) {
    auto v = env("RUVO_BRIDGE_PORT");
    if (!v) return 0;
    std::string_view t = util::trim(*v);
    int port = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return 0;
        port = port * 10 + (c - '0');
        if (port > 65535) return 0;
    }
    return port;
}

tools::WebSettings parse_web_settings(const EnvLookup& env) {
    // An empty assignment is treated as unset, so the default in WebSettings stays. Other values
    // are passed on untrimmed.
    auto value = [&](const char* name) {
        auto v = env(name);
        return v && !v->empty() ? v : std::nullopt;
    };
    tools::WebSettings s;
    if (auto v = value("RUVO_SEARCH_RSS_URL")) s.search_rss_url = *v;
    if (auto v = value("RUVO_SEARCH_HTML_URL")) {
        s.search_html_url = *v;
        // Stripping first leaves exactly one slash at the end, whether the URL had none or
        // several: "/html" and "/html//" both become "/html/".
        s.search_html_home = tools::strip_trailing_slashes(*v) + "/";
    }
    // Has to come after the HTML URL, so that an explicit home page replaces the one derived from
    // it.
    if (auto v = value("RUVO_SEARCH_HTML_HOME_URL")) s.search_html_home = *v;
    if (auto v = value("RUVO_SEARCH_LITE_URL")) s.search_lite_url = *v;
    if (auto v = value("RUVO_READER_URL")) s.reader_url = *v;
    if (auto v = value("RUVO_NEWS_RSS_URL")) s.news_rss_url = *v;
    return s;
}

std::string parse_telegram_api_url(const EnvLookup& env) {
    std::string url(util::trim(env("RUVO_TELEGRAM_API_URL").value_or("")));
    if (url.empty()) url = telegram::kDefaultApiUrl;
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

LogSettings read_log_settings(const EnvLookup& env) {
    auto no_color = env("NO_COLOR");
    // What NO_COLOR says doesn't matter, only that it isn't empty: NO_COLOR=0 turns colour off as
    // well.
    return {util::parse_log_filter(env("RUVO_LOG")), !no_color || no_color->empty()};
}

tools::ShellPreference parse_shell_preference(const EnvLookup& env) {
    const std::string value = util::ascii_lower(util::trim(env("RUVO_SHELL").value_or("")));
    if (value == "powershell" || value == "pwsh") return tools::ShellPreference::PowerShell;
    if (value == "bash") return tools::ShellPreference::Bash;
    if (value == "cmd") return tools::ShellPreference::Cmd;
    return tools::ShellPreference::Auto;
}

bool is_local_base_url(std::string_view url) {
    return llm::is_on_this_machine(url);
}

// Judges by shape alone; whether the key works is not asked. The length is tested after trimming,
// so surrounding blanks don't count towards the 20 bytes.
bool looks_like_key(std::string_view text) {
    std::string_view t = util::trim(text);
    return t.starts_with(key_prefix()) || t.size() >= 20;
}

// Sealed and plain keys share one variable, so each failure returns the stored text unchanged. A
// plain key that happens to be valid Base64 still comes through, because the box then fails to
// open it. The caller can't tell from the result which case it was.
std::string reveal_api_key(const std::string& stored, platform::SecretBox* box) {
    if (box == nullptr || stored.empty()) return stored;
    auto sealed = util::base64_decode(stored);
    if (!sealed) return stored;
    auto opened = box->unprotect(*sealed);
    if (!opened) return stored;
    return *opened;
}

// The reverse of reveal_api_key. Base64 turns the protected bytes into plain ASCII that a settings
// file can hold. When protecting fails the error is returned, and the plain key is not handed back
// in its place.
util::Result<std::string> seal_api_key(const std::string& key, platform::SecretBox& box) {
    auto sealed = box.protect(key);
    if (!sealed) return sealed.error();
    return util::base64_encode(*sealed);
}

Settings read_settings(const EnvLookup& env, platform::SecretBox* box) {
    Settings s;
    // Blanks around a pasted or hand-written key would only earn a 401.
    s.api_key = reveal_api_key(std::string(util::trim(env("NVIDIA_API_KEY").value_or(""))), box);
    // An empty assignment ("NVIDIA_BASE_URL=" in a settings file) means "not set".
    s.key_host = util::ascii_lower(util::trim(env("RUVO_KEY_HOST").value_or("")));
    auto base = env("NVIDIA_BASE_URL");
    // Kept apart from the URL itself, so that a user who sets the default address by hand can
    // still be told from one who set nothing.
    s.base_url_given = base && !util::trim(*base).empty();
    s.base_url = s.base_url_given ? *base : default_base_url();
    // Unset skips this block and leaves the usual servers that Settings starts with.
    if (auto servers = env("RUVO_LOCAL_SERVERS")) {
        auto parsed = llm::parse_local_servers(*servers);
        if (parsed) {
            s.local_servers = std::move(*parsed);
        } else {
            util::log_warn("ruvo_lib", "RUVO_LOCAL_SERVERS ignored; no local servers are asked",
                           {{"error", parsed.error().full()}});
            // Without this the usual servers would still be in the list and be asked, contrary to
            // the warning.
            s.local_servers.clear();
        }
    }
    s.models = parse_model_list(env, "RUVO_MODELS", default_models());
    s.vision_models = parse_model_list(env, "RUVO_VISION_MODELS", default_vision_models());
    auto dir = env("RUVO_DATA_DIR");
    // Taken as written (no trimming); only an empty value falls back, since an empty path
    // would scatter the stores over the working directory.
    s.data_dir = dir && !dir->empty() ? util::path_from_utf8(*dir) : default_data_dir(env);
    s.max_steps = parse_max_steps(env);
    // The flag is set only for an accepted value, so a hand-set 32768 differs from the default
    // 32768. The second lookup below tells a refused value, which is worth a warning, from an
    // unset one.
    if (auto tokens = parse_context_tokens(env)) {
        s.context_tokens = *tokens;
        s.context_tokens_given = true;
    } else if (env("RUVO_CONTEXT_TOKENS")) {
        util::log_warn("ruvo_lib", "RUVO_CONTEXT_TOKENS ignored: not a whole number from 1024 up",
                       {{"default", std::to_string(kDefaultContextTokens)}});
    }
    s.fit_context = parse_flag(env, "RUVO_FIT_CONTEXT");
    s.allow_shell = parse_flag(env, "RUVO_ALLOW_SHELL");
    s.approvals = parse_flag(env, "RUVO_APPROVALS");
    s.bridge_port = parse_bridge_port(env);
    s.panel_release_seconds = parse_panel_release_seconds(env);
    s.web = parse_web_settings(env);
    s.telegram_api_url = parse_telegram_api_url(env);
    s.shell = parse_shell_preference(env);
    s.chat_browser = std::string(util::trim(env("RUVO_CHAT_BROWSER").value_or("")));
    return s;
}

const std::vector<std::string>& settings_refused_from_dotenv() {
    static const std::vector<std::string> names = {"RUVO_APPROVALS", "NVIDIA_BASE_URL",
                                                   "RUVO_KEY_HOST", "RUVO_DATA_DIR",
                                                   "RUVO_TELEGRAM_API_URL"};
    return names;
}

// The order of loading is the order of precedence, because the first value set for a name stays.
// With RUVO_MAX_STEPS=10 in the default ruvo.env and 20 in a .env, the result is 10; a value
// already in the environment beats both.
void load_settings_files(const std::filesystem::path& cwd) {
    const auto default_dir = default_data_dir();
    load_dotenv_file(default_dir / "ruvo.env");
    if (auto found = find_dotenv_upwards(cwd)) {
        // The loader returns the names it refused, and each gets its own warning. The value is
        // left out of the log.
        for (const auto& name : load_dotenv_file(*found, settings_refused_from_dotenv())) {
            util::log_warn("ruvo_lib",
                           "a setting in a .env file was ignored: only ruvo.env in the data "
                           "folder or the environment may set it",
                           {{"file", found->string()}, {"name", name}});
        }
    }
    // A key pasted in the chat is saved to ruvo.env in the data directory actually in use;
    // read that one too, or such a key would be forgotten at the next start. (When it is the
    // default file again, nothing changes: loads never override.)
    if (auto dir = process_env("RUVO_DATA_DIR"); dir && !dir->empty()) {
        // RUVO_DATA_DIR is looked up after the earlier loads, so the default ruvo.env can name
        // this folder. The .env found upwards can't, as that name is refused there.
        load_dotenv_file(util::path_from_utf8(*dir) / "ruvo.env");
    }
}

}  // namespace ruvo::lib
