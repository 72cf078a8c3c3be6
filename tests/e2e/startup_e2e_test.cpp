// Starts the real program and checks what it shows on its outputs and how it ends.

#include <fcntl.h>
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

#include "platform/aes_secret_box.hpp"
#include "test_support.hpp"
#include "util/base64.hpp"

namespace ruvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ruvo::testing::TempDir;
using ruvo::testing::write_text;

constexpr const char* kSecret = "nvapi-E2E-SECRET-7f3a9c1d5b";

// One run of the program with its own environment, working folder and output pipes.
class Program {
  public:
    Program(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
            const fs::path& cwd) {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());

        std::vector<std::string> argv_s = {RUVO_BINARY};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_s;
        for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (auto& e : env_s) envp.push_back(e.data());
        envp.push_back(nullptr);

        int rc = posix_spawn(&pid_, RUVO_BINARY, &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        ::close(err[1]);
        out_fd_ = out[0];
        err_fd_ = err[0];
        if (rc != 0) throw std::runtime_error("spawn failed");
    }

    ~Program() {
        if (!status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_fd_);
        ::close(err_fd_);
    }

    // Reads output until `text` shows on stdout or the time is up.
    bool wait_for_stdout(const std::string& text, std::chrono::milliseconds limit) {
        auto until = Clock::now() + limit;
        while (out_.find(text) == std::string::npos) {
            if (Clock::now() >= until || !pump(until)) return out_.find(text) != std::string::npos;
        }
        return true;
    }

    // Waits for the exit; nullopt when it did not end in time.
    std::optional<int> wait_exit(std::chrono::milliseconds limit) {
        auto until = Clock::now() + limit;
        for (;;) {
            int st = 0;
            pid_t r = ::waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                status_ = st;
                while (pump(Clock::now() + 200ms)) {
                }
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            if (Clock::now() >= until) return std::nullopt;
            pump(std::min(until, Clock::now() + 20ms));
        }
    }

    void signal(int sig) { ::kill(pid_, sig); }
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

  private:
    // One round of reading whatever is ready; false once both pipes are closed.
    bool pump(Clock::time_point until) {
        pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
        int open_fds = (out_open_ ? 1 : 0) + (err_open_ ? 1 : 0);
        if (open_fds == 0) return false;
        if (!out_open_) fds[0].fd = -1;
        if (!err_open_) fds[1].fd = -1;
        auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (::poll(fds, 2, static_cast<int>(std::max<long long>(ms, 0))) <= 0) return true;
        char buf[4096];
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0) continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? out_ : err_).append(buf, static_cast<std::size_t>(n));
            } else {
                (i == 0 ? out_open_ : err_open_) = false;
            }
        }
        return true;
    }

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    bool out_open_ = true;
    bool err_open_ = true;
    std::optional<int> status_;
    std::string out_;
    std::string err_;
};

class StartupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(cwd);
        env = {{"PATH", "/usr/bin:/bin"},
               {"HOME", (tmp / "home").string()},
               {"LOCALAPPDATA", (tmp / "local").string()},
               {"XDG_DATA_HOME", (tmp / "xdg-data").string()},
               {"XDG_CONFIG_HOME", (tmp / "xdg-config").string()},
               {"NVIDIA_API_KEY", kSecret},
               {"RUVO_LOG", "trace"},
               {"NO_COLOR", "1"}};
    }

    // The "RUVO starting" line of stdout.
    static std::string start_line(const std::string& out) {
        auto at = out.find("RUVO starting");
        if (at == std::string::npos) return {};
        auto begin = out.rfind('\n', at);
        auto end = out.find('\n', at);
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
    EXPECT_EQ(ruvo.out().find("E2E-SECRET"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(tmp / "local/RUVO")) << "data directory not created";
}

TEST_F(StartupTest, SettingsFilesFeedTheStartAndSigintEndsIt) {
    env.erase("NVIDIA_API_KEY");
    env["RUVO_MAX_STEPS"] = "12";  // the process environment beats both files
    write_text(
        tmp / "local/RUVO/ruvo.env",
        "RUVO_MAX_STEPS=7\nRUVO_ALLOW_SHELL=No\nRUVO_DATA_DIR=" + (tmp / "data").string() + "\n");
    write_text(tmp / ".env",
               "RUVO_ALLOW_SHELL=1\nRUVO_MODELS= local-a , ,local-b,\nRUVO_VISION_MODELS=,\n");

    Program ruvo({"--headless"}, env, cwd);
    ASSERT_TRUE(ruvo.wait_for_stdout("RUVO starting", 10s)) << ruvo.out() << ruvo.err();
    const std::string line = start_line(ruvo.out());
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
    EXPECT_EQ(ruvo.wait_exit(2s), std::optional<int>(0));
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

}  // namespace
}  // namespace ruvo
