// Setting values: a settings file (any text) read as the environment gives settings without
// a crash, with the port in range and a step limit; the key stored in sealed form reveals to
// the key that was sealed.
#include <map>

#include "fuzz_support.hpp"
#include "lib/dotenv.hpp"
#include "lib/settings.hpp"
#include "platform/freedesktop/aes_secret_box.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ruvo;
    static platform::AesSecretBox box(
        [](bool) -> util::Result<std::string> { return std::string(32, '\x17'); });
    std::map<std::string, std::string> vars;
    for (auto& [k, v] : lib::parse_dotenv(fuzz::as_text(data, size))) vars[k] = v;
    const lib::EnvLookup env = [&](const std::string& name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
    const lib::Settings s = lib::read_settings(env, &box);
    fuzz::check(s.bridge_port >= 0 && s.bridge_port <= 65535, "bridge port out of range");
    fuzz::check(s.max_steps > 0, "no steps allowed");
    (void)lib::read_log_settings(env);
    (void)lib::default_data_dir(env);
    (void)lib::looks_like_key(s.api_key);

    if (!s.api_key.empty()) {
        auto sealed = lib::seal_api_key(s.api_key, box);
        fuzz::check(sealed.ok(), "the key could not be sealed");
        fuzz::check(lib::reveal_api_key(*sealed, &box) == s.api_key,
                    "the sealed key reveals to another key");
    }
    return 0;
}
