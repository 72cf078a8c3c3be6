/*
 * Checks the text handling around a web request, without any network access. Addresses typed
 * without a scheme are completed, broken UTF-8 is repaired, and a response body is turned into
 * UTF-8 by the charset in its content-type header. The last step falls back on the repair when the
 * header names no usable charset.
 */
#include "tools/web/web_client.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/text.hpp"

namespace ruvo::tools {
namespace {

TEST(WebClient, NormalisesUrls) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://example.com/a b", "https://example.com/a b"},  // nothing else is touched
        {"http://x", "http://x"},
        {"example.com/page", "https://example.com/page"},
        {"HTTPS://Example.com", "HTTPS://Example.com"},
        {"http", "https://http"},
        {"httpbin.org/get", "https://httpbin.org/get"},  // a host that merely starts with "http"
        {"", "https://"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normalize_url(in), out) << in;
}

TEST(WebClient, RepairsInvalidUtf8) {
    // Some literals are split because a hex escape takes in every hex digit that follows: "\xFFb"
    // would be read as one escape, not as a byte and a letter.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xC3", "\xEF\xBF\xBD"},  // cut short at the end
        {"\xE2\x82"
         "x",
         "\xEF\xBF\xBDx"},  // incomplete sequence replaced once
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogates are not UTF-8
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong form
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(util::to_valid_utf8(in), out);
}

TEST(WebClient, ReadsBodyInTheCharsetTheServerNames) {
    util::HttpResponse r;
    r.body = "caf\xE9";
    r.headers = {{"content-type", "text/html; charset=ISO-8859-1"}};
    EXPECT_EQ(response_text(r), "caf\xC3\xA9");
    r.headers = {{"content-type", "text/html; charset=\"windows-1252\""}};
    r.body = "\x93q\x94";
    EXPECT_EQ(response_text(r), "\xE2\x80\x9Cq\xE2\x80\x9D");
    // Read as a browser reads them: Latin-1 as Windows-1252, GB2312 as GBK.
    r.headers = {{"content-type", "text/html; charset=iso-8859-1"}};
    r.body = "\x93q\x94 caf\xE9";
    EXPECT_EQ(response_text(r), "\xE2\x80\x9Cq\xE2\x80\x9D caf\xC3\xA9");
    r.headers = {{"content-type", "text/html; charset=GB2312"}};
    // The first pair is in GB2312 itself, the second only in the larger GBK, so a strict GB2312
    // decoder would fail on it.
    r.body = "\xD6\xD0\x81\x40";
    EXPECT_EQ(response_text(r), "\xE4\xB8\xAD\xE4\xB8\x82");
    r.headers = {{"content-type", "text/plain; charset=no-such-charset"}};
    r.body = "caf\xE9";
    EXPECT_EQ(response_text(r), "caf\xEF\xBF\xBD");
    // The body is still the one set above, so a missing header gives the same result as an unknown
    // charset: read as UTF-8, with the stray byte replaced.
    r.headers = {};
    EXPECT_EQ(response_text(r), "caf\xEF\xBF\xBD");
}

}  // namespace
}  // namespace ruvo::tools
