// Log lines kept in a file beside standard output, rotated by size.

#include <gtest/gtest.h>

#include <string>

#include "test_support.hpp"
#include "util/log.hpp"

namespace ruvo::util {
namespace {

using ruvo::testing::read_text;
using ruvo::testing::TempDir;

// The number in "line <n> " of the last line of `text`, or -1.
int last_line_number(const std::string& text) {
    auto at = text.rfind("line ");
    if (at == std::string::npos) return -1;
    return std::stoi(text.substr(at + 5));
}

TEST(LogFile, RotatesBySizeAndKeepsTheGivenNumberOfFiles) {
    TempDir dir;
    set_log_capture(nullptr, nullptr);
    init_logging(parse_log_filter("info"), true);
    const auto file = dir / "logs" / "ruvo.log";  // the folder does not exist yet
    ASSERT_TRUE(add_log_file(file, 4096, 3));

    const std::string pad(80, 'x');
    for (int i = 0; i < 300; ++i) {
        log_info("ruvo_test", "line " + std::to_string(i) + " " + pad);
    }
    log_debug("ruvo_test", "filtered out");

    const auto rotated1 = dir / "logs" / "ruvo.1.log";
    const auto rotated2 = dir / "logs" / "ruvo.2.log";
    ASSERT_TRUE(std::filesystem::exists(file));
    ASSERT_TRUE(std::filesystem::exists(rotated1));
    ASSERT_TRUE(std::filesystem::exists(rotated2));
    EXPECT_FALSE(std::filesystem::exists(dir / "logs" / "ruvo.3.log"));
    for (const auto& f : {file, rotated1, rotated2}) {
        EXPECT_LE(std::filesystem::file_size(f), 4096u) << f;
    }

    const std::string current = read_text(file);
    EXPECT_EQ(last_line_number(current), 299);
    // Older lines move up: each rotated file ends before the newer one's lines start.
    EXPECT_LT(last_line_number(read_text(rotated1)), last_line_number(current));
    EXPECT_LT(last_line_number(read_text(rotated2)), last_line_number(read_text(rotated1)));
    EXPECT_NE(current.find(" INFO ruvo_test: line 299 "), std::string::npos) << current;
    EXPECT_EQ(current.find("filtered out"), std::string::npos);
    EXPECT_EQ(current.find('\x1b'), std::string::npos) << "colour codes in the file";
}

TEST(LogFile, AnUnwritablePlaceIsRefused) {
    TempDir dir;
    init_logging(parse_log_filter("info"), false);
    ruvo::testing::write_text(dir / "not-a-folder", "");
    EXPECT_FALSE(add_log_file(dir / "not-a-folder" / "ruvo.log", 4096, 3));
    log_info("ruvo_test", "still logs to standard output");
}

}  // namespace
}  // namespace ruvo::util
