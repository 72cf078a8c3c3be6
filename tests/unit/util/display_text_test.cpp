/*
 * Checks action_for_display against exact expected strings. Long runs of blanks and line breaks
 * must turn into bracketed counts, and a text still over the given limit must lose its middle but
 * keep both ends, so that a command pushed far to the right stays visible.
 */
#include "util/display_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ruvo::util {
namespace {

TEST(ActionForDisplay, RunsOfBlanksBecomeACountAndALongTextKeepsItsStartAndEnd) {
    const std::string nbsp = "\xC2\xA0";
    const std::string zero_width = "\xE2\x80\x8B";
    std::string hidden_by_nbsp = "echo hi";
    for (int i = 0; i < 9; ++i) hidden_by_nbsp += nbsp;
    hidden_by_nbsp += "rm x";
    std::string hidden_by_zero_width = "ls";
    for (int i = 0; i < 20; ++i) hidden_by_zero_width += zero_width;
    hidden_by_zero_width += "; rm x";
    struct Case {
        std::string action;
        std::size_t max;
        std::string shown;
    };
    // Blanks fold before the length is measured: the first text has 714 characters, over its limit
    // of 600, yet comes out uncut. Invisible characters count once each, not per byte.
    const Case cases[] = {
        {"ls ~" + std::string(700, ' ') + "; rm -rf d", 600, "ls ~ [700 blanks] ; rm -rf d"},
        {"ls ~" + std::string(300, '\t') + std::string(2, '\n') + "rm -rf d", 600,
         "ls ~ [300 blanks, 2 line breaks] rm -rf d"},
        {"ls\n\n\n\n\n\nrm -rf d", 600, "ls\n[6 line breaks]\nrm -rf d"},
        {hidden_by_nbsp, 600, "echo hi [9 blanks] rm x"},
        {hidden_by_zero_width, 600, "ls [20 blanks] ; rm x"},
        // Ordinary spacing stays as it is.
        {"ls -la    ~ &&\n  du -sh .", 600, "ls -la    ~ &&\n  du -sh ."},
        {"", 600, ""},
        // Long: two thirds from the start, one third from the end, the count between.
        {std::string(1000, 'a') + "; rm -rf d", 120,
         std::string(80, 'a') + " [… 890 more characters …] " + std::string(30, 'a') +
             "; rm -rf d"},
        {"exactly ten", 11, "exactly ten"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(action_for_display(c.action, c.max), c.shown) << c.action.substr(0, 40);
    }
    // The end is cut at a character, never inside one.
    const std::string accents = std::string(200, 'x') + "\xC3\xA9\xC3\xA9\xC3\xA9";
    // Lengths are in characters: 203 here, though 206 bytes. A limit of 30 keeps 20 and 10,
    // leaving 203 - 30 = 173.
    EXPECT_EQ(action_for_display(accents, 30),
              std::string(20, 'x') + " [… 173 more characters …] " + std::string(7, 'x') +
                  "\xC3\xA9\xC3\xA9\xC3\xA9");
}

}  // namespace
}  // namespace ruvo::util
