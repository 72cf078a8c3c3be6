/*
 * Checks how environment variables turn into settings, including the fallback for values that are
 * missing, blank or malformed. Most tests walk a table of written values and expected results,
 * feeding each through a map-backed lookup so the real process environment stays out of it. Some
 * call a single parser, others go through `read_settings`, and several do both to show that the
 * two agree. The tables also record where the rules differ between variables: some values are
 * trimmed, while others are kept exactly as written. The last tests cover sealed API keys, which
 * need a secret box to open, and the lookup in the real environment.
 */
#include "lib/settings.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "platform/freedesktop/aes_secret_box.hpp"
#include "test_support.hpp"
#include "util/base64.hpp"

namespace ruvo::lib {
namespace {

namespace fs = std::filesystem;
using ruvo::testing::ScopedEnv;
using ruvo::testing::TempDir;
using ruvo::testing::write_text;

// An environment made of a map, so parsing is tested without touching the process.
EnvLookup env_of(std::map<std::string, std::string> vars) {
    // The lambda owns the map, so the lookup stays valid after the caller's variables are gone.
    return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
        auto it = vars.find(name);
        // A missing name gives no value, while a name set to "" gives an empty string. Several
        // tests depend on that difference.
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

// An environment that holds only `name`, or nothing when `value` is unset.
EnvLookup only(const char* name, const std::optional<std::string>& value) {
    std::map<std::string, std::string> vars;
    // An unset value leaves the map empty instead of storing "", so a table can list both cases
    // separately.
    if (value) vars[name] = *value;
    return env_of(std::move(vars));
}

// Labels a failing row. The quotes make blanks visible and keep "" apart from unset.
std::string shown(const std::optional<std::string>& value) {
    return value ? "'" + *value + "'" : "unset";
}

TEST(Settings, DefaultsWhenNothingIsSet) {
    // HOME is set only because the data folder is derived from it. The null second argument means
    // there is no secret box, so a key would be read as plain text.
    Settings s = read_settings(env_of({{"HOME", "/home/cat"}}), nullptr);
    EXPECT_EQ(s.api_key, "");
    EXPECT_EQ(s.base_url, "https://integrate.api.nvidia.com/v1");
    EXPECT_EQ(s.models,
              (std::vector<std::string>{"openai/gpt-oss-120b", "nvidia/nvidia-nemotron-nano-9b-v2",
                                        "nvidia/nemotron-3-ultra-550b-a55b"}));
    EXPECT_EQ(s.vision_models, (std::vector<std::string>{"meta/llama-3.2-90b-vision-instruct",
                                                         "meta/llama-3.2-11b-vision-instruct",
                                                         "nvidia/nemotron-nano-12b-v2-vl"}));
    EXPECT_EQ(s.data_dir, fs::path("/home/cat/.local/share/ruvo"));
    EXPECT_EQ(s.max_steps, 60u);
    EXPECT_TRUE(s.allow_shell);
    EXPECT_TRUE(s.approvals);
}

TEST(Settings, MaxSteps) {
    // Surrounding blanks, one leading plus and leading zeros are accepted, and the result must lie
    // between 1 and 4294967295. Anything else gives the default of 60. The value 4294967296 is one
    // past the 32-bit range and must fall back to 60, not wrap round to 0.
    const std::pair<std::optional<std::string>, std::uint32_t> cases[] = {
        {std::nullopt, 60}, {"25", 25},
        {"+25", 25},        {" 25 ", 25},
        {"\t7\n", 7},       {"0", 60},
        {"-5", 60},         {"abc", 60},
        {"", 60},           {"  ", 60},
        {"+", 60},          {"++5", 60},
        {"2 5", 60},        {"25x", 60},
        {"1.5", 60},        {"4294967295", 4294967295u},
        {"4294967296", 60}, {"99999999999999999999999", 60},
        {"007", 7},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(parse_max_steps(only("RUVO_MAX_STEPS", value)), expected) << shown(value);
    }
}

TEST(Settings, ContextTokensAreAWholeNumberFrom1024Up) {
    // Unlike the step limit, a bad value gives no number at all, so the caller can tell that
    // nothing usable was set. 1024 is the lowest accepted value and 1023 is already refused.
    // 9999999999 is refused too, although it is a plain whole number, so there is also an upper
    // limit.
    const std::vector<std::pair<std::string, std::optional<std::size_t>>> cases = {
        {"4096", 4096},         {" 131072 ", 131072}, {"1024", 1024},
        {"1023", std::nullopt}, {"0", std::nullopt},  {"-4096", std::nullopt},
        {"4k", std::nullopt},   {"", std::nullopt},   {"9999999999", std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(parse_context_tokens(only("RUVO_CONTEXT_TOKENS", value)), expected)
            << shown(value);
    }
    EXPECT_EQ(parse_context_tokens(only("OTHER", "4096")), std::nullopt);
    // The valid value also has to set `context_tokens_given`, which records that the number came
    // from the environment.
    const Settings s = read_settings(only("RUVO_CONTEXT_TOKENS", "8192"), nullptr);
    EXPECT_EQ(s.context_tokens, 8192u);
    EXPECT_TRUE(s.context_tokens_given);
}

TEST(Settings, FlagsHaveDifferentOffLists) {
    // One value is given to both variables, with a separate expected result for each. Only the
    // listed words switch a flag off, after trimming and ignoring case; unknown words such as
    // "nope" leave it on.
    struct Case {
        std::optional<std::string> value;
        bool shell;
        bool approvals;
    } cases[] = {
        {std::nullopt, true, true},
        {"", true, true},
        {"1", true, true},
        {"yes", true, true},
        {"0", false, false},
        {"no", false, false},
        {"false", false, false},
        {" FALSE ", false, false},
        {"No", false, false},
        {"\t0\n", false, false},
        // "off" only switches approvals off; the shell switch stays on.
        {"off", true, false},
        {"OFF", true, false},
        {" Off ", true, false},
        {"disabled", true, true},
        {"n", true, true},
        {"nope", true, true},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> vars;
        // An unset value leaves both variables out, which must count as on.
        if (c.value) vars = {{"RUVO_ALLOW_SHELL", *c.value}, {"RUVO_APPROVALS", *c.value}};
        const std::string label = c.value ? "'" + *c.value + "'" : "unset";
        // The same function serves both flags, so it has to tell them apart by the variable's
        // name.
        EXPECT_EQ(parse_flag(env_of(vars), "RUVO_ALLOW_SHELL"), c.shell) << label;
        EXPECT_EQ(parse_flag(env_of(vars), "RUVO_APPROVALS"), c.approvals) << label;
        // Repeats the check through `read_settings`, so a flag wired to the wrong field would show
        // up.
        Settings s = read_settings(env_of(vars), nullptr);
        EXPECT_EQ(s.allow_shell, c.shell) << label;
        EXPECT_EQ(s.approvals, c.approvals) << label;
    }
}

TEST(Settings, ModelLists) {
    // Placeholder names, so a result that came from the fallback is easy to recognise.
    const std::vector<std::string> defaults = {"d1", "d2"};
    // A blank value means unset and gives the defaults, but a lone comma is a list with no entries
    // and gives an empty one. That is how a user can choose to have no models. Entries are trimmed
    // and empty ones dropped, so ",,a,, ,b,," becomes a and b.
    const std::pair<std::optional<std::string>, std::vector<std::string>> cases[] = {
        {std::nullopt, defaults},
        {"", defaults},
        {"   ", defaults},
        {"a/b", {"a/b"}},
        {" a , b ", {"a", "b"}},
        {",,a,, ,b,,", {"a", "b"}},
        {",", {}},
        {" , ,, ", {}},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(parse_model_list(only("RUVO_MODELS", value), "RUVO_MODELS", defaults), expected)
            << shown(value);
    }
    // The two lists are read independently: one is replaced while the other is deliberately
    // emptied.
    Settings s =
        read_settings(env_of({{"RUVO_MODELS", "x,y"}, {"RUVO_VISION_MODELS", ","}}), nullptr);
    EXPECT_EQ(s.models, (std::vector<std::string>{"x", "y"}));
    EXPECT_TRUE(s.vision_models.empty());
}

TEST(Settings, DefaultDataDirOrder) {
    // LOCALAPPDATA wins, then XDG_DATA_HOME, then HOME, and with none of them a relative
    // "ruvo-data" is used. An empty variable is passed over like a missing one. XDG_DATA_HOME must
    // be an absolute path, so "relative" falls through to HOME. The folder is spelled RUVO under
    // LOCALAPPDATA and ruvo under the others.
    struct Case {
        std::map<std::string, std::string> vars;
        fs::path expected;
    } cases[] = {
        {{{"LOCALAPPDATA", "/win/local"}, {"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/cat"}},
         "/win/local/RUVO"},
        {{{"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/cat"}}, "/xdg/ruvo"},
        {{{"LOCALAPPDATA", ""}, {"XDG_DATA_HOME", "/xdg"}}, "/xdg/ruvo"},
        {{{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/cat"}}, "/home/cat/.local/share/ruvo"},
        {{{"HOME", "/home/cat"}}, "/home/cat/.local/share/ruvo"},
        {{}, "ruvo-data"},
        {{{"HOME", ""}}, "ruvo-data"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(default_data_dir(env_of(c.vars)), c.expected) << c.expected;
}

TEST(Settings, DataDirIsTakenAsWritten) {
    // Blanks can be part of a folder name, so the outer ones stay here, unlike in the numbers and
    // flags. HOME is set as well to show that the explicit folder takes precedence.
    auto s =
        read_settings(env_of({{"RUVO_DATA_DIR", " /srv/ruvo data "}, {"HOME", "/h"}}), nullptr);
    EXPECT_EQ(s.data_dir, fs::path(" /srv/ruvo data "));
    // An empty assignment would put every store into the working folder; it means unset.
    auto empty = read_settings(env_of({{"RUVO_DATA_DIR", ""}, {"HOME", "/h"}}), nullptr);
    EXPECT_EQ(empty.data_dir, fs::path("/h/.local/share/ruvo"));
}

TEST(Settings, BaseUrlAndKey) {
    // The key loses its surrounding blanks and line ending, as left behind by pasting or by a file
    // with Windows line ends; kept, they would make it a different key.
    auto s = read_settings(env_of({{"NVIDIA_BASE_URL", "http://127.0.0.1:8080/v1"},
                                   {"NVIDIA_API_KEY", "  nvapi-abc \r\n"}}),
                           nullptr);
    EXPECT_EQ(s.base_url, "http://127.0.0.1:8080/v1");
    EXPECT_EQ(s.api_key, "nvapi-abc");
    // An empty address counts as unset, since requests could not be sent to it.
    EXPECT_EQ(read_settings(env_of({{"NVIDIA_BASE_URL", ""}}), nullptr).base_url,
              "https://integrate.api.nvidia.com/v1");
}

TEST(Settings, ShellPreference) {
    struct Case {
        const char* value;
        tools::ShellPreference preference;
    };
    // Names are trimmed and matched without regard to case, and "pwsh" is a second name for
    // PowerShell. An unknown shell such as "zsh" falls back to Auto and is not an error.
    const Case cases[] = {
        {"", tools::ShellPreference::Auto},
        {"auto", tools::ShellPreference::Auto},
        {" PowerShell ", tools::ShellPreference::PowerShell},
        {"pwsh", tools::ShellPreference::PowerShell},
        {"bash", tools::ShellPreference::Bash},
        {"CMD", tools::ShellPreference::Cmd},
        {"zsh", tools::ShellPreference::Auto},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_settings(env_of({{"RUVO_SHELL", c.value}}), nullptr).shell, c.preference)
            << c.value;
    }
    // With the variable missing altogether the result is Auto as well, the same as for "".
    EXPECT_EQ(read_settings(env_of({}), nullptr).shell, tools::ShellPreference::Auto);
}

// A model server on this machine needs no key; anything else still does.
TEST(Settings, LocalModelServerNeedsNoKey) {
    struct Case {
        const char* url;
        bool local;
    };
    const Case cases[] = {
        {"http://127.0.0.1:11434/v1", true},
        {"http://localhost:1234/v1", true},
        {"HTTP://LOCALHOST/v1", true},
        {"http://127.8.9.10:8000", true},
        {"http://[::1]:8080/v1", true},
        {"http://user:pw@127.0.0.1:8080/v1", true},
        {"http://lab.localhost:8080/v1", true},
        {"https://integrate.api.nvidia.com/v1", false},
        {"http://127.0.0.1.evil.example/v1", false},
        {"http://localhost.evil.example/v1", false},
        {"http://evil.example/127.0.0.1/v1", false},
        {"http://evil.example?x=localhost", false},
        {"http://128.0.0.1/v1", false},
        {"http://127.0.0.256/v1", false},
        {"http://192.168.1.5:11434/v1", false},
        {"localhost:11434", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_local_base_url(c.url), c.local) << c.url;
    }
}

TEST(Settings, WebServiceUrls) {
    // Nothing is set here, so these are the built-in addresses that the overrides below are
    // compared with.
    const tools::WebSettings defaults = read_settings(env_of({}), nullptr).web;
    EXPECT_EQ(defaults.search_rss_url, "https://www.bing.com");
    EXPECT_EQ(defaults.search_html_url, "https://html.duckduckgo.com");
    EXPECT_EQ(defaults.search_html_home, "https://duckduckgo.com/");
    EXPECT_EQ(defaults.search_lite_url, "https://lite.duckduckgo.com");
    EXPECT_EQ(defaults.reader_url, "https://r.jina.ai/");
    EXPECT_EQ(defaults.news_rss_url, "https://news.google.com");

    std::map<std::string, std::string> vars = {
        {"RUVO_SEARCH_HTML_URL", "http://127.0.0.1:9/"},
        {"RUVO_READER_URL", "http://127.0.0.1:9/reader/"},
        {"RUVO_SEARCH_RSS_URL", ""},                     // empty keeps the default
        {"RUVO_SEARCH_LITE_URL", " http://lite.test "},  // taken as written
        {"RUVO_NEWS_RSS_URL", "http://news.test"},
    };
    // Each address is replaced on its own, so a blank one keeps its default while its neighbours
    // change.
    tools::WebSettings s = read_settings(env_of(vars), nullptr).web;
    EXPECT_EQ(s.search_html_url, "http://127.0.0.1:9/");
    EXPECT_EQ(s.search_html_home, "http://127.0.0.1:9/");  // the Referer follows a moved engine
    EXPECT_EQ(s.reader_url, "http://127.0.0.1:9/reader/");
    EXPECT_EQ(s.search_rss_url, "https://www.bing.com");
    EXPECT_EQ(s.search_lite_url, " http://lite.test ");
    EXPECT_EQ(s.news_rss_url, "http://news.test");
    // The HTML address is still overridden in `vars`, so this shows that an explicit home address
    // beats the one that would follow the engine.
    vars["RUVO_SEARCH_HTML_HOME_URL"] = "http://home.test/";
    EXPECT_EQ(parse_web_settings(env_of(vars)).search_html_home, "http://home.test/");
}

TEST(Settings, TelegramApiUrl) {
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "https://api.telegram.org"},
        {"", "https://api.telegram.org"},
        {" \t", "https://api.telegram.org"},
        {"http://127.0.0.1:9", "http://127.0.0.1:9"},
        {" http://127.0.0.1:9/// ", "http://127.0.0.1:9"},
        {"http://proxy.test/tg/", "http://proxy.test/tg"},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(read_settings(only("RUVO_TELEGRAM_API_URL", value), nullptr).telegram_api_url,
                  expected)
            << shown(value);
    }
}

TEST(Settings, BridgePort) {
    // A result of 0 means no usable port was given. Accepted values run from 1 to 65535, digits
    // only after trimming, so "+80" is refused here although the step limit takes "+25". Leading
    // zeros don't count against the value: "0000080" is 80. A number too long for an integer must
    // also end as 0, without overflowing.
    const std::pair<std::optional<std::string>, int> cases[] = {
        {std::nullopt, 0},
        {"", 0},
        {"8080", 8080},
        {" 8080\n", 8080},
        {"65535", 65535},
        {"65536", 0},
        {"0", 0},
        {"-1", 0},
        {"+80", 0},
        {"80 80", 0},
        {"80a", 0},
        {"0000080", 80},
        {"99999999999999999999", 0},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(read_settings(only("RUVO_BRIDGE_PORT", value), nullptr).bridge_port, expected)
            << shown(value);
    }
}

TEST(Settings, LoggingSwitches) {
    // Colour is switched off only by a non-empty NO_COLOR; set to "" it changes nothing. An
    // unknown level such as "loud" leaves the default level at Info.
    struct Case {
        std::map<std::string, std::string> vars;
        util::LogLevel level;
        bool color;
    } cases[] = {
        {{}, util::LogLevel::Info, true},
        {{{"RUVO_LOG", "debug"}}, util::LogLevel::Debug, true},
        {{{"RUVO_LOG", "ruvo_lib=loud"}, {"NO_COLOR", ""}},
         util::LogLevel::Info,
         true},  // invalid: info
        {{{"NO_COLOR", "1"}}, util::LogLevel::Info, false},
    };
    for (const auto& c : cases) {
        // The logging switches have a reader of their own, separate from `read_settings`.
        const LogSettings log = read_log_settings(env_of(c.vars));
        EXPECT_EQ(log.filter.default_level, c.level);
        EXPECT_EQ(log.color, c.color);
    }
}

TEST(LooksLikeKey, PrefixOrTwentyBytes) {
    // Length is measured after trimming, so 19 letters with two blanks on each side are 23 bytes
    // as written and still too short.
    const std::pair<std::string, bool> cases[] = {
        {"", false},
        {"nvapi-", true},      // the bare prefix counts
        {"  nvapi-  ", true},  // after trimming
        {"nvapi-abc", true},
        {std::string(20, 'k'), true},  // long enough without the prefix
        {std::string(19, 'k'), false},
        {"  " + std::string(19, 'k') + "  ", false},
        {"NVAPI-", false},  // the prefix is case-sensitive
        {"hello there", false},
        // Bytes count, not characters: 8 + 4 * 3 = 20 bytes in 12 characters.
        {std::string(8, 'k') + "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", true},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(looks_like_key(text), expected) << "'" << text << "'";
}

TEST(StoredKey, SealedReadsBackPlainAndTamperedStayAsWritten) {
    TempDir dir;
    // The box asks for its key through this callback, which passes on whether a missing key file
    // may be created. The file lives in the temporary folder, so no real key is touched.
    platform::AesSecretBox box(
        [file = dir / "secret.key"](bool create) { return platform::load_file_key(file, create); });
    auto sealed = seal_api_key("nvapi-real-key", box);
    ASSERT_TRUE(sealed.ok());
    // The sealed form has to be Base64 text, because it is stored where a plain key could stand.
    // The next check makes sure it isn't simply the key itself.
    ASSERT_TRUE(util::base64_decode(*sealed).has_value());
    EXPECT_NE(*sealed, "nvapi-real-key");

    std::string raw = *util::base64_decode(*sealed);
    // XOR with 0x10 flips one bit, so the byte is certain to change. Encoding the result again
    // keeps it valid Base64, which leaves the box itself to notice the damage.
    raw[raw.size() / 2] = static_cast<char>(raw[raw.size() / 2] ^ 0x10);
    const std::string tampered = util::base64_encode(raw);

    // Only a value the box can open is replaced by its content. Anything else comes back
    // unchanged, so a key typed in as plain text keeps working and a damaged one gives neither an
    // error nor an empty key.
    const std::pair<std::string, std::string> cases[] = {
        {*sealed, "nvapi-real-key"},
        {"nvapi-plain", "nvapi-plain"},
        {tampered, tampered},
        {"QUJDRA==", "QUJDRA=="},  // valid Base64 that is not a sealed value
    };
    for (const auto& [stored, expected] : cases) {
        EXPECT_EQ(reveal_api_key(stored, &box), expected);
        // The same value must come out when the key is read together with the other settings.
        EXPECT_EQ(read_settings(env_of({{"NVIDIA_API_KEY", stored}}), &box).api_key, expected);
    }
    // Without a box every value is plain.
    EXPECT_EQ(reveal_api_key(*sealed, nullptr), *sealed);
}

TEST(ProcessEnv, InvalidUnicodeCountsAsUnset) {
    // This test needs the real process environment, because `process_env` reads from there and not
    // from a map.
    ScopedEnv env;
    // The byte 0xFF never occurs in valid UTF-8. The literal is split because a hex escape takes
    // every hex digit that follows, so "\xFF5" would be read as one oversized escape.
    env.set("RUVO_MAX_STEPS",
            "\xFF"
            "5");
    // C3 A9 is the valid two-byte UTF-8 form of é, so it must pass through unchanged. This shows
    // that only broken text is refused, not everything beyond ASCII.
    env.set("RUVO_MODELS", "m\xC3\xA9");
    EXPECT_EQ(process_env("RUVO_MAX_STEPS"), std::nullopt);
    EXPECT_EQ(process_env("RUVO_MODELS"), std::optional<std::string>("m\xC3\xA9"));
    // A variable that is really absent gives the same result as the broken one above.
    env.unset("RUVO_MAX_STEPS");
    EXPECT_EQ(process_env("RUVO_MAX_STEPS"), std::nullopt);
}

}  // namespace
}  // namespace ruvo::lib
