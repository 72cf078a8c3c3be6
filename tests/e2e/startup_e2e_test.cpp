// Starts the real program and checks what it shows on its outputs and how it ends.

#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/freedesktop/aes_secret_box.hpp"
#include "ruvo_process.hpp"
#include "test_support.hpp"
#include "util/base64.hpp"

namespace ruvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ruvo::testing::TempDir;
using ruvo::testing::write_text;

// Runs the program as a child process against a temporary folder tree and judges it by its output,
// its exit code and the files it leaves. SetUp fills env and cwd; a test then changes env and
// writes settings files before it constructs Program, because the child starts with what those
// hold at that moment. After that a test waits for a known text on stdout, signals the child and
// collects its exit code. Command-line cases send no signal, since there the program must end by
// itself. The last test runs /bin/sh instead, to check the reporting in ChildProcess.
constexpr const char* kSecret = "nvapi-E2E-SECRET-7f3a9c1d5b";

// One run of the program with its own environment, working folder and output pipes.
struct Program : testing::ChildProcess {
    Program(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
            const fs::path& cwd)
        : ChildProcess(RUVO_BINARY, args, env, cwd) {}
    std::optional<int> wait_exit(std::chrono::milliseconds limit) { return wait(limit); }
    void signal(int sig) { ::kill(pid(), sig); }
};

// GoogleTest builds a new fixture object for each test, so changes to env and to files under tmp
// do not reach the next test. tmp is declared before cwd because members are initialised in order
// and cwd is derived from it.
class StartupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(cwd);
        // The home, data and config folders point into tmp, which keeps the settings of the
        // developer's machine out of the result. The key is planted here so that tests can search
        // the output for it.
        env = {{"PATH", "/usr/bin:/bin"},
               {"HOME", (tmp / "home").string()},
               {"LOCALAPPDATA", (tmp / "local").string()},
               {"XDG_DATA_HOME", (tmp / "xdg-data").string()},
               {"XDG_CONFIG_HOME", (tmp / "xdg-config").string()},
               {"NVIDIA_API_KEY", kSecret},
               {"RUVO_LOG", "trace"},
               {"NO_COLOR", "1"}};
        // Must follow the assignment above, which replaces the whole map and would drop entries
        // added earlier.
        testing::pass_sanitizer_options(env);
    }

    // The "RUVO starting" line of stdout.
    static std::string start_line(const std::string& out) {
        auto at = out.find("RUVO starting");
        if (at == std::string::npos) return {};
        auto begin = out.rfind('\n', at);
        auto end = out.find('\n', at);
        // Without a newline before the match, begin is npos and end - begin - 1 wraps round to
        // end, the right length for a line that starts at 0. With "a\nRUVO starting x\n", begin is
        // 1 and end 17, so 15 characters are taken from position 2.
        return out.substr(begin == std::string::npos ? 0 : begin + 1,
                          end == std::string::npos ? end : end - begin - 1);
    }

    TempDir tmp;
    fs::path cwd = tmp / "work";
    std::map<std::string, std::string> env;
};

