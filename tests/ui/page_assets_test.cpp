/*
 * Checks the list that page_files() returns: the three text files with their types, the order of
 * scripts in index.html, and the sprite PNG. Two lookups scan that list and return null when
 * nothing matches, so each test asserts on the pointer before reading through it.
 */
#include "page_assets.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

const ruvo::page::PageFile* find(std::string_view path) {
    for (const auto& f : ruvo::page::page_files()) {
        if (f.path == path) return &f;
    }
    return nullptr;
}

// The middle of the sheet's name is left open, so the test holds when the hash changes; the first
// match wins.
const ruvo::page::PageFile* walk_sheet() {
    for (const auto& f : ruvo::page::page_files()) {
        if (f.path.starts_with("walk-") && f.path.ends_with(".png")) return &f;
    }
    return nullptr;
}

// Without the unsigned char cast a byte of 0x80 or more could sign-extend and spoil the higher
// bits. Bytes 00 00 03 C0 give 3 * 256 + 192 = 960.
std::uint32_t be32(std::string_view s, std::size_t at) {
    auto b = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i]));
    };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

TEST(PageAssets, HoldsThePageWithItsContentTypes) {
    struct Case {
        const char* path;
        const char* type;
    };
    for (const Case& c : {Case{"index.html", "text/html; charset=utf-8"},
                          Case{"app.js", "text/javascript; charset=utf-8"},
                          Case{"app.css", "text/css; charset=utf-8"}}) {
        const auto* f = find(c.path);
        ASSERT_NE(f, nullptr) << c.path;
        EXPECT_EQ(f->content_type, c.type) << c.path;
        EXPECT_GT(f->body.size(), 100u) << c.path;
    }
}

TEST(PageAssets, IndexLoadsBridgeBeforeTheModuleAndHasNoInlineScript) {
    const auto* index = find("index.html");
    ASSERT_NE(index, nullptr);
    const std::string html(index->body);
    const auto bridge = html.find("<script src=\"bridge.js\"></script>");
    const auto app = html.find("<script type=\"module\" src=\"app.js\"></script>");
    ASSERT_NE(bridge, std::string::npos);
    ASSERT_NE(app, std::string::npos);
    EXPECT_LT(bridge, app);
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_NE(html.find("<div id=\"app\"></div>"), std::string::npos);
    EXPECT_NE(html.find("<title>RUVO</title>"), std::string::npos);
}

TEST(PageAssets, WalkSheetIsAHashedPngTheScriptRefersTo) {
    const auto* walk = walk_sheet();
    ASSERT_NE(walk, nullptr);
    EXPECT_EQ(walk->content_type, "image/png");
    // Width sits at bytes 16 to 19 and height at 20 to 23, so the reads below need at least 24
    // bytes.
    ASSERT_GT(walk->body.size(), 24u);
    EXPECT_EQ(walk->body.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(be32(walk->body, 16), 960u);  // 12 frames of 80 px
    EXPECT_EQ(be32(walk->body, 20), 64u);
    const auto* app = find("app.js");
    ASSERT_NE(app, nullptr);
    EXPECT_NE(app->body.find(walk->path), std::string_view::npos);
}

}  // namespace
