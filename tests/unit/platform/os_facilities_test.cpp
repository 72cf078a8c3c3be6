// The system facilities under util: what callers rely on beyond "it compiles here".
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "platform/os/calendar.hpp"
#include "platform/os/env.hpp"
#include "platform/os/file.hpp"
#include "platform/os/random.hpp"
#include "test_support.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#include <time.h>
#endif

namespace ruvo::os {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

std::string read_all(InFile& in) {
    std::string out;
    char buf[7];  // small, so that reads end mid-file
    std::error_code ec;
    for (;;) {
        const auto n = in.read(buf, sizeof buf, ec);
        EXPECT_GE(n, 0) << ec.message();
        if (n <= 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

TEST(OsFiles, ReplaceWritesTheWholeFileAndLeavesOnlyIt) {
    TempDir dir;
    const fs::path target = dir / "store.json";
    write_text(target, std::string(5000, 'x'));
    ReplaceFailure failure;
    ASSERT_TRUE(replace_file(target, "new", Access::Private, failure)) << failure.error.message();
    EXPECT_EQ(read_text(target), "new");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST(OsFiles, ReplaceIntoAMissingFolderSaysWhichStepFailed) {
    TempDir dir;
    ReplaceFailure failure;
    EXPECT_FALSE(replace_file(dir / "missing" / "f", "x", Access::Shared, failure));
    EXPECT_EQ(failure.step, ReplaceStep::Create);
    EXPECT_TRUE(failure.error);
    EXPECT_EQ(failure.file.parent_path(), dir / "missing");
}

TEST(OsFiles, ReadingGivesTheBytesSizeAndIdentity) {
    TempDir dir;
    const std::string bytes("a\0b\r\nlonger than one read", 26);
    write_text(dir / "f", bytes);
    std::error_code ec;
    InFile in = InFile::open(dir / "f", ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(in.info().kind, FileKind::Regular);
    EXPECT_EQ(in.info().size, bytes.size());
    EXPECT_EQ(read_all(in), bytes);
    EXPECT_EQ(file_info(dir / "f", ec).id, in.info().id);

    write_text(dir / "g", bytes);
    EXPECT_NE(file_info(dir / "g", ec).id, in.info().id);
}

TEST(OsFiles, ReadingRefusesFoldersAndMissingFiles) {
    TempDir dir;
    std::error_code ec;
    InFile in = InFile::open(dir.path(), ec);
    EXPECT_EQ(ec, std::errc::is_a_directory);
    EXPECT_FALSE(in.is_open());
    in = InFile::open(dir / "nope", ec);
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
}

TEST(OsFiles, WritingTruncatesOrAppends) {
    TempDir dir;
    const fs::path f = dir / "out.txt";
    write_text(f, "old content");
    std::error_code ec;
    {
        OutFile out = OutFile::open(f, OutMode::Truncate, Access::Shared, true, ec);
        ASSERT_FALSE(ec) << ec.message();
        ASSERT_TRUE(out.write_all("one", ec));
        EXPECT_EQ(out.info(ec).size, 3u);
        out.close(ec);
        EXPECT_FALSE(ec);
    }
    {
        OutFile out = OutFile::open(f, OutMode::Append, Access::Shared, true, ec);
        ASSERT_FALSE(ec) << ec.message();
        ASSERT_TRUE(out.write_all(" two", ec));
    }
    EXPECT_EQ(read_text(f), "one two");
}

TEST(OsFiles, PrivateFolderIsMadeWithItsParents) {
    TempDir dir;
    std::error_code ec;
    make_private_folder(dir / "a" / "b", ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b"));
    make_private_folder(dir / "a" / "b", ec);  // already there
    EXPECT_FALSE(ec) << ec.message();

    write_text(dir / "file", "x");
    make_private_folder(dir / "file", ec);
    EXPECT_TRUE(ec);
}

#ifndef _WIN32

std::uint32_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

TEST(OsFilesPosix, ModesOfCreatedFilesAndFolders) {
    TempDir dir;
    ReplaceFailure failure;
    ASSERT_TRUE(replace_file(dir / "private", "k", Access::Private, failure));
    EXPECT_EQ(mode_of(dir / "private"), 0600u);
    std::error_code ec;
    OutFile::open(dir / "log", OutMode::Append, Access::Private, false, ec);
    EXPECT_EQ(mode_of(dir / "log"), 0600u);

    // A loose folder from an older start is tightened; a new one is made owner-only.
    fs::create_directory(dir / "loose");
    ::chmod((dir / "loose").c_str(), 0755);
    make_private_folder(dir / "loose", ec);
    EXPECT_EQ(mode_of(dir / "loose"), 0700u);
    make_private_folder(dir / "fresh", ec);
    EXPECT_EQ(mode_of(dir / "fresh"), 0700u);
}

TEST(OsFilesPosix, LinksAreReplacedOrRefusedNeverWrittenThrough) {
    TempDir dir;
    const fs::path victim = dir / "victim";
    write_text(victim, "precious");
    fs::create_symlink(victim, dir / "store");
    fs::create_symlink(victim, dir / "lock");

    ReplaceFailure failure;
    ASSERT_TRUE(replace_file(dir / "store", "new", Access::Private, failure));
    EXPECT_FALSE(fs::is_symlink(dir / "store"));
    EXPECT_EQ(read_text(dir / "store"), "new");

    std::error_code ec;
    for (OutMode mode : {OutMode::Truncate, OutMode::Append}) {
        OutFile out = OutFile::open(dir / "lock", mode, Access::Private, false, ec);
        EXPECT_EQ(ec, FileError::is_link);
        EXPECT_FALSE(out.is_open());
    }
    EXPECT_EQ(read_text(victim), "precious");

    // Where following is asked for, the link's target is written.
    OutFile out = OutFile::open(dir / "lock", OutMode::Append, Access::Shared, true, ec);
    ASSERT_FALSE(ec);
    ASSERT_TRUE(out.write_all("!", ec));
    out.close(ec);
    EXPECT_EQ(read_text(victim), "precious!");
}

TEST(OsFilesPosix, ReadingRefusesAFifoWithoutBlocking) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    std::error_code ec;
    InFile in = InFile::open(dir / "pipe", ec);  // no writer: a blocking open would hang here
    EXPECT_EQ(ec, FileError::not_regular);
    EXPECT_FALSE(in.is_open());
    EXPECT_EQ(file_info(dir / "pipe", ec).kind, FileKind::Other);
}

#endif

TEST(OsEnv, SetOnlyWhenUnset) {
    testing::ScopedEnv env;
    env.unset("RUVO_OS_TEST_VAR");
    EXPECT_FALSE(get_env("RUVO_OS_TEST_VAR"));
    EXPECT_TRUE(set_env_if_unset("RUVO_OS_TEST_VAR", "caf\xC3\xA9"));
    EXPECT_EQ(get_env("RUVO_OS_TEST_VAR"), "caf\xC3\xA9");
    EXPECT_TRUE(set_env_if_unset("RUVO_OS_TEST_VAR", "other"));
    EXPECT_EQ(get_env("RUVO_OS_TEST_VAR"), "caf\xC3\xA9");
}

TEST(OsCalendar, UtcFieldsAndInstantsRoundTripAndCarry) {
    std::tm fields{};
    ASSERT_TRUE(utc_fields(951782400, fields));  // 2000-02-29 00:00:00 UTC
    EXPECT_EQ(fields.tm_year, 100);
    EXPECT_EQ(fields.tm_mon, 1);
    EXPECT_EQ(fields.tm_mday, 29);
    EXPECT_EQ(utc_instant(fields), 951782400);

    fields.tm_mday = 31;  // February 31st is March 2nd
    EXPECT_EQ(utc_instant(fields), 951782400 + 2 * 86400);
    fields = {};
    fields.tm_year = 69;
    fields.tm_mon = 11;
    fields.tm_mday = 31;
    fields.tm_hour = 23;
    fields.tm_min = 59;
    fields.tm_sec = 59;
    EXPECT_EQ(utc_instant(fields), -1);  // a real instant, not a failure
}

TEST(OsCalendar, LocalOffsetFollowsDaylightSaving) {
    testing::ScopedEnv env;
    env.set("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    ::tzset();
    const std::time_t winter = 1736942400;  // 2025-01-15 12:00 UTC
    const std::time_t summer = 1752580800;  // 2025-07-15 12:00 UTC
    EXPECT_EQ(utc_offset_at(winter), 3600);
    EXPECT_EQ(utc_offset_at(summer), 7200);
    std::tm local{};
    ASSERT_TRUE(local_fields(summer, local));
    EXPECT_EQ(local.tm_hour, 14);
    env.unset("TZ");
    ::tzset();
}

TEST(OsRandom, FillsBuffersThatDiffer) {
    unsigned char a[32] = {}, b[32] = {};
    ASSERT_TRUE(random_bytes(a, sizeof a));
    ASSERT_TRUE(random_bytes(b, sizeof b));
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
    EXPECT_TRUE(random_bytes(a, 0));
}

}  // namespace
}  // namespace ruvo::os
