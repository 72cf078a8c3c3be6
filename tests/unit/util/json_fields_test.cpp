/*
 * Checks the typed readers for JSON members, which report a missing member or one of the wrong
 * kind through an empty result instead of converting it. Tables run every reader against every
 * key, so a row states both what is accepted and what is refused. The last test covers
 * json_optional, which writes into an existing value and reports success separately.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "util/json_io.hpp"

namespace ruvo::util {
namespace {

// One object holding a value of every kind the readers tell apart.
const Json& sample() {
    static const Json j = Json::parse(R"({
        "text": "cat", "empty": "", "digits": "42", "yes": true, "no": false, "null": null,
        "neg": -7, "small": 42, "i64max": 9223372036854775807, "u64max": 18446744073709551615,
        "frac": 1.5, "whole": 2.0, "list": [1], "obj": {"text": "inner"}})");
    return j;
}

TEST(JsonFields, EachReaderTakesOnlyItsOwnKind) {
    constexpr auto none = std::nullopt;
    // One row holds the expected result of all readers for one key; none means the reader must
    // refuse the value. An integer may satisfy several readers: 42 reads as signed, unsigned and
    // double, while -7 has no unsigned form and 18446744073709551615 no signed one.
    struct Case {
        const char* key;
        std::optional<std::string> str;
        std::optional<bool> boolean;
        std::optional<std::int64_t> i64;
        std::optional<std::uint64_t> u64;
        std::optional<double> number;
    } cases[] = {
        {"text", "cat", none, none, none, none},
        {"empty", "", none, none, none, none},
        {"digits", "42", none, none, none, none},  // numbers written as text stay text
        {"yes", none, true, none, none, none},
        {"no", none, false, none, none, none},
        {"null", none, none, none, none, none},
        {"neg", none, none, -7, none, -7.0},
        {"small", none, none, 42, 42u, 42.0},
        {"i64max", none, none, INT64_MAX, 9223372036854775807u, 9223372036854775807.0},
        {"u64max", none, none, none, UINT64_MAX, 18446744073709551615.0},
        {"frac", none, none, none, none, 1.5},
        {"whole", none, none, none, none, 2.0},  // a fraction-typed number is not an integer
        {"list", none, none, none, none, none},
        {"obj", none, none, none, none, none},
        {"missing", none, none, none, none, none},
    };
    const Json& j = sample();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(json_string(j, c.key), c.str);
        EXPECT_EQ(json_bool(j, c.key), c.boolean);
        EXPECT_EQ(json_int(j, c.key), c.i64);
        EXPECT_EQ(json_uint(j, c.key), c.u64);
        EXPECT_EQ(json_number(j, c.key), c.number);
        // The fallback stands in for a missing or non-text member only: "empty" still gives "",
        // and "digits" gives "42".
        EXPECT_EQ(json_string(j, c.key, "fallback"), c.str.value_or("fallback"));
        // A member holding null counts as present here, although all typed readers give nothing
        // for it.
        EXPECT_EQ(json_member(j, c.key) != nullptr, std::string(c.key) != "missing");
    }
}

TEST(JsonFields, ValuesThatAreNotObjectsHaveNoMembers) {
    // The array contains the very text used as key, which must not be mistaken for a member of
    // that name.
    for (const Json& v : {Json(nullptr), Json("text"), Json::array({"text"}), Json(3)}) {
        SCOPED_TRACE(v.dump());
        EXPECT_EQ(json_member(v, "text"), nullptr);
        EXPECT_EQ(json_string(v, "text"), std::nullopt);
        EXPECT_EQ(json_string(v, "text", "fallback"), "fallback");
        EXPECT_EQ(json_int(v, "text"), std::nullopt);
    }
    EXPECT_EQ(json_string(sample(), "obj"), std::nullopt);  // no look into nested objects
}

TEST(JsonFields, IntegersBuiltInMemoryReadLikeParsedOnes) {
    // Parsing makes every non-negative integer unsigned; values built in code may be signed.
    EXPECT_EQ(json_uint(Json(std::int64_t{5})), 5u);
    EXPECT_EQ(json_uint(Json(std::int64_t{-1})), std::nullopt);
    EXPECT_EQ(json_int(Json(std::uint64_t{5})), 5);
    // 1 << 63 is 9223372036854775808, one above the largest signed value, so it must be refused
    // rather than wrap to a negative number.
    EXPECT_EQ(json_int(Json(std::uint64_t{1} << 63)), std::nullopt);
}

TEST(JsonFields, OptionalMembersOfStoredRecords) {
    // Missing or null leaves the output alone; the right kind sets it; another kind fails.
    const Json j = Json::parse(R"({"s": "x", "b": false, "u": 9, "null": null, "neg": -1})");
    // The *_ok fields are the expected return values, the others the contents afterwards. For
    // "neg", -1 is no text, no boolean and not unsigned, so all three calls fail and "kept", true
    // and 1 remain.
    struct Case {
        const char* key;
        bool str_ok, bool_ok, uint_ok;
        std::optional<std::string> str;
        std::optional<bool> boolean;
        std::optional<std::uint64_t> u64;
    } cases[] = {
        {"missing", true, true, true, "kept", true, 1u},
        {"null", true, true, true, "kept", true, 1u},
        {"s", true, false, false, "x", true, 1u},
        {"b", false, true, false, "kept", false, 1u},
        {"u", false, false, true, "kept", true, 9u},
        {"neg", false, false, false, "kept", true, 1u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // Set afresh for each row, to values that differ from those in j ("x", false, 9), so that
        // a write is always visible and cannot carry over to the next key.
        std::optional<std::string> s = "kept";
        std::optional<bool> b = true;
        std::optional<std::uint64_t> u = 1;
        EXPECT_EQ(json_optional(j, c.key, s), c.str_ok);
        EXPECT_EQ(json_optional(j, c.key, b), c.bool_ok);
        EXPECT_EQ(json_optional(j, c.key, u), c.uint_ok);
        EXPECT_EQ(s, c.str);
        EXPECT_EQ(b, c.boolean);
        EXPECT_EQ(u, c.u64);
    }
}

}  // namespace
}  // namespace ruvo::util