TEST_F(StartupTest, LogsTheStartWithoutTheKeyAndEndsCleanlyOnSigterm) {
    Program ruvo({"--headless"}, env, cwd);
    ASSERT_TRUE(ruvo.wait_for_stdout("RUVO starting", 10s)) << ruvo.out() << ruvo.err();
    const std::string line = start_line(ruvo.out());
    EXPECT_NE(line.find("INFO"), std::string::npos) << line;
    EXPECT_NE(line.find("ruvo_lib: RUVO starting"), std::string::npos) << line;
    // The leading space matters: without it the search could also match inside vision_models=.
    // This test writes no settings file, so these are the program's defaults.
    EXPECT_NE(line.find(" models=openai/gpt-oss-120b,nvidia/nvidia-nemotron-nano-9b-v2,"
                        "nvidia/nemotron-3-ultra-550b-a55b"),
              std::string::npos)
        << line;
    EXPECT_NE(line.find(" vision_models=meta/llama-3.2-90b-vision-instruct,"), std::string::npos)
        << line;
    EXPECT_NE(line.find(" allow_shell=true"), std::string::npos) << line;
    EXPECT_NE(line.find(" max_steps=60"), std::string::npos) << line;
    EXPECT_NE(line.find(" has_key=true"), std::string::npos) << line;
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << "colour codes despite NO_COLOR";

    auto started = Clock::now();
    ruvo.signal(SIGTERM);
    auto code = ruvo.wait_exit(2s);
    ASSERT_TRUE(code.has_value()) << "still running 2 s after SIGTERM";
    EXPECT_EQ(*code, 0) << ruvo.err();
    EXPECT_LT(Clock::now() - started, 2s);

    EXPECT_EQ(ruvo.out().find(kSecret), std::string::npos);
    EXPECT_EQ(ruvo.err().find(kSecret), std::string::npos);
    // Looks for the middle of the key alone, which also catches a key printed with its ends cut
    // off.
    EXPECT_EQ(ruvo.out().find("E2E-SECRET"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(tmp / "local/RUVO")) << "data directory not created";
}

TEST_F(StartupTest, SettingsFilesFeedTheStartAndSigintEndsIt) {
    env.erase("NVIDIA_API_KEY");
    env["RUVO_MAX_STEPS"] = "12";  // the process environment beats both files
    // ruvo.env ranks above .env, and each setting is resolved by itself: max_steps is 12 from the
    // environment rather than 7, allow_shell is No from here rather than 1, and the models come
    // from .env, the only place that names them.
    write_text(
        tmp / "local/RUVO/ruvo.env",
        "RUVO_MAX_STEPS=7\nRUVO_ALLOW_SHELL=No\nRUVO_DATA_DIR=" + (tmp / "data").string() + "\n");
    // This file lies one level above the working folder, tmp/work, so the test also covers finding
    // it in a parent folder.
    write_text(tmp / ".env",
               "RUVO_ALLOW_SHELL=1\nRUVO_MODELS= local-a , ,local-b,\nRUVO_VISION_MODELS=,\n");

    Program ruvo({"--headless"}, env, cwd);
    ASSERT_TRUE(ruvo.wait_for_stdout("RUVO starting", 10s)) << ruvo.out() << ruvo.err();
    const std::string line = start_line(ruvo.out());
    // The list is split at commas, trimmed, and its blank items dropped: " local-a , ,local-b,"
    // gives two names. The closing space in the searched text shows that no third item follows.
    EXPECT_NE(line.find(" models=local-a,local-b "), std::string::npos) << line;
    EXPECT_NE(line.find(" allow_shell=false"), std::string::npos) << line;
    EXPECT_NE(line.find(" max_steps=12"), std::string::npos) << line;
    EXPECT_NE(line.find(" has_key=false"), std::string::npos) << line;
    EXPECT_TRUE(fs::is_directory(tmp / "data")) << "RUVO_DATA_DIR from ruvo.env not used";

    ruvo.signal(SIGINT);
    auto code = ruvo.wait_exit(2s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
}

TEST_F(StartupTest, SealedKeyInRuvoEnvIsOpenedAtStart) {
    // A key in the environment would beat the one in ruvo.env and hide whether that one was
    // opened.
    env.erase("NVIDIA_API_KEY");
    // Sealed with the same key file the program will find under XDG_CONFIG_HOME.
    platform::AesSecretBox box([file = tmp / "xdg-config/ruvo/secret.key"](bool create) {
        return platform::load_file_key(file, create);
    });
    // The stored text is long enough to pass as a key; the opened key (9 bytes, no vendor
    // prefix) is not, so has_key=false shows that the program opened it.
    auto sealed = box.protect("short-key");
    ASSERT_TRUE(sealed.ok());
    write_text(tmp / "local/RUVO/ruvo.env",
               "NVIDIA_API_KEY=" + util::base64_encode(*sealed) + "\n");

    Program ruvo({"--headless"}, env, cwd);
    ASSERT_TRUE(ruvo.wait_for_stdout("RUVO starting", 10s)) << ruvo.out() << ruvo.err();
    const std::string line = start_line(ruvo.out());
    EXPECT_NE(line.find(" has_key=false"), std::string::npos) << line;
    EXPECT_EQ(ruvo.out().find(util::base64_encode(*sealed)), std::string::npos);
    ruvo.signal(SIGTERM);
    // One comparison covers two failures: a timeout gives an empty optional, and a bad exit gives
    // a non-zero code.
    EXPECT_EQ(ruvo.wait_exit(2s), std::optional<int>(0));
}

// Without a display the program still runs (headless); started without --headless it says why
// there is no cat in one line on standard error, and where to chat instead.
TEST_F(StartupTest, WithoutADisplayItRunsHeadlessAndSaysWhy) {
    env.erase("DISPLAY");
    struct Case {
        std::vector<std::string> args;
        bool explains;
    };
    for (const Case& c : {Case{{}, true}, Case{{"--headless"}, false}}) {
        Program ruvo(c.args, env, cwd);
        ASSERT_TRUE(ruvo.wait_for_stdout("#token=", 10s)) << ruvo.out() << ruvo.err();
        const std::string line =
            "ruvo: no display reachable (DISPLAY is unset), so there is no pet window; chat with "
            "RUVO in a browser at the address printed below.\n";
        ruvo.signal(SIGTERM);
        EXPECT_EQ(ruvo.wait_exit(2s), std::optional<int>(0));
        // Compares two truth values, so the first case demands the line and the second demands its
        // absence.
        EXPECT_EQ(ruvo.err().find(line) != std::string::npos, c.explains) << ruvo.err();
        const std::string window = c.explains ? "none (no display)" : "none (headless)";
        EXPECT_NE(ruvo.out().find("window=\"" + window + "\""), std::string::npos) << ruvo.out();
    }
}

// Output pipes here, as when started from a menu: the lines are kept in the data folder too.
TEST_F(StartupTest, WithoutATerminalTheLogIsKeptInTheDataFolderWithoutSecrets) {
    env["RUVO_DATA_DIR"] = (tmp / "data").string();
    Program ruvo({"--headless"}, env, cwd);
    ASSERT_TRUE(ruvo.wait_for_stdout("#token=", 10s)) << ruvo.out() << ruvo.err();
    // The log is read only after the program has ended, so that its shutdown line is in the file.
    ASSERT_EQ(ruvo.stop(SIGTERM, 10s), std::optional<int>(0));

    const std::string log = testing::read_text(tmp / "data" / "logs" / "ruvo.log");
    EXPECT_NE(log.find("INFO ruvo_lib: RUVO starting"), std::string::npos) << log;
    EXPECT_NE(log.find("ruvo_lib: shutting down signal=SIGTERM"), std::string::npos) << log;
    EXPECT_EQ(log.find(kSecret), std::string::npos);
    const auto at = ruvo.out().find("#token=");
    // 7 is the length of "#token="; for "#token=abc\n" with at 0 the newline is at 10, and 10 - 0
    // - 7 leaves the 3 characters of the token.
    const std::string token = ruvo.out().substr(at + 7, ruvo.out().find('\n', at) - at - 7);
    // An empty text is found in any string, so without this the next check would fail with a
    // misleading message.
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(log.find(token), std::string::npos) << "the bridge token is in the log file";
}

TEST_F(StartupTest, CommandLine) {
    struct Case {
        std::vector<std::string> args;
        bool success;
        std::string out_has;
        std::string err_has;
    } cases[] = {
        {{"--version"}, true, "0.2.0", ""},
        {{"--help"}, true, "--headless", ""},
        {{"--no-such-flag"}, false, "", "--no-such-flag"},
        {{"--headless", "extra"}, false, "", "extra"},
    };
    for (const auto& c : cases) {
        Program ruvo(c.args, env, cwd);
        auto code = ruvo.wait_exit(5s);
        ASSERT_TRUE(code.has_value()) << c.args[0];
        EXPECT_EQ(*code == 0, c.success) << c.args[0] << " exited " << *code;
        EXPECT_NE(ruvo.out().find(c.out_has), std::string::npos) << ruvo.out();
        EXPECT_NE(ruvo.err().find(c.err_has), std::string::npos) << ruvo.err();
        EXPECT_EQ(ruvo.out().find("RUVO starting"), std::string::npos)
            << "started despite " << c.args[0];
    }
}

// A sanitizer build's program that reports a fault fails the test that ran it, also when the
// test does not look at how it ended; other lines on standard error do not.
TEST_F(StartupTest, AProgramsSanitizerReportFailsTheTest) {
    // The last case contains the words error and runtime without being a sanitizer report, so it
    // guards against matching too loosely.
    struct Case {
        const char* err;
        bool fails;
    } cases[] = {
        {"==7==ERROR: AddressSanitizer: heap-use-after-free on address 0x6020", true},
        {"==7==ERROR: LeakSanitizer: detected memory leaks", true},
        {"WARNING: ThreadSanitizer: data race (pid=7)", true},
        {"src/util/text.cpp:12:5: runtime error: signed integer overflow", true},
        {"ruvo: the model answered with an error: runtime limit", false},
    };
    for (const auto& c : cases) {
        ::testing::TestPartResultArray failures;
        {
            ::testing::ScopedFakeTestPartResultReporter catcher(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                &failures);
            // With sh -c, the argument after the script becomes $0. The text is thus passed as
            // data and the shell does not interpret it.
            testing::ChildProcess sh("/bin/sh", {"-c", "echo \"$0\" >&2", c.err}, env, cwd);
            // sh was declared after catcher and is destroyed first, so a failure raised as late as
            // its destructor still lands in failures.
            ASSERT_TRUE(sh.wait(5s).has_value());
        }
        ASSERT_EQ(failures.size(), c.fails ? 1 : 0) << c.err;
        if (c.fails) {
            const std::string message = failures.GetTestPartResult(0).message();
            EXPECT_NE(message.find(c.err), std::string::npos) << message;
        }
    }
}

}  // namespace
}  // namespace ruvo
