/*
 * Checks the .env reader and the way settings files fill the process environment. The first tests
 * feed text straight to parse_dotenv. The fixture tests write ruvo.env and .env files into a
 * temporary tree, call load_settings_files, and then look at process_env or read_settings. Loading
 * must come before reading, because the files act on settings only through the environment. A
 * variable that is already set is not replaced by a file.
 */
#include "lib/dotenv.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "lib/settings.hpp"
#include "test_support.hpp"
#include "util/text.hpp"

namespace ruvo::lib {
namespace {

namespace fs = std::filesystem;
using ruvo::testing::ScopedEnv;
using ruvo::testing::TempDir;
using ruvo::testing::write_text;

TEST(Dotenv, ParsesTheFileFormat) {
    const std::string text =
        "# a comment\n"
        "\n"
        "PLAIN=value\n"
        "  SPACED  =  padded value  \n"
        "export EXPORTED=yes\n"
        "EMPTY=\n"
        "INLINE=abc # trailing comment\n"
        "HASH=a#b\n"
        "SINGLE='lit \\n $x # not a comment'\n"
        "DOUBLE=\"tab\\there\\nnew \\\"q\\\" \\\\ \\$\"\n"
        "MULTI=\"line one\n"
        "line two\"\n"
        "WINDOWS=crlf\r\n"
        "not a line\n"
        "BAD KEY=x\n"
        "=novalue\n"
        "DOTTED.name-1=ok\n"
        "LAST=no newline";
    // Pairs keep file order. A '#' starts a comment after a blank but not inside a word, so "abc #
    // ..." gives abc and "a#b" stays whole. Single quotes leave escapes alone. The line without
    // '=', the key with a blank and the empty key are skipped without stopping the parse, while
    // EMPTY is kept with an empty value.
    const EnvPairs expected = {
        {"PLAIN", "value"},
        {"SPACED", "padded value"},
        {"EXPORTED", "yes"},
        {"EMPTY", ""},
        {"INLINE", "abc"},
        {"HASH", "a#b"},
        {"SINGLE", "lit \\n $x # not a comment"},
        {"DOUBLE", "tab\there\nnew \"q\" \\ $"},
        {"MULTI", "line one\nline two"},
        {"WINDOWS", "crlf"},
        {"DOTTED.name-1", "ok"},
        {"LAST", "no newline"},
    };
    EXPECT_EQ(parse_dotenv(text), expected);
}

TEST(Dotenv, UnterminatedQuoteSpoilsOnlyItsOwnLine) {
    // A quoted value may span lines, so an unclosed quote could swallow the rest of the file.
    // Instead B is dropped and parsing goes on at the next line, which keeps C.
    EXPECT_EQ(parse_dotenv("A=1\nB=\"never closed\nC=3\n"), (EnvPairs{{"A", "1"}, {"C", "3"}}));
}

// Double-quotes a value with the escapes the reader understands: those of the log's values.
std::string quote_dotenv_value(std::string_view value) {
    return util::quote_escaped(value);
}

TEST(Dotenv, QuotedValuesReadBackUnchanged) {
    const std::string values[] = {"",
                                  "plain",
                                  "with \"quotes\" and \\ slashes",
                                  "two\nlines\r\tand tab",
                                  "# not a comment",
                                  "  blanks kept  ",
                                  "$HOME",
                                  "\xC3\xA9t\xC3\xA9"};
    // Each value goes through quoting and parsing as a one-line file. "$HOME" must come back as
    // written, not expanded, and a blank or '#' inside the quotes must survive.
    for (const auto& v : values) {
        auto parsed = parse_dotenv("K=" + quote_dotenv_value(v) + "\n");
        ASSERT_EQ(parsed.size(), 1u) << v;
        EXPECT_EQ(parsed[0].second, v);
    }
}

// A folder tree with a data directory, a project with .env and a working folder below it.
class SettingsFilesTest : public ::testing::Test {
  protected:
    // load_settings_files writes into the real process environment, where a set variable beats the
    // files. Names left over from the shell or an earlier test would hide what is being tested, so
    // they are cleared first.
    void SetUp() override {
        for (const char* name :
             {"LOCALAPPDATA", "XDG_DATA_HOME", "RUVO_DATA_DIR", "RUVO_T_ENV", "RUVO_T_BOTH",
              "RUVO_T_ALL", "RUVO_T_DOT", "RUVO_T_FAR", "RUVO_T_NEAR", "RUVO_T_OTHER"}) {
            env.unset(name);
        }
        env.set("HOME", (tmp / "home").string());
        env.set("LOCALAPPDATA", (tmp / "local").string());
        fs::create_directories(work);
    }

