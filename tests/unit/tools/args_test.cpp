/*
 * Feeds parsed JSON to the argument readers and pins down what each one accepts. The arg_ readers
 * return a result holding either the value or a fixed missing-argument message. The opt_ readers
 * take the same key but never report an error: a value of the wrong type counts as absent and
 * gives nullopt, false or the caller's fallback. Arguments that are not a JSON object act as if
 * the key were missing.
 */
#include "tools/args.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace ruvo::tools {
namespace {

constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();

struct IntCase {
    const char* json;                      // the argument object as the model would send it
    std::optional<std::int64_t> expected;  // nullopt: the missing-argument error
};

TEST(ArgInt, ReadsNumbersAndRejectsEverythingElse) {
    // Fractions are cut toward zero, so -2.9 gives -2 where flooring would give -3. Numbers
    // outside the 64-bit range stop at the nearest limit instead of wrapping: 9223372036854775808
    // is one above kMax and reads as kMax.
    const IntCase cases[] = {
        {R"({"n": 5})", 5},
        {R"({"n": -7})", -7},
        {R"({"n": 0})", 0},
        {R"({"n": 2.9})", 2},
        {R"({"n": -2.9})", -2},
        {R"({"n": 9223372036854775807})", kMax},
        {R"({"n": 9223372036854775808})", kMax},
        {R"({"n": 18446744073709551615})", kMax},
        {R"({"n": -9223372036854775808})", kMin},
        {R"({"n": 1e30})", kMax},
        {R"({"n": -1e30})", kMin},
        {R"({"n": "2"})", std::nullopt},
        {R"({"n": null})", std::nullopt},
        {R"({"n": true})", std::nullopt},
        {R"({"n": [1]})", std::nullopt},
        {R"({"other": 1})", std::nullopt},
        {R"([1, 2])", std::nullopt},
        {R"(3)", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        Json args = Json::parse(c.json);
        auto got = arg_int(args, "n");
        if (c.expected) {
            ASSERT_TRUE(got.ok()) << got.error().message;
            EXPECT_EQ(*got, *c.expected);
        } else {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error().message, "missing integer argument 'n'");
        }
        // The optional reader follows the same number rules.
        EXPECT_EQ(opt_int(args, "n"), c.expected);
    }
}

TEST(ArgStr, AcceptsOnlyJsonStrings) {
    // The raw literal hands JSON two backslashes, which it decodes to one, so both sides hold C:\a
    // b\ü.txt.
    auto ok = arg_str(Json::parse(R"({"path": "C:\\a b\\ü.txt"})"), "path");
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(*ok, "C:\\a b\\ü.txt");

    // An empty string is a present value; only a wrong type or a missing key is an error.
    auto empty = arg_str(Json::parse(R"({"path": ""})"), "path");
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(*empty, "");

    for (const char* json : {R"({"path": null})", R"({"path": 1})", R"({"path": ["x"]})",
                             R"({"path": {"a": "b"}})", R"({})", R"(["path"])", R"("path")"}) {
        SCOPED_TRACE(json);
        auto got = arg_str(Json::parse(json), "path");
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().message, "missing string argument 'path'");
    }
}

TEST(OptionalArgs, AreReadLeniently) {
    // "one", "ts" and "ns" look like true, true and 7, but must not be converted.
    Json args = Json::parse(R"({
        "s": "text", "n": 3, "f": 2.5, "t": true, "f0": false, "one": 1, "ts": "true",
        "ns": "7", "nul": null
    })");

    EXPECT_EQ(opt_str(args, "s"), "text");
    EXPECT_EQ(opt_str(args, "n"), std::nullopt);
    EXPECT_EQ(opt_str(args, "nul"), std::nullopt);
    EXPECT_EQ(opt_str(args, "absent"), std::nullopt);

    EXPECT_TRUE(opt_bool(args, "t"));
    EXPECT_FALSE(opt_bool(args, "f0"));
    EXPECT_FALSE(opt_bool(args, "one"));
    EXPECT_FALSE(opt_bool(args, "ts"));
    EXPECT_FALSE(opt_bool(args, "absent"));

    EXPECT_DOUBLE_EQ(opt_number(args, "n", 1.0), 3.0);
    EXPECT_DOUBLE_EQ(opt_number(args, "f", 1.0), 2.5);
    // A converted "7" would give 7.0, so 1.0 proves the fallback was used.
    EXPECT_DOUBLE_EQ(opt_number(args, "ns", 1.0), 1.0);
    EXPECT_DOUBLE_EQ(opt_number(args, "nul", 1.0), 1.0);
    EXPECT_DOUBLE_EQ(opt_number(args, "absent", 1.0), 1.0);

    // The names appear here as array elements, which must not be mistaken for keys.
    Json not_object = Json::parse(R"(["s", "t"])");
    EXPECT_EQ(opt_str(not_object, "s"), std::nullopt);
    EXPECT_FALSE(opt_bool(not_object, "t"));
    EXPECT_DOUBLE_EQ(opt_number(not_object, "n", 4.0), 4.0);
}

}  // namespace
}  // namespace ruvo::tools
