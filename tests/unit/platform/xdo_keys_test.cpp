/*
 * Runs a table of keys through keysym_name_for and compares the X keysym names that come back, an
 * empty name meaning that there is no such key.
 */
#include <gtest/gtest.h>

#include "platform/x11/x11_input_synth.hpp"

namespace ruvo::platform {
namespace {

TEST(KeysymNames, NamedKeysAndCharactersMapToXKeysyms) {
    struct Case {
        SynthKey key;
        const char* keysym;
    };
    // The flag tells a typed character (true) from a key name (false). A character has to be a
    // single printable one, so "ab" and a tab give nothing. Beyond Latin-1 the name is U and the
    // code point in hex: € is U+20AC and gives U20AC.
    const Case cases[] = {
        {{"control", false}, "Control_L"},
        {{"alt", false}, "Alt_L"},
        {{"shift", false}, "Shift_L"},
        {{"super", false}, "Super_L"},
        {{"enter", false}, "Return"},
        {{"escape", false}, "Escape"},
        {{"backspace", false}, "BackSpace"},
        {{"delete", false}, "Delete"},
        {{"pageup", false}, "Prior"},
        {{"pagedown", false}, "Next"},
        {{"f1", false}, "F1"},
        {{"f12", false}, "F12"},
        {{"a", true}, "a"},
        {{"7", true}, "7"},
        {{"/", true}, "slash"},
        {{"+", true}, "plus"},
        {{"é", true}, "eacute"},
        {{"ß", true}, "ssharp"},
        // Beyond Latin-1: the Unicode keysym, typed through a spare keycode when unmapped.
        {{"€", true}, "U20AC"},
        {{"Ω", true}, "U03A9"},
        // Not keys.
        {{"hyper", false}, ""},
        {{"ab", true}, ""},
        {{"\t", true}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keysym_name_for(c.key), c.keysym) << c.key.name;
    }
}

}  // namespace
}  // namespace ruvo::platform
