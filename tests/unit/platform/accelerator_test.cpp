/*
 * Turns shortcut text into an X11 modifier mask and keysym through parse_accelerator, and checks
 * the exact messages for text that gives none. Each test is a table walked row by row, with the
 * text in the trace or message so that a failure names its row.
 */
#include <gtest/gtest.h>

#include "platform/x11/x11_hotkey_service.hpp"

// Xlib last: it defines None and friends as macros.
#include <X11/X.h>
#include <X11/keysym.h>

namespace ruvo::platform {
namespace {

TEST(ParseAccelerator, ModifiersAndKeys) {
    struct Case {
        std::string text;
        unsigned int modifiers;
        unsigned long keysym;
    };
    // Modifier names match in any case and spaces around the plus are dropped. A letter gives its
    // lowercase keysym: "Shift+H" is XK_h with ShiftMask, not XK_H.
    const Case cases[] = {
        {"CmdOrCtrl+Shift+H", ControlMask | ShiftMask, XK_h},
        {"ctrl+shift+h", ControlMask | ShiftMask, XK_h},
        {"Alt+F5", Mod1Mask, XK_F5},
        {"Super+Space", Mod4Mask, XK_space},
        {"Control + Alt + 1", ControlMask | Mod1Mask, XK_1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto acc = parse_accelerator(c.text);
        ASSERT_TRUE(acc) << acc.error().message;
        EXPECT_EQ(acc->modifiers, c.modifiers);
        EXPECT_EQ(acc->keysym, c.keysym);
    }
}

TEST(ParseAccelerator, RejectsWhatItCannotGrab) {
    // Messages quote the word and the whole shortcut as typed.
    const std::pair<std::string, std::string> cases[] = {
        {"Hyper+H", "unknown modifier 'Hyper' in shortcut 'Hyper+H'"},
        {"Ctrl+", "shortcut 'Ctrl+' has no key"},
        {"Ctrl+Shift+NoSuchKey", "unknown key 'NoSuchKey' in shortcut 'Ctrl+Shift+NoSuchKey'"},
    };
    for (const auto& [text, message] : cases) {
        auto acc = parse_accelerator(text);
        ASSERT_FALSE(acc) << text;
        EXPECT_EQ(acc.error().message, message);
    }
}

}  // namespace
}  // namespace ruvo::platform
