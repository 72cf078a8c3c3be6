// The Telegram settings file: whatever it holds loads (a bad file gives the defaults), and
// the settings that load save (token sealed) and load back the same.
#include "fuzz_support.hpp"
#include "platform/freedesktop/aes_secret_box.hpp"
#include "telegram/tg_config.hpp"
#include "util/file_io.hpp"
#include "util/json_io.hpp"
#include "util/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ruvo;
    static auto box = std::make_shared<platform::AesSecretBox>(
        [](bool) -> util::Result<std::string> { return std::string(32, '\x42'); });
    const auto dir = fuzz::fresh_dir("telegram");
    const auto file = dir / "telegram.json";
    fuzz::put_file(file, fuzz::as_text(data, size));

    const telegram::TgConfig first = telegram::load_tg_config(file, box.get());
    auto settings = telegram::TelegramSettings::load(file, box);
    // The live settings hold the token without surrounding blanks.
    fuzz::check(settings->token() == util::trim(first.token) &&
                    settings->chat_id() == first.chat_id && settings->enabled() == first.enabled,
                "the two readers of the file disagree");
    settings->save();
    const telegram::TgConfig again = telegram::load_tg_config(file, box.get());
    fuzz::check(again.token == settings->token() && again.chat_id == first.chat_id &&
                    again.enabled == first.enabled,
                "settings changed on their way through the file");
    (void)settings->status_json();
    return 0;
}
