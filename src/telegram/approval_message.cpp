#include "telegram/approval_message.hpp"

#include "util/display_text.hpp"
#include "util/text.hpp"

namespace ruvo::telegram {
namespace {

constexpr std::string_view kPrefix = "appr";

// Telegram allows 64 bytes of callback data; the fixed parts take 7.
std::string button_data(std::string_view id, bool allow) {
    return std::string(kPrefix) + ":" + std::string(id) + (allow ? ":1" : ":0");
}

}  // namespace

std::string approval_text(std::string_view action, std::string_view reason) {
    return "\xE2\x9A\xA0\xEF\xB8\x8F RUVO wants to run something risky\nThis " +
           std::string(reason) + ".\n\n" + util::action_for_display(action, 600);
}

util::Json approval_markup(std::string_view id) {
    util::Json allow = {{"text", "\xE2\x9C\x85 Allow"}, {"callback_data", button_data(id, true)}};
    util::Json deny = {{"text", "\xE2\x9B\x94 Deny"}, {"callback_data", button_data(id, false)}};
    util::Json row = util::Json::array({allow, deny});
    return util::Json{{"inline_keyboard", util::Json::array({row})}};
}

// Any last part other than "1" reads as a denial: "appr:7f:1" allows 7f, "appr:7f:x" denies it.
std::optional<ApprovalPress> parse_approval_press(std::string_view data) {
    const auto parts = util::split(data, ':');
    if (parts.size() != 3 || parts[0] != kPrefix) return std::nullopt;
    return ApprovalPress{parts[1], parts[2] == "1"};
}

}  // namespace ruvo::telegram
