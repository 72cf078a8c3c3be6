/*
 * Runs the file tools against real files in a temporary folder and checks their exact output and
 * error texts. Most tests call the tool functions directly; those about argument handling go
 * through a registry filled by register_file_tools. The temporary folder is part of many expected
 * messages, so these are built from the same path strings that the tools receive. Folder order is
 * not fixed, so listings are split into lines and compared as sets, with a separate count where
 * duplicates matter.
 */
#include "tools/files/file_tools.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"
#include "tool_call.hpp"
#include "util/text.hpp"

namespace ruvo::tools {
namespace {

namespace fs = std::filesystem;
using ruvo::testing::read_text;
using ruvo::testing::run_tool_text;
using ruvo::testing::TempDir;
using ruvo::testing::text_of;
using ruvo::testing::write_text;

// Gives a comparable string in both cases: an unexpected success shows up as <ok: ...> in the
// failure output instead of reading an error that is not there.
std::string err_of(const util::Result<std::string>& r) {
    return r.ok() ? "<ok: " + *r + ">" : r.error().message;
}

// A final newline adds no empty last line, so output with and without one gives the same list.
// Empty lines in the middle are kept.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

util::Result<std::string> call(const ToolRegistry& reg, const std::string& name, const Json& args) {
    return run_tool_text(reg, name, args);
}

// ---- read_file ----

TEST(ReadFile, ReturnsFirst20000CharactersWithoutSplittingOne) {
    TempDir tmp;
    // Four characters of 1, 2, 3 and 4 bytes: a byte cut would land inside a character.
    const std::string unit = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    std::string expected, whole;
    // Four characters per unit times 5,000 makes the 20,000 limit, which is 50,000 bytes. A limit
    // counted in bytes would return far less.
    for (int i = 0; i < 5000; ++i) expected += unit;  // 20,000 characters
    whole = expected;
    for (int i = 0; i < 2500; ++i) whole += unit;  // 30,000 characters
    write_text(tmp / "long.txt", whole);
    write_text(tmp / "short.txt", "hello\nworld");

    auto r = text_of(read_file((tmp / "long.txt").string()));
    ASSERT_TRUE(r.ok()) << err_of(r);
    EXPECT_EQ(*r, expected);  // nothing appended
    EXPECT_EQ(util::char_count(*r), 20'000u);

    auto s = text_of(read_file((tmp / "short.txt").string()));
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(*s, "hello\nworld");
}

TEST(ReadFile, FailuresNameThePathOnly) {
    TempDir tmp;
    // The bytes FF and FE never occur in UTF-8, so this file opens and reads but fails the text
    // check.
    write_text(tmp / "bad.txt", "ok so far \xFF\xFE then junk");
    fs::create_directory(tmp / "folder");
    for (const std::string& p :
         {(tmp / "bad.txt").string(), (tmp / "missing.txt").string(), (tmp / "folder").string()}) {
        auto r = text_of(read_file(p));
        ASSERT_FALSE(r.ok()) << p;
        // All three failures share one outer message; what went wrong is left to the cause.
        EXPECT_EQ(r.error().message, "reading " + p);
        EXPECT_NE(r.error().cause, nullptr) << "the reason stays as the inner cause";
    }
}

TEST(ReadFile, RefusesDevicesAndPipesWithoutReadingOrWaiting) {
    TempDir tmp;
    const fs::path fifo = tmp / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Should the open wait for a writer, one comes after two seconds so the test still ends.
    std::jthread rescue([&](std::stop_token st) {
        for (int i = 0; i < 40 && !st.stop_requested(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (st.stop_requested()) return;
        // Without O_NONBLOCK this open would itself wait for a reader. With it, the call fails at
        // once if nobody is reading, so the helper thread cannot hang.
        int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    });
    // /dev/null would otherwise pass as an empty file, and the pipe would block on opening.
    for (const std::string& p : {std::string("/dev/null"), fifo.string()}) {
        const auto t0 = std::chrono::steady_clock::now();
        auto r = text_of(read_file(p));
        const auto took = std::chrono::steady_clock::now() - t0;
        ASSERT_FALSE(r.ok()) << p << " read as " << err_of(r);
        EXPECT_EQ(r.error().message, "reading " + p);
        ASSERT_NE(r.error().cause, nullptr);
        EXPECT_NE(r.error().cause->message.find("not a regular file"), std::string::npos)
            << r.error().full();
        // The rescue arrives after about two seconds (40 sleeps of 50 ms), so finishing within one
        // second shows that read_file did not need it.
        EXPECT_LT(took, std::chrono::seconds(1)) << p;
    }
    // Ends the sleep loop within one 50 ms step, and the jthread joins when the test returns. Its
    // destructor does the same if an ASSERT leaves early.
    rescue.request_stop();
}

TEST(ReadFile, ChecksTheWholeFileButKeepsOnlyWhatItReturns) {
    TempDir tmp;
    // Ten bytes per unit: the 64 KiB reads end inside characters again and again.
    const std::string unit = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    std::string big;
    // The second 64 KiB read ends at byte 131,072, which is two bytes into a unit and so between
    // the two bytes of é. The check has to carry such a partial character over to the next read.
    for (int i = 0; i < 300'000; ++i) big += unit;  // 3 MB, 1.2 million characters
    write_text(tmp / "big.txt", big);
    // The bad byte sits at offset 3,000,000, far behind the 50,000 bytes that are returned, so
    // only a check of the whole file finds it.
    write_text(tmp / "bad_end.txt", big + "\xFF");
    // Three bytes of a four-byte character: valid so far, and wrong only because the file ends
    // there.
    write_text(tmp / "cut_end.txt", big + "\xF0\x9F\x98");

    auto r = text_of(read_file((tmp / "big.txt").string()));
    ASSERT_TRUE(r.ok()) << err_of(r);
    EXPECT_EQ(*r, util::take_chars(big, 20'000));
    for (const char* name : {"bad_end.txt", "cut_end.txt"}) {
        auto bad = text_of(read_file((tmp / name).string()));
        ASSERT_FALSE(bad.ok()) << name;
        // full() joins the message and its cause with a colon.
        EXPECT_EQ(bad.error().full(),
                  "reading " + (tmp / name).string() + ": stream did not contain valid UTF-8");
    }
}

// ---- write_file ----

TEST(WriteFile, RefusesBinaryEndingsWithTheirAdvice) {
    TempDir tmp;
    const std::string office = "use `create_document` (it makes valid Office/PDF files)";
    // Archives go to zip_path, which makes real ones on every platform.
    const std::string zip = "use `zip_path` (it makes real .zip archives)";
    const std::string other_archive = "use `zip_path` to make a .zip";
    const std::string general = "use the appropriate tool, not write_file";
    // The mixed-case names show that the ending is matched without regard to case and reported in
    // lower case: Report.XLSX is refused as .xlsx.
    struct Case {
        std::string name, ending, advice;
    } cases[] = {
        {"Report.XLSX", ".xlsx", office},     {"REPORT.PDF", ".pdf", office},
        {"old.doc", ".doc", office},          {"archive.7z", ".7z", other_archive},
        {"bundle.zip", ".zip", zip},          {"data.db", ".db", general},
        {"store.sqlite", ".sqlite", general}, {"pic.JPEG", ".jpeg", general},
    };
    for (const auto& c : cases) {
        const std::string path = (tmp / c.name).string();
        auto r = text_of(write_file(path, "text", false));
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().message, "Refusing to write a binary file (" + c.ending +
                                         ") via write_file — it would be corrupt. Instead " +
                                         c.advice + ".")
            << c.name;
        // The refusal must come before the file is created, or an empty file would be left behind.
        EXPECT_FALSE(fs::exists(path)) << c.name;
    }
}

TEST(WriteFile, OnlyTheEndOfThePathDecides) {
    TempDir tmp;
    // A .zip folder, an Office ending in the middle and a bare word without a dot are all allowed.
    // The first also needs the folder a.zip to be created.
    for (const char* rel : {"a.zip/notes.txt", "report.docx.txt", "xlsx"}) {
        const std::string path = (tmp / rel).string();
        auto r = text_of(write_file(path, "hi", false));
        ASSERT_TRUE(r.ok()) << rel << ": " << err_of(r);
        EXPECT_EQ(read_text(path), "hi");
    }
}

TEST(WriteFile, WritesCreatesFoldersAndCountsUtf8Bytes) {
    TempDir tmp;
    const std::string path = (tmp / "deep/er/note.txt").string();
    // One character but two bytes, so the reported count shows which of the two is meant.
    auto r = text_of(write_file(path, "\xC3\xA9", false));  // é
    ASSERT_TRUE(r.ok()) << err_of(r);
    EXPECT_EQ(*r, "Wrote 2 bytes to " + path + ".");

    // A plain write replaces the whole file.
    write_text(path, "a much longer earlier content");
    ASSERT_TRUE(text_of(write_file(path, "x", false)).ok());
    EXPECT_EQ(read_text(path), "x");
}

TEST(WriteFile, AppendCreatesThenAppendsWithoutNewlines) {
    TempDir tmp;
    ToolRegistry reg;
    register_file_tools(reg, platform::Host{});
    const std::string path = (tmp / "log.txt").string();
    // The first round creates the file and the second extends it. Both report 3 bytes, the size of
    // this write and not of the file.
    for (int i = 0; i < 2; ++i) {
        auto r = call(reg, "write_file", {{"path", path}, {"content", "abc"}, {"append", true}});
        ASSERT_TRUE(r.ok()) << err_of(r);
        EXPECT_EQ(*r, "Wrote 3 bytes to " + path + ".");
    }
    EXPECT_EQ(read_text(path), "abcabc");

    // Only JSON true appends; the text "true" is a plain write.
    auto r = call(reg, "write_file", {{"path", path}, {"content", "z"}, {"append", "true"}});
    ASSERT_TRUE(r.ok()) << err_of(r);
    EXPECT_EQ(read_text(path), "z");
}

TEST(WriteFile, OpenFailuresNameTheMode) {
    TempDir tmp;
    write_text(tmp / "plainfile", "x");
    // A file where a folder should be: neither the folder nor the file can be made.
    const std::string path = (tmp / "plainfile/inside.txt").string();
    EXPECT_EQ(err_of(text_of(write_file(path, "a", false))), "writing " + path);
    // Append mode fails with a different verb, which tells the two paths apart in the message.
    EXPECT_EQ(err_of(text_of(write_file(path, "a", true))), "opening " + path);
}

TEST(WriteFile, RequiredArgumentsComeFirst) {
    TempDir tmp;
    ToolRegistry reg;
    register_file_tools(reg, platform::Host{});
    const std::string path = (tmp / "never.txt").string();
    EXPECT_EQ(err_of(call(reg, "write_file", {{"path", path}})),
              "missing string argument 'content'");
    // Here content is valid and path has the wrong type, so a number is not turned into a file
    // name.
    EXPECT_EQ(err_of(call(reg, "write_file", {{"content", "x"}, {"path", 5}})),
              "missing string argument 'path'");
    // Neither failed call may leave a file behind.
    EXPECT_FALSE(fs::exists(path));
}

// ---- list_dir ----

TEST(ListDir, OneLinePerEntryWithKind) {
    TempDir tmp;
    fs::create_directory(tmp / "d");
    write_text(tmp / "d/a.txt", "x");
    fs::create_directory(tmp / "d/b");
    // A link to a folder is listed as FILE: the kind comes from the entry itself, not from what it
    // points to.
    fs::create_directory_symlink(tmp / "d/b", tmp / "d/link");
    // Linux allows a name that is not valid UTF-8. The bad byte appears as U+FFFD (EF BF BD) in
    // the output, so the text stays valid.
    write_text(tmp / "d/bad\xFFname", "x");

    auto r = text_of(list_dir((tmp / "d").string()));
    ASSERT_TRUE(r.ok()) << err_of(r);
    ASSERT_FALSE(r->empty());
    EXPECT_EQ(r->back(), '\n');
    auto lines = lines_of(*r);
    std::set<std::string> got(lines.begin(), lines.end());
    std::set<std::string> want = {"FILE  a.txt", "DIR   b", "FILE  link",
                                  "FILE  bad\xEF\xBF\xBDname"};
    EXPECT_EQ(got, want);
    // The set would hide an entry listed twice; the line count does not.
    EXPECT_EQ(lines.size(), 4u);
}

TEST(ListDir, EmptyAndMissingFolders) {
    TempDir tmp;
    fs::create_directory(tmp / "empty");
    auto r = text_of(list_dir((tmp / "empty").string()));
    ASSERT_TRUE(r.ok());
    // The marker stands alone, without the newline that ends a normal listing.
    EXPECT_EQ(*r, "(empty)");

    const std::string missing = (tmp / "nope").string();
    EXPECT_EQ(err_of(text_of(list_dir(missing))), "reading dir " + missing);
    // A plain file fails in the same way as a missing folder.
    write_text(tmp / "file.txt", "x");
    EXPECT_EQ(err_of(text_of(list_dir((tmp / "file.txt").string()))),
              "reading dir " + (tmp / "file.txt").string());
}

// ---- find_files ----

TEST(FindFiles, MatchesNamesCaseInsensitively) {
    TempDir tmp;
    const fs::path root = tmp / "docs";
    fs::create_directories(root / "2024/q1");
    // The match may sit in the middle of a name and in either case, and the result is the full
    // path, found at any depth here.
    write_text(root / "2024/q1/annual_report.docx", "x");
    write_text(root / "2024/REPORTS-index.txt", "x");
    write_text(root / "other.txt", "x");
    write_text(root / "\xC3\x84rger.txt", "x");  // Ärger.txt

    auto r = text_of(find_files(root.string(), "REPORT"));
    ASSERT_TRUE(r.ok()) << err_of(r);
    auto lines = lines_of(*r);
    std::set<std::string> got(lines.begin(), lines.end());
    EXPECT_EQ(got, (std::set<std::string>{(root / "2024/q1/annual_report.docx").string(),
                                          (root / "2024/REPORTS-index.txt").string()}));
    // Results are joined by newlines with none at the end, unlike the output of list_dir.
    EXPECT_NE(r->back(), '\n');

    // Lower-casing goes beyond ASCII: the needle ÄRGER finds ärger.
    auto u = text_of(find_files(root.string(), "\xC3\x84RGER"));
    ASSERT_TRUE(u.ok());
    EXPECT_EQ(*u, (root / "\xC3\x84rger.txt").string());
    write_text(root / "\xC3\xA4rger2.txt", "x");  // ärger2.txt, lower-case on disk
    auto u2 = text_of(find_files(root.string(), "\xC3\x84RGER2"));
    ASSERT_TRUE(u2.ok());
    EXPECT_EQ(*u2, (root / "\xC3\xA4rger2.txt").string());
}

TEST(FindFiles, ListsSkippedFoldersButNotTheirContents) {
    TempDir tmp;
    const fs::path root = tmp / "repo";
    // "Target" is spelled with a capital to show that the skip rule ignores case.
    for (const char* d : {".git/objects", "node_modules/git-lib", "Target", "src"}) {
        fs::create_directories(root / d);
    }
    write_text(root / ".git/objects/gitfile", "x");
    write_text(root / "node_modules/git-lib/x.txt", "x");
    write_text(root / "Target/gitignored.txt", "x");
    write_text(root / "src/.gitignore", "x");

    auto r = text_of(find_files(root.string(), "git"));
    ASSERT_TRUE(r.ok()) << err_of(r);
    auto lines = lines_of(*r);
    std::set<std::string> got(lines.begin(), lines.end());
    // The folder .git matches by its own name and is listed, but gitfile inside it is not. git-lib
    // and gitignored.txt also contain "git" and stay hidden, because their parent folders are
    // skipped.
    EXPECT_EQ(
        got, (std::set<std::string>{(root / ".git").string(), (root / "src/.gitignore").string()}));
}

TEST(FindFiles, SkipsCachesTheTrashAndTheSystemTrees) {
    struct Case {
        const char* folder;
        bool skipped;
    };
    // The rules look at whole path parts. Trash counts only directly below .local/share, so
    // x.local/share/Trash fails on its first part. The system trees count only at the root: /proc
    // is skipped, /srv/dev and /procedures are not. A trailing slash, a "." part or other letter
    // case makes no difference.
    const Case cases[] = {
        {"/home/u/.cache", true},
        {"/home/u/.CACHE/", true},
        {"/home/u/.local/share/Trash", true},
        {"/home/u/.local/share/trash/files", false},  // inside it, never reached
        {".local/share/Trash", true},
        {"/home/u/.local/share", false},
        {"/home/u/share", false},
        {"/home/u/other/share/Trash", false},
        {"/home/u/x.local/share/Trash", false},
        {"/proc", true},
        {"/sys/", true},
        {"/./dev", true},
        {"/srv/dev", false},
        {"/procedures", false},
        {"/home/u/Projects/node_modules", true},
        {"C:/Users/u/AppData", true},
    };
    // Asking the rule directly covers paths such as /proc without walking the real system.
    for (const auto& c : cases) EXPECT_EQ(is_skipped_folder(c.folder), c.skipped) << c.folder;

    TempDir tmp;
    const fs::path home = tmp / "home";
    for (const char* d : {".cache/thumbs", ".git", ".local/share/Trash/files", ".local/share/notes",
                          "share/Trash"}) {
        fs::create_directories(home / d);
        // Every folder gets the same file name, so the result depends only on which folders are
        // entered: two of the five.
        write_text(home / d / "hit.txt", "x");
    }
    auto r = text_of(find_files(home.string(), "hit"));
    ASSERT_TRUE(r.ok()) << err_of(r);
    auto lines = lines_of(*r);
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()),
              (std::set<std::string>{(home / ".local/share/notes/hit.txt").string(),
                                     (home / "share/Trash/hit.txt").string()}));
}

TEST(FindFiles, StopsAtFiftyResults) {
    TempDir tmp;
    const fs::path root = tmp / "many";
    fs::create_directories(root / "sub");
    for (int i = 0; i < 30; ++i) write_text(root / ("match" + std::to_string(i) + ".txt"), "");
    // Neither folder alone holds 50 matches, so the limit must count across folders: at least 20
    // of the results come from each.
    for (int i = 0; i < 30; ++i) write_text(root / "sub" / ("match" + std::to_string(i)), "");
    auto r = text_of(find_files(root.string(), "match"));
    ASSERT_TRUE(r.ok());
    auto lines = lines_of(*r);
    EXPECT_EQ(lines.size(), 50u);
    // Fifty different paths, so no file was counted twice to reach the limit.
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), 50u);
}

TEST(FindFiles, NoMatchReportsTheCountAndTheLimitReads50001) {
    TempDir tmp;
    const fs::path root = tmp / "few";
    fs::create_directories(root / "a");
    write_text(root / "a/x.txt", "");
    write_text(root / "y.txt", "");
    auto r = text_of(find_files(root.string(), "Zebra"));
    ASSERT_TRUE(r.ok());
    // The three entries are a, a/x.txt and y.txt: folders count, the starting folder does not. The
    // search word is shown as typed, not in lower case.
    EXPECT_EQ(*r, "No files matching 'Zebra' under " + root.string() + " (searched 3 entries).");

    // Just past the entry limit: the walk stops and the counter shows it.
    const fs::path big = tmp / "big";
    fs::create_directory(big);
    // Exactly one entry more than 50,000, all in one flat folder. None may match, since the count
    // appears only in the no-match message.
    for (int i = 0; i < 50'001; ++i) {
        FILE* f = std::fopen((big / ("f" + std::to_string(i))).c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    auto limited = text_of(find_files(big.string(), "nothing-like-this"));
    ASSERT_TRUE(limited.ok());
    // The entry that passes the limit is counted too, hence 50001 and not 50000.
    EXPECT_EQ(*limited, "No files matching 'nothing-like-this' under " + big.string() +
                            " (searched 50001 entries).");
}

TEST(FindFiles, EndsOnALinkBackToItsOwnFolder) {
    TempDir tmp;
    const fs::path root = tmp / "loop";
    fs::create_directory(root);
    // Following this link would lead through again/again/... without making progress.
    fs::create_directory_symlink(root, root / "again");
    auto r = text_of(find_files(root.string(), "no-such-name"));
    ASSERT_TRUE(r.ok());
    // rfind from position 0 tests only the start of the text, so the number of entries searched is
    // left open.
    EXPECT_EQ(r->rfind("No files matching 'no-such-name' under ", 0), 0u) << *r;
}

TEST(FindFiles, RejectsWhatIsNotAFolder) {
    TempDir tmp;
    write_text(tmp / "file.txt", "x");
    // An existing file and a missing path get the same message, with no attempt to search either.
    for (const std::string& p : {(tmp / "file.txt").string(), (tmp / "missing").string()}) {
        EXPECT_EQ(err_of(text_of(find_files(p, "x"))), "not a directory: " + p);
    }
}

}  // namespace
}  // namespace ruvo::tools
