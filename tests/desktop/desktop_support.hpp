#pragma once
// Helpers of the desktop tests: peers run as programs, virtual screens of a chosen size,
// and waiting for the display.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ruvo_process.hpp"

extern char** environ;

namespace ruvo::testing {

// Standard output of a shell command (its exit status is not needed by the callers).
inline std::string command_output(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    std::array<char, 4096> buf{};
    std::size_t n = 0;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    pclose(p);
    return out;
}

// The exit status of a shell command (-1 when it could not run or was killed).
// In a read_ui listing, the number of the first control whose role is `role` and whose label
// is `label` or starts with it and a space; -1 when none is.
inline int number_of(const std::string& listing, const std::string& role,
                     const std::string& label) {
    std::regex line_re(R"((\d+): \[([A-Za-z]+)\] (.*))");
    for (auto it = std::sregex_iterator(listing.begin(), listing.end(), line_re);
         it != std::sregex_iterator(); ++it) {
        const std::string shown = (*it)[3].str();
        if ((*it)[2].str() == role && (shown == label || shown.rfind(label + " ", 0) == 0))
            return std::stoi((*it)[1].str());
    }
    return -1;
}

inline int command_status(const std::string& cmd) {
    const int st = std::system(cmd.c_str());
    return st != -1 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The number after "label:" in xwininfo-style text, or -99999.
inline int field(const std::string& text, const std::string& label) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(label + R"(:\s+(-?\d+))"))) return -99999;
    return std::stoi(m[1]);
}

// This process's environment as a desktop session hands it to a program, with the switches
// that keep GTK from publishing its accessibility tree removed (CI images often set them to
// silence warnings), and a UTF-8 locale so that what a program prints is not re-encoded.
inline std::map<std::string, std::string> desktop_env() {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    env.erase("NO_AT_BRIDGE");
    env.erase("GTK_MODULES");
    env.erase("GTK_A11Y");
    env.erase("LC_ALL");
    env["LANG"] = "C.UTF-8";
    return env;
}

// A private X server of the given size (Xvfb on a display number it picks itself), for
// tests that need a screen other than the 1280x800 one with_display.sh provides. It keeps
// its state when its last client leaves (-noreset) and ends with the object.
class VirtualScreen {
  public:
    VirtualScreen(int width, int height) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        const int target =
            fds[1] == 9 ? 8 : 9;  // the child's end: -displayfd writes the number here
        const std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "x24";
        const std::string fd_arg = std::to_string(target);
        std::vector<std::string> argv_s = {"Xvfb",   "-displayfd", fd_arg, "-screen", "0",
                                           geometry, "-nolisten",  "tcp",  "-noreset"};
        std::vector<char*> argv;
        for (auto& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], target);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawnp(&pid_, "Xvfb", &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        if (rc != 0) {
            ::close(fds[0]);
            throw std::runtime_error("could not start Xvfb");
        }
        // The server writes its display number once it accepts clients.
        std::string number;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[32];
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            number.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        if (number.find('\n') == std::string::npos) throw std::runtime_error("Xvfb did not start");
        name_ = ":" + number.substr(0, number.find('\n'));
    }
    ~VirtualScreen() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    VirtualScreen(const VirtualScreen&) = delete;
    VirtualScreen& operator=(const VirtualScreen&) = delete;

    // ":N", the value of DISPLAY for programs on this screen.
    const std::string& name() const { return name_; }
    // Standard output of a shell command run on this screen.
    std::string run(const std::string& cmd) const {
        return command_output("DISPLAY=" + name_ + " " + cmd);
    }
    int status(const std::string& cmd) const {
        return command_status("DISPLAY=" + name_ + " " + cmd);
    }
    // desktop_env() pointed at this screen.
    std::map<std::string, std::string> env() const {
        auto e = desktop_env();
        e["DISPLAY"] = name_;
        e.erase("XAUTHORITY");  // the cookie of the with_display.sh server; this one has none
        return e;
    }

  private:
    pid_t pid_ = -1;
    std::string name_;
};

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
}

// A real dialog: zenity, in the environment a desktop session gives it. There is no window
// manager on the test display, so the test gives the dialog the focus as one would on map.
// The read_ui listing `read` gives (a tool call returning a text or an error) once `done` holds
// for it, or the last one after `limit`: programs build their trees as they start.
template <class Read>
std::string listing_where(Read&& read, const std::function<bool(const std::string&)>& done,
                          std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::string last;
    eventually(
        [&] {
            auto r = read();
            last = r.ok() ? *r : "error: " + r.error().message;
            return done(last);
        },
        limit);
    return last;
}

// The shown top-level window of process `pid` ("" when none shows within the limit).
inline std::string window_of(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::string id;
    eventually(
        [&] {
            id = command_output("xdotool search --onlyvisible --pid " + std::to_string(pid) +
                                " 2>/dev/null");
            return !id.empty();
        },
        limit);
    return id.substr(0, id.find('\n'));
}

// Moves the window away from the screen's corner, where reported and real coordinates would
// agree by chance, and gives it the focus as a window manager does on a click.
inline bool place_and_focus(const std::string& window, int x, int y) {
    return !window.empty() &&
           command_status("xdotool windowmove --sync " + window + " " + std::to_string(x) + " " +
                          std::to_string(y) + " windowfocus --sync " + window) == 0;
}

class Zenity {
  public:
    Zenity(const std::vector<std::string>& args, const std::filesystem::path& cwd)
        : proc_("/usr/bin/zenity", args, desktop_env(), cwd) {}
    // On a virtual screen of its own.
    Zenity(const std::vector<std::string>& args, const std::filesystem::path& cwd,
           const VirtualScreen& screen)
        : proc_("/usr/bin/zenity", args, screen.env(), cwd), display_("DISPLAY=" + screen.name()) {}

    // The dialog's window id once it is shown ("" when it never shows).
    std::string window() {
        if (!window_.empty()) return window_;
        const std::string pid = std::to_string(proc_.pid());
        eventually(
            [&] {
                window_ = command_output(display_ + " xdotool search --onlyvisible --pid " + pid +
                                         " 2>/dev/null");
                return !window_.empty();
            },
            std::chrono::seconds(20));
        window_ = window_.substr(0, window_.find('\n'));
        return window_;
    }
    // Waits for the dialog's window and focuses it.
    bool focus() {
        if (window().empty()) return false;
        return command_status(display_ + " xdotool windowfocus --sync " + window_) == 0;
    }
    std::optional<int> wait_exit() { return proc_.wait(std::chrono::seconds(10)); }
    const std::string& out() const { return proc_.out(); }
    const std::string& err() const { return proc_.err(); }

  private:
    ChildProcess proc_;
    std::string display_;  // a DISPLAY= prefix for commands about the dialog, or empty
    std::string window_;
};

}  // namespace ruvo::testing
