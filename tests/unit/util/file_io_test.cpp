/*
 * Exercises atomic file replacement, whole-file reading and the JSON helpers on real files, each
 * test in its own temporary folder. The write tests also list the folder afterwards, since a stray
 * temporary would not show in the target's content.
 */
#include "util/file_io.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support.hpp"
#include "util/json_io.hpp"

namespace ruvo::util {
namespace {

namespace fs = std::filesystem;
using ruvo::testing::read_text;
using ruvo::testing::TempDir;
using ruvo::testing::write_text;

// Directory iteration has no specified order, so the names are sorted to make whole-vector
// comparisons stable.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(WriteFileAtomic, ReplacesTheWholeFileAndLeavesNoTemporaries) {
    TempDir dir;
    const auto target = dir / "store.json";
    write_text(target, std::string(4096, 'x'));  // longer than what replaces it

    ASSERT_TRUE(write_file_atomic(target, "short").ok());
    EXPECT_EQ(read_text(target), "short");
    // Empty content is a valid write: the file stays, with length zero.
    ASSERT_TRUE(write_file_atomic(target, "").ok());
    EXPECT_EQ(read_text(target), "");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"store.json"});
}

TEST(WriteFileAtomic, CreatesMissingParents) {
    TempDir dir;
    const auto target = dir / "a/b/c/file.txt";
    ASSERT_TRUE(write_file_atomic(target, "deep").ok());
    EXPECT_EQ(read_text(target), "deep");
}

TEST(WriteFileAtomic, FailedReplaceLeavesNoTemporaries) {
    TempDir dir;
    // A folder in the way makes the final rename fail, whatever rights the test runs with.
    write_text(dir / "store.json" / "inside", "keep");
    auto r = write_file_atomic(dir / "store.json", "new");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(read_text(dir / "store.json" / "inside"), "keep");
    // Only the blocking folder remains, so the failure path has to remove whatever temporary it
    // made.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"store.json"});
}

TEST(WriteFileAtomic, PrivateVariantAndJsonStoresAreOwnerOnly) {
#ifdef _WIN32
    // The skip returns from the test at once, so the mode checks below never run there.
    GTEST_SKIP() << "who may read a file is the folder's access list there, not mode bits";
#endif
    TempDir dir;
    ASSERT_TRUE(write_file_atomic_private(dir / "secret", "k").ok());
    ASSERT_TRUE(write_json_file(dir / "store.json", Json::array()).ok());
    for (const char* name : {"secret", "store.json"}) {
        const auto perms = std::filesystem::status(dir / name).permissions();
        // Equality, not a subset test: 0644 fails for being too open, 0400 for lacking owner
        // write.
        EXPECT_EQ(perms & std::filesystem::perms::mask, std::filesystem::perms(0600)) << name;
    }
}

TEST(ReadFile, MissingFileIsAnError) {
    TempDir dir;
    EXPECT_FALSE(read_file(dir / "nope").ok());
    // The explicit length keeps the zero byte; built from the bare literal, the string would end
    // after "a".
    write_text(dir / "bin", std::string("a\0b", 3));
    auto r = read_file(dir / "bin");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, std::string("a\0b", 3));
}

TEST(JsonFiles, WritePrettyInKeyOrderAndReadBack) {
    TempDir dir;
    Json v = Json::object();
    v["zeta"] = 1;
    v["alpha"] = "\xC3\xA9";
    ASSERT_TRUE(write_json_file(dir / "v.json", v).ok());
    // Keys keep their insertion order, so "zeta" stays before "alpha", and the accented letter is
    // written as raw UTF-8 rather than as an escape.
    EXPECT_EQ(read_text(dir / "v.json"), "{\n  \"zeta\": 1,\n  \"alpha\": \"\xC3\xA9\"\n}");
    auto back = read_json_file(dir / "v.json");
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, v);

    write_text(dir / "bad.json", "{\"a\":");
    EXPECT_FALSE(read_json_file(dir / "bad.json").ok());
    EXPECT_FALSE(read_json_file(dir / "missing.json").ok());
}

TEST(JsonFiles, NestingIsBoundedBeforeParsing) {
    auto nested = [](std::size_t depth, char open, char close) {
        return std::string(depth, open) + std::string(depth, close);
    };
    struct Case {
        std::string text;
        bool parses;
    };
    // The limit counts objects and arrays together: one object around kJsonMaxDepth arrays is
    // already one level too deep. In the string case the escaped quote does not end the string, so
    // its real depth is 1.
    const Case cases[] = {
        {nested(kJsonMaxDepth, '[', ']'), true},
        {nested(kJsonMaxDepth + 1, '[', ']'), false},
        {"{\"a\":" + nested(kJsonMaxDepth, '[', ']') + "}", false},
        // Brackets inside strings, escaped quotes included, are text, not nesting.
        {"[\"" + nested(100000, '[', '{') + "\\\"[[[\"]", true},
        {"[1,2", false},
    };
    for (const auto& c : cases) {
        // Failure shows as a discarded value, for excess depth and for unclosed text alike.
        EXPECT_EQ(!parse_json(c.text).is_discarded(), c.parses) << c.text.substr(0, 40);
    }

    // As a store file: too deep is as unreadable as malformed, and does not crash.
    TempDir dir;
    write_text(dir / "deep.json", nested(100000, '[', ']'));
    auto r = read_json_file(dir / "deep.json");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message.find("malformed JSON"), std::string::npos);
}

TEST(DumpJson, ReplacesInvalidUtf8InsteadOfThrowing) {
    // The byte 0xFF never occurs in UTF-8. The literal is split because a hex escape would
    // otherwise take the following "b" as another digit.
    Json v = std::string(
        "a\xFF"
        "b");
    EXPECT_EQ(dump_json(v),
              "\"a\xEF\xBF\xBD"
              "b\"");
}

}  // namespace
}  // namespace ruvo::util
