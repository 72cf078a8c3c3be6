#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <regex>
#include <set>
#include <string>

#include "test_support.hpp"
#include "util/base64.hpp"
#include "util/time_format.hpp"
#include "util/uuid.hpp"

namespace ruvo::util {
namespace {

TEST(Base64, Rfc4648Vectors) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xFB\xFF\xBF", 3), "+/+/"},  // the two non-alphanumeric symbols
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base64_encode(plain), encoded);
        auto back = base64_decode(encoded);
        ASSERT_TRUE(back.has_value()) << encoded;
        EXPECT_EQ(*back, plain);
    }
}

TEST(Base64, RoundTripsEveryByteValueAndLength) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    for (std::size_t len = 0; len <= all.size(); len += 37) {
        std::string piece = all.substr(all.size() - len);
        EXPECT_EQ(base64_decode(base64_encode(piece)), piece) << len;
    }
    EXPECT_EQ(base64_decode(base64_encode(all)), all);
}

TEST(Base64, RejectsMalformedText) {
    const char* bad[] = {
        "Zm9",     // length not a multiple of 4
        "Zm9v\n",  // white space
        "Zm 9v",   // blank inside
        "Zm9-",    // URL-safe alphabet is not ours
        "Zm_v",
        "Z===",  // padding too early in the group
        "=Zm9",
        "Zg==Zm9v",  // padding before the last group
        "Zm=v",      // data after padding
        "Zm9v!A==",
        "GV==",      // unused bits before "==" not zero (the encoding of 0x19 is "GQ==")
        "Zm9=",      // ... and before "=" ("Zm8=" is "fo")
        "Zm9vYh==",  // the same in a last group after full ones
    };
    for (const char* text : bad) EXPECT_FALSE(base64_decode(text).has_value()) << text;
}

TEST(Uuid, IsLowerCaseHyphenatedVersion4AndRandom) {
    static const std::regex form(
        "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string id = new_uuid();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(RandomBytes, GivesTheRequestedLength) {
    EXPECT_EQ(random_bytes(0).size(), 0u);
    EXPECT_EQ(random_bytes(32).size(), 32u);
    EXPECT_NE(random_bytes(32), random_bytes(32));
}

class LocalTimeTest : public ::testing::Test {
  protected:
    void SetUp() override { use_zone("UTC"); }
    void TearDown() override {
        env_.reset();
        tzset();
    }
    void use_zone(const std::string& tz) {
        if (!env_) env_.emplace();
        env_->set("TZ", tz);
        tzset();
    }
    std::optional<ruvo::testing::ScopedEnv> env_;
};

TEST_F(LocalTimeTest, FormatsEpochMillisInLocalTime) {
    EXPECT_EQ(format_local_time(0), "1970-01-01 00:00");
    EXPECT_EQ(format_local_time(1'700'000'000'000), "2023-11-14 22:13");
    EXPECT_EQ(format_local_time(1'700'000'039'999), "2023-11-14 22:13");  // seconds dropped
    EXPECT_EQ(format_local_time(-1), "1969-12-31 23:59");                 // floor, not toward zero
    EXPECT_EQ(format_local_time(1'700'000'000'000, "%H:%M:%S"), "22:13:20");
}

TEST_F(LocalTimeTest, FollowsTheTimeZone) {
    use_zone("IST-5:30");  // POSIX form, needs no zone database
    EXPECT_EQ(format_local_time(0), "1970-01-01 05:30");
}

TEST_F(LocalTimeTest, QuestionMarkWhenNotConvertible) {
    EXPECT_EQ(format_local_time(std::numeric_limits<std::int64_t>::max()), "?");
    EXPECT_EQ(format_local_time(std::numeric_limits<std::int64_t>::min()), "?");
    EXPECT_EQ(format_local_time(253'402'300'800'000), "?");  // year 10000
    EXPECT_EQ(format_local_time(253'402'300'799'999), "9999-12-31 23:59");
    EXPECT_EQ(format_local_time(0, ""), "?");  // nothing to write is not a time text
}

}  // namespace
}  // namespace ruvo::util