    // Must stay above work, whose initializer uses it: members are built in the order they are
    // declared.
    TempDir tmp;
    ScopedEnv env;
    fs::path work = tmp / "project/sub/deeper";
};

TEST_F(SettingsFilesTest, EnvironmentThenRuvoEnvThenNearestDotEnv) {
    env.set("RUVO_T_ENV", "from process");
    env.set("RUVO_T_ALL", "from process");
    write_text(tmp / "local/RUVO/ruvo.env", "RUVO_T_ALL=ruvo.env\nRUVO_T_BOTH=ruvo.env\n");
    write_text(tmp / "project/.env",
               "RUVO_T_ALL=.env\nRUVO_T_BOTH=.env\nRUVO_T_DOT=far .env\nRUVO_T_FAR=yes\n");
    write_text(tmp / "project/sub/.env", "RUVO_T_DOT=near .env\nRUVO_T_NEAR=yes\n");

    // The search for .env starts in project/sub/deeper, which has none, finds project/sub/.env and
    // stops. That is why RUVO_T_DOT is the near value and RUVO_T_FAR from project/.env stays
    // unset.
    load_settings_files(work);

    EXPECT_EQ(process_env("RUVO_T_ENV"), "from process");
    EXPECT_EQ(process_env("RUVO_T_ALL"), "from process");
    EXPECT_EQ(process_env("RUVO_T_BOTH"), "ruvo.env");
    EXPECT_EQ(process_env("RUVO_T_DOT"), "near .env");
    EXPECT_EQ(process_env("RUVO_T_NEAR"), "yes");
    EXPECT_EQ(process_env("RUVO_T_FAR"), std::nullopt) << "only the first .env upwards is read";
}

TEST_F(SettingsFilesTest, DataDirSetInRuvoEnvIsHonouredButTheEnvironmentWins) {
    write_text(tmp / "local/RUVO/ruvo.env", "RUVO_DATA_DIR=" + (tmp / "elsewhere").string() + "\n");
    // The data directory is named by a file that itself lies in the default one: loading puts it
    // into the environment, and read_settings then takes it from there.
    load_settings_files(work);
    EXPECT_EQ(read_settings(process_env, nullptr).data_dir, tmp / "elsewhere");

    ScopedEnv inner;
    inner.set("RUVO_DATA_DIR", (tmp / "chosen").string());
    // ruvo.env still says "elsewhere", so this second load shows that it does not overwrite the
    // value set by hand.
    load_settings_files(work);
    EXPECT_EQ(read_settings(process_env, nullptr).data_dir, tmp / "chosen");
}

TEST_F(SettingsFilesTest, RuvoEnvOfAnotherDataDirIsReadToo) {
    // A key pasted while RUVO_DATA_DIR pointed elsewhere is saved there; it must survive a restart.
    env.set("RUVO_DATA_DIR", (tmp / "custom").string());
    write_text(tmp / "custom/ruvo.env", "RUVO_T_OTHER=kept\n");
    // RUVO_T_OTHER stands only in custom/ruvo.env, so it can arrive only if the folder named by
    // RUVO_DATA_DIR is searched.
    load_settings_files(work);
    EXPECT_EQ(process_env("RUVO_T_OTHER"), "kept");
}

TEST_F(SettingsFilesTest, MissingFilesAreSkipped) {
    load_settings_files(work);
    EXPECT_EQ(process_env("RUVO_T_DOT"), std::nullopt);
    // A missing file is reported by the return value, not by an exception.
    EXPECT_FALSE(load_dotenv_file(tmp / "nope.env"));
}

TEST_F(SettingsFilesTest, WithoutLocalAppDataRuvoEnvComesFromRuvoDataInTheWorkingFolder) {
    env.unset("LOCALAPPDATA");
    env.unset("HOME");
    write_text(work / "ruvo-data/ruvo.env", "RUVO_T_NEAR=from ruvo-data\n");
    const fs::path before = fs::current_path();
    // With no LOCALAPPDATA, XDG_DATA_HOME or HOME the data directory is the relative path
    // "ruvo-data", which is resolved against the process's working folder. Passing work as an
    // argument would not be enough, so the process moves there.
    fs::current_path(work);
    load_settings_files(fs::current_path());
    Settings s = read_settings(process_env, nullptr);
    // The working folder belongs to the whole process, so it is put back once the settings have
    // been read.
    fs::current_path(before);
    EXPECT_EQ(process_env("RUVO_T_NEAR"), "from ruvo-data");
    EXPECT_EQ(s.data_dir, fs::path("ruvo-data"));
}

}  // namespace
}  // namespace ruvo::lib
