/*
 * Checks the message that asks for approval of a risky command, and the round trip from a button's
 * callback data back to the id and the answer it stands for.
 */
#include "telegram/approval_message.hpp"

#include <gtest/gtest.h>

namespace ruvo::telegram {
namespace {

using util::Json;

TEST(ApprovalMessage, TextAndButtons) {
    const std::string id = "0b0e1f8a-1c2d-4e3f-8a9b-0c1d2e3f4a5b";
    // Of 700 characters the first 400 and the last 200 stay, and the note between them counts the
    // 100 left out.
    EXPECT_EQ(
        approval_text(std::string(700, 'x'), "deletes files"),
        "\xE2\x9A\xA0\xEF\xB8\x8F RUVO wants to run something risky\nThis deletes files.\n\n" +
            std::string(400, 'x') + " [… 100 more characters …] " + std::string(200, 'x'));
    // What a long run of blanks would push out of sight is shown.
    EXPECT_TRUE(approval_text("ls ~" + std::string(700, ' ') + "; rm -rf d", "deletes files")
                    .ends_with("\n\nls ~ [700 blanks] ; rm -rf d"));
    // With a 36-character id the data is 5 + 36 + 2 = 43 bytes.
    Json markup = approval_markup(id);
    EXPECT_EQ(markup, Json::parse(R"({"inline_keyboard":[[
        {"text":"✅ Allow","callback_data":"appr:0b0e1f8a-1c2d-4e3f-8a9b-0c1d2e3f4a5b:1"},
        {"text":"⛔ Deny","callback_data":"appr:0b0e1f8a-1c2d-4e3f-8a9b-0c1d2e3f4a5b:0"}]]})"));
    // Telegram refuses callback data longer than 64 bytes.
    EXPECT_LE(markup["inline_keyboard"][0][0]["callback_data"].get<std::string>().size(), 64u);
}

TEST(ApprovalMessage, ButtonDataReadsBack) {
    for (bool allow : {true, false}) {
        const Json button = approval_markup("abc")["inline_keyboard"][0][allow ? 0 : 1];
        const auto press = parse_approval_press(button["callback_data"].get<std::string>());
        ASSERT_TRUE(press.has_value());
        EXPECT_EQ(press->id, "abc");
        EXPECT_EQ(press->allow, allow);
    }
    // Data with another prefix or a missing part is refused, and so is an extra colon: an id
    // containing one would not read back.
    for (const char* foreign : {"", "appr", "appr:abc", "other:abc:1", "appr:a:b:1"}) {
        EXPECT_FALSE(parse_approval_press(foreign).has_value()) << foreign;
    }
}

}  // namespace
}  // namespace ruvo::telegram
