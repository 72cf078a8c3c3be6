// The parts of the Wayland screen and input that need no desktop: keys as keysyms, the kept
// consent, the all-black test, and the keyboard layouts the remote-desktop portal types with.

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <filesystem>
#include <fstream>

#include "platform/wayland/consent_token.hpp"
#include "platform/wayland/key_symbols.hpp"
#include "platform/wayland/portal_screen_capture.hpp"
#include "platform/wayland/seat_keymap.hpp"

namespace ruvo::platform {
namespace {

namespace fs = std::filesystem;

TEST(WaylandKeys, NamedKeysAndCharactersBecomeKeysyms) {
    const struct {
        SynthKey key;
        std::optional<std::uint32_t> sym;
    } cases[] = {
        {{"control", false}, XKB_KEY_Control_L},
        {{"super", false}, XKB_KEY_Super_L},
        {{"enter", false}, XKB_KEY_Return},
        {{"pageup", false}, XKB_KEY_Prior},
        {{"pagedown", false}, XKB_KEY_Next},
        {{"f1", false}, XKB_KEY_F1},
        {{"f12", false}, XKB_KEY_F12},
        {{"f13", false}, std::nullopt},
        {{"f0", false}, std::nullopt},
        {{"fx", false}, std::nullopt},
        {{"hyper", false}, std::nullopt},
        {{"a", true}, XKB_KEY_a},
        {{"A", true}, XKB_KEY_A},
        {{"é", true}, XKB_KEY_eacute},
        {{"€", true}, XKB_KEY_EuroSign},
        {{"ab", true}, std::nullopt},  // more than one character
        {{"", true}, std::nullopt},
        {{"\xC3", true}, std::nullopt},  // a cut UTF-8 sequence
    };
    for (const auto& c : cases) EXPECT_EQ(keysym_of(c.key), c.sym) << c.key.name;
}

TEST(WaylandKeys, TextBecomesOneKeysymPerCharacter) {
    auto syms = keysyms_of_text("aZ é\n\t€");
    ASSERT_TRUE(syms);
    const std::vector<std::uint32_t> want{XKB_KEY_a,       XKB_KEY_Z,      XKB_KEY_space,
                                          XKB_KEY_eacute,  XKB_KEY_Return, XKB_KEY_Tab,
                                          XKB_KEY_EuroSign};
    EXPECT_EQ(*syms, want);
    EXPECT_FALSE(keysyms_of_text("ok \xE2\x82"));  // cut in the middle of a character
    EXPECT_EQ(button_code(MouseButton::Left), BTN_LEFT);
    EXPECT_EQ(button_code(MouseButton::Middle), BTN_MIDDLE);
    EXPECT_EQ(button_code(MouseButton::Right), BTN_RIGHT);
}

TEST(ConsentTokenFile, KeptOwnerOnlyReplacedAndDropped) {
    const fs::path dir = fs::temp_directory_path() / ("ruvo-token-" + std::to_string(getpid()));
    fs::remove_all(dir);
    const fs::path file = dir / "nested" / "screen-share.token";
    ConsentToken token(file);
    EXPECT_FALSE(token.load());
    ASSERT_TRUE(token.save("first"));
    EXPECT_EQ(token.load(), "first");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // A file left readable by others is made owner-only when replaced.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
    ASSERT_TRUE(token.save("second"));
    EXPECT_EQ(token.load(), "second");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fs::exists(file.string() + ".new"));
    token.drop();
    EXPECT_FALSE(token.load());
    // No file named: nothing kept, nothing fails.
    ConsentToken nowhere({});
    EXPECT_TRUE(nowhere.save("x"));
    EXPECT_FALSE(nowhere.load());
    fs::remove_all(dir);
}

TEST(ScreenPicture, OnlyAnEntirelyBlackPictureCountsAsBlack) {
    RgbaImage image;
    image.width = 3;
    image.height = 2;
    image.pixels.assign(3 * 2 * 4, 0);
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
    EXPECT_TRUE(all_black(image));
    // One dark blue pixel in the last place is a picture.
    image.pixels[image.pixels.size() - 2] = 1;
    EXPECT_FALSE(all_black(image));
}

TEST(DesktopLayout, TellsWhichCharactersItsKeysType) {
    auto us = SeatKeymap::of_layout("us", "");
    ASSERT_TRUE(us) << us.error().message;
    EXPECT_TRUE(us->types(XKB_KEY_a));
    EXPECT_TRUE(us->types(XKB_KEY_exclam));  // a shifted level
    EXPECT_FALSE(us->types(XKB_KEY_eacute));
    auto fr = SeatKeymap::of_layout("fr", "");
    ASSERT_TRUE(fr) << fr.error().message;
    EXPECT_TRUE(fr->types(XKB_KEY_eacute));
}

}  // namespace
}  // namespace ruvo::platform
