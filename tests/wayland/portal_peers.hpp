#pragma once
// The peers of the portal tests: the input probe window (what reaches a Wayland window, and
// colours to check pictures against) and a user answering consent dialogs.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/screen_capture.hpp"

extern char** environ;

namespace ruvo::platform::portal_peers {

using namespace std::chrono_literals;

inline std::string compositor() {
    const char* c = std::getenv("RUVO_TEST_COMPOSITOR");
    return c != nullptr ? c : "";
}

// A child process; its standard output is read line by line when asked.
class Child {
  public:
    Child(std::vector<std::string> args, std::vector<std::string> env = {}) {
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> all_env;
        for (char** e = environ; *e != nullptr; ++e) all_env.emplace_back(*e);
        for (auto& e : env) all_env.push_back(e);
        std::vector<char*> envp;
        for (auto& e : all_env) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        out_ = out[0];
    }
    ~Child() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The next line starting with `prefix`, waiting up to `wait`; other lines are passed over.
    std::optional<std::string> line_starting(const std::string& prefix,
                                             std::chrono::milliseconds wait = 5s) {
        const auto until = std::chrono::steady_clock::now() + wait;
        while (true) {
            for (auto nl = buffer_.find('\n'); nl != std::string::npos; nl = buffer_.find('\n')) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                if (line.rfind(prefix, 0) == 0) return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char chunk[4096];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // The exit code, waiting up to `wait`; nothing when it is still running.
    std::optional<int> exit_code(std::chrono::milliseconds wait = 30s) {
        const auto until = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            }
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
    bool exited_ = false;
};

// The probe window, full screen, once it is on screen.
inline std::unique_ptr<Child> start_probe() {
    auto probe =
        std::make_unique<Child>(std::vector<std::string>{RUVO_INPUT_PROBE},
                                std::vector<std::string>{"GDK_BACKEND=wayland", "NO_AT_BRIDGE=1"});
    if (!probe->started() || !probe->line_starting("ready", 20s)) return nullptr;
    return probe;
}

// A user answering the next consent dialog.
inline std::unique_ptr<Child> answer_dialog(std::vector<std::string> how) {
    std::vector<std::string> args{RUVO_CONSENT_DIALOG, "--timeout", "30"};
    args.insert(args.end(), how.begin(), how.end());
    return std::make_unique<Child>(args);
}

// The probe's quadrant colours (input_probe.cpp) in 8-bit RGB, and the centre of each
// quadrant of its drawing area on a 1280x800 screen under an entry of some 34 pixels.
struct Spot {
    int x, y;
    int r, g, b;
};
inline const Spot kSpots[] = {{320, 250, 204, 26, 26},
                              {960, 250, 26, 179, 51},
                              {320, 650, 26, 51, 204},
                              {960, 650, 230, 204, 26}};

inline void expect_probe_colours(const RgbaImage& image) {
    ASSERT_EQ(image.width, 1280);
    ASSERT_EQ(image.height, 800);
    for (const Spot& s : kSpots) {
        const std::uint8_t* p =
            &image.pixels[(static_cast<std::size_t>(s.y) * image.width + s.x) * 4];
        EXPECT_NEAR(p[0], s.r, 6) << "red at " << s.x << "," << s.y;
        EXPECT_NEAR(p[1], s.g, 6) << "green at " << s.x << "," << s.y;
        EXPECT_NEAR(p[2], s.b, 6) << "blue at " << s.x << "," << s.y;
    }
}

inline std::optional<RgbaImage> read_png(const std::string& path) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&png, path.c_str()) == 0) return std::nullopt;
    png.format = PNG_FORMAT_RGBA;
    RgbaImage image;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.pixels.resize(PNG_IMAGE_SIZE(png));
    if (png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr) == 0)
        return std::nullopt;
    return image;
}

}  // namespace ruvo::platform::portal_peers
