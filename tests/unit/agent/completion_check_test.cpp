/*
 * Checks the after-the-fact test of a model's answer: whether it claims an action, which files it
 * names are absent from disk, what a checker's reply asks for, and how recorded steps become
 * evidence text. The functions are called independently, with plain strings or step lists as
 * input. Only the file checks touch the disk, through a temporary directory that also stands in
 * for the home folder, so `~` resolves inside it.
 */
#include "agent/completion_check.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.hpp"

namespace ruvo::agent {
namespace {

TEST(CompletionCheck, ClaimPhrasesMatchInAnyCase) {
    EXPECT_TRUE(claims_action("Done! I'VE SET a reminder."));
    EXPECT_TRUE(claims_action("I launched notepad"));
    EXPECT_FALSE(claims_action("I launched"));  // "launched " needs its trailing space
    EXPECT_FALSE(claims_action("The capital of France is Paris."));
}

TEST(CompletionCheck, MissingQuotedFilesAreListedOnce) {
    testing::TempDir dir;
    testing::write_text(dir / "there.txt", "x");
    const std::string there = (dir / "there.txt").string();
    const std::string gone = (dir / "gone.xlsx").string();
    const std::string answer =
        "Saved `" + there + "` and \"" + gone + "\" and again `" + gone + "`; folder `" +
        dir.path().string() +
        "/sub` and \"C:\\\\Users\\\\me\\\\r.docx\" and "
        "`C:\\Users\\me\\Documents` and `D:\\x\\y.` and unpaired \"/tmp/zz.txt";
    // Results come in order of first mention, and the doubled backslashes of the quoted C: path
    // are collapsed to single ones. The folders have no extension, `D:\x\y.` ends in a bare dot,
    // and the last path lacks its closing quote, so none of them counts as a file.
    EXPECT_EQ(find_missing_files(answer, dir.path()),
              (std::vector<std::string>{gone, "C:\\Users\\me\\r.docx"}));
}

TEST(CompletionCheck, SlashPathsCountAsFilesOnlyInAnExistingFolder) {
    testing::TempDir dir;
    // This folder must exist before the cases run: `~/Desktop/report.xlsx` is reported only
    // because its parent is found under the home folder passed in.
    std::filesystem::create_directory(dir / "Desktop");
    const std::string folder = dir.path().string();

    struct Case {
        std::string answer;
        std::vector<std::string> missing;
    };
    const Case cases[] = {
        // Routes and URL paths in a correct answer: their folders are not on this machine.
        {"The endpoint `/api/users.json` returns the list; v1 served \"/v1/data.json\".", {}},
        {"Saved to `~/Desktop/report.xlsx`.", {"~/Desktop/report.xlsx"}},
        {"Saved to `~/Reports/report.xlsx`.", {}},  // ~/Reports does not exist
        {"Wrote `" + folder + "/gone.csv`.", {folder + "/gone.csv"}},
        {"Wrote `" + folder + "/nowhere/gone.csv`.", {}},
        // Drive paths are looked up whatever their folder.
        {"Saved `C:\\NoSuchFolder\\r.docx`.", {"C:\\NoSuchFolder\\r.docx"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find_missing_files(c.answer, dir.path()), c.missing) << c.answer;

    // Once the file exists, the same sentence that was reported above yields nothing.
    testing::write_text(dir / "Desktop" / "report.xlsx", "x");
    EXPECT_TRUE(find_missing_files("Saved to `~/Desktop/report.xlsx`.", dir.path()).empty());
}

TEST(CompletionCheck, VerdictsTable) {
    struct Case {
        std::optional<std::string> reply;
        std::optional<std::string> reason;
    };
    const std::string long_tail(500, 'z');
    // No reason means no further work, whether the reply is DONE, unrecognised or absent. A bare
    // CONTINUE gets the default reason, but a colon followed only by blanks gives none. A long
    // reason is cut, here from 500 characters to 300.
    const Case cases[] = {
        {"DONE", std::nullopt},
        {"done.", std::nullopt},
        {"DONE: but note the file is large", std::nullopt},
        {"Not yet: open the report", "open the report"},
        {"CONTINUE", "finish the remaining steps"},
        {"please continue", "finish the remaining steps"},
        {"CONTINUE:   ", std::nullopt},
        {"Looks fine to me", std::nullopt},
        {std::nullopt, std::nullopt},
        {"CONTINUE: " + long_tail, std::string(300, 'z')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_verdict(c.reply), c.reason) << c.reply.value_or("(absent)");
    }
}

TEST(CompletionCheck, LedgerKeepsTheNewestBytesAtACharacterBoundary) {
    std::vector<logger::Step> steps;
    steps.push_back({.seq = 0, .kind = logger::StepKind::Goal, .text = "g"});
    steps.push_back(
        {.seq = 1, .kind = logger::StepKind::ToolCall, .text = "read_file x", .tool = "read_file"});
    steps.push_back({.seq = 2,
                     .kind = logger::StepKind::ToolResult,
                     .text = "boom",
                     .tool = "read_file",
                     .ok = false});
    steps.push_back({.seq = 3, .kind = logger::StepKind::ToolResult, .text = "fine"});
    // The goal step leaves no line, and the last result reads OK without setting `ok`.
    EXPECT_EQ(build_ledger(steps), "CALL read_file x\n  -> FAIL: boom\n  -> OK: fine\n");

    // 20000+ bytes of multi-byte text: the last 14000 bytes survive, starting on a character.
    std::vector<logger::Step> many;
    // Each entry takes 158 bytes: "CALL " is 5, "é" 2, the letters 150 and the newline 1. Two
    // hundred make 31600, well past the limit.
    for (int i = 0; i < 200; ++i) {
        many.push_back(
            {.kind = logger::StepKind::ToolCall, .text = std::string("é") + std::string(150, 'a')});
    }
    const std::string ledger = build_ledger(many);
    const std::string marker = "\n…[older evidence truncated]";
    // Must hold before the subtraction below, which would wrap around on a shorter ledger.
    ASSERT_TRUE(ledger.ends_with(marker));
    const std::string body = ledger.substr(0, ledger.size() - marker.size());
    EXPECT_LE(body.size(), 14000u);
    EXPECT_GE(body.size(), 13998u);
    // In UTF-8 a byte of the form 10xxxxxx continues a character, so the body must not begin with
    // one.
    EXPECT_NE(static_cast<unsigned char>(body[0]) & 0xC0, 0x80);
    EXPECT_TRUE(body.ends_with(std::string(150, 'a') + "\n"));
}

}  // namespace
}  // namespace ruvo::agent
