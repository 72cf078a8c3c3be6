#include "util/path_text.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support.hpp"
#include "util/file_io.hpp"

namespace ruvo::util {
namespace {

namespace fs = std::filesystem;

// Names a French user meets: each must reach the disk as these characters and come back as
// the same UTF-8, whatever narrow encoding the system has.
TEST(PathText, AccentedNamesRoundTripThroughTheDisk) {
    testing::TempDir dir;
    const std::string sep(1, static_cast<char>(fs::path::preferred_separator));
    for (const std::string name : {"caf\xC3\xA9",
                                   "T\xC3\xA9l\xC3\xA9"
                                   "chargements",
                                   "\xE6\x97\xA5\xE6\x9C\xAC"}) {
        SCOPED_TRACE(name);
        const fs::path p = dir.path() / path_from_utf8(name);
        const std::u8string u8 = p.filename().u8string();
        EXPECT_EQ(std::string(u8.begin(), u8.end()), name);
        ASSERT_TRUE(write_file_atomic(p / "note.txt", "x").ok());

        bool found = false;
        for (const auto& e : fs::directory_iterator(dir.path())) {
            if (utf8_of(e.path().filename()) == name) found = true;
        }
        EXPECT_TRUE(found) << "no folder listed under its UTF-8 name";
        EXPECT_EQ(utf8_of(p / "note.txt"), utf8_of(dir.path()) + sep + name + sep + "note.txt");
        auto back = read_file(path_from_utf8(utf8_bytes_of(p / "note.txt")));
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(*back, "x");
    }
}

#ifndef _WIN32
// File names here are bytes: shown as text they become valid UTF-8, while the bytes kept for
// finding the file again are the name's own.
TEST(PathText, NonUtf8NamesAreShownReplacedAndKeptExact) {
    testing::TempDir dir;
    const fs::path odd = dir.path() / fs::path(std::string("r\xE9sum\xE9.txt"));
    ASSERT_TRUE(write_file_atomic(odd, "cv").ok());
    EXPECT_EQ(utf8_of(odd.filename()), "r\xEF\xBF\xBDsum\xEF\xBF\xBD.txt");
    auto back = read_file(path_from_utf8(utf8_bytes_of(odd)));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, "cv");
}
#endif

}  // namespace
}  // namespace ruvo::util
