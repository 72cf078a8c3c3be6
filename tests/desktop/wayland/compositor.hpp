#pragma once
// A real Wayland compositor run headless for one test (sway, kwin or mutter, each with
// XWayland), in a runtime folder and session bus of its own, and the programs the test starts
// on it. Compositors that refuse root run as the unprivileged user "nobody" when the tests
// run as root; so does everything started on them, which then reaches them as a user would.

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ruvo_process.hpp"
#include "test_support.hpp"

namespace ruvo::testing {

enum class CompositorKind { Sway, Kwin, Mutter };

class Compositor {
  public:
    static constexpr int kWidth = 1280;
    static constexpr int kHeight = 800;

    explicit Compositor(CompositorKind kind) : kind_(kind) {
        as_nobody_ = ::geteuid() == 0;
        own(dir_.path());
        for (const char* sub : {"run", "home"}) make_dir(sub);
        ::chmod((dir_ / "run").c_str(), 0700);
        start();
    }

    ~Compositor() {
        clients_.clear();
        if (auto pid = read_number(dir_ / "pid")) ::kill(static_cast<pid_t>(*pid), SIGTERM);
        if (session_) (void)session_->stop(SIGTERM, std::chrono::seconds(10));
        end_the_rest();
    }

    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

    // Empty when the compositor answers with its X server beside it; else why not.
    const std::string& failure() const { return failure_; }
    std::string log() const { return read_text_or_empty(dir_ / "log"); }

    // What a program started on this compositor sees.
    std::map<std::string, std::string> env() const {
        std::map<std::string, std::string> e = base_env();
        e["WAYLAND_DISPLAY"] = wayland_;
        e["DISPLAY"] = x_display_;
        if (!xauthority_.empty()) e["XAUTHORITY"] = xauthority_;
        e["DBUS_SESSION_BUS_ADDRESS"] = bus_;
        return e;
    }

    // A folder the compositor's user owns, inside this run's folder.
    std::filesystem::path make_dir(const std::string& name) const {
        const auto p = dir_ / name;
        std::filesystem::create_directories(p);
        own(p);
        return p;
    }

    // Starts `program` as the compositor's user, with env() and then `extra`; it ends with the
    // compositor at the latest.
    ChildProcess& start_client(const std::string& program, const std::vector<std::string>& args,
                               const std::map<std::string, std::string>& extra = {}) {
        auto e = env();
        for (const auto& [k, v] : extra) e[k] = v;
        auto [p, a] = as_user(program, args);
        clients_.push_back(std::make_unique<ChildProcess>(p, a, e, dir_.path()));
        return *clients_.back();
    }

    // Runs a shell command as the compositor's user with env(); its standard output.
    std::string run(const std::string& command) const {
        const auto script = dir_ / ("cmd-" + std::to_string(++commands_) + ".sh");
        std::string text;
        for (const auto& [k, v] : env()) text += "export " + k + "='" + v + "'\n";
        text += command + "\n";
        write_text(script, text);
        own(script);
        std::string line = (as_nobody_ ? setpriv_prefix() : std::string()) + "/bin/sh " +
                           script.string() + " 2>/dev/null";
        std::string out;
        if (FILE* pipe = ::popen(line.c_str(), "r")) {
            char buf[65536];
            std::size_t n = 0;
            while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
            ::pclose(pipe);
        }
        return out;
    }

    const std::filesystem::path& dir() const { return dir_.path(); }

  private:
    // What the session's bus started for its programs (the accessibility bus, portals, dconf)
    // outlives the bus: every process that still runs in this session's runtime folder ends.
    void end_the_rest() const {
        const std::string mark = "XDG_RUNTIME_DIR=" + (dir_ / "run").string();
        for (int round = 0; round < 2; ++round) {
            bool any = false;
            for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
                const std::string name = entry.path().filename().string();
                if (name.find_first_not_of("0123456789") != std::string::npos) continue;
                const std::string env = read_text_or_empty(entry.path() / "environ");
                std::size_t at = 0;
                bool ours = false;
                while (at < env.size() && !ours) {
                    const auto end = env.find('\0', at);
                    ours = env.compare(at, (end == std::string::npos ? env.size() : end) - at,
                                       mark) == 0;
                    if (end == std::string::npos) break;
                    at = end + 1;
                }
                if (!ours) continue;
                any = true;
                ::kill(static_cast<pid_t>(std::stol(name)), round == 0 ? SIGTERM : SIGKILL);
            }
            if (!any) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    }

    static std::string setpriv_prefix() {
        return "setpriv --reuid=65534 --regid=65534 --clear-groups -- ";
    }

    std::pair<std::string, std::vector<std::string>> as_user(
        const std::string& program, const std::vector<std::string>& args) const {
        if (!as_nobody_) return {program, args};
        std::vector<std::string> a{"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                   program};
        a.insert(a.end(), args.begin(), args.end());
        return {"/usr/bin/setpriv", a};
    }

    void own(const std::filesystem::path& p) const {
        if (as_nobody_) (void)::chown(p.c_str(), 65534, 65534);
    }

    std::map<std::string, std::string> base_env() const {
        return {{"XDG_RUNTIME_DIR", (dir_ / "run").string()},
                {"HOME", (dir_ / "home").string()},
                {"PATH", "/usr/local/bin:/usr/bin:/bin"},
                {"LANG", "C.UTF-8"}};
    }

    static std::string read_text_or_empty(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static std::optional<long> read_number(const std::filesystem::path& p) {
        const std::string t = read_text_or_empty(p);
        if (t.empty()) return std::nullopt;
        try {
            return std::stol(t);
        } catch (...) {
            return std::nullopt;
        }
    }

    static std::string first_line(const std::string& t) { return t.substr(0, t.find('\n')); }

    void start() {
        const std::string d = dir_.path().string();
        std::string command;
        std::map<std::string, std::string> extra;
        switch (kind_) {
            case CompositorKind::Sway:
                write_text(dir_ / "sway.cfg", "output HEADLESS-1 resolution " +
                                                  std::to_string(kWidth) + "x" +
                                                  std::to_string(kHeight) +
                                                  "\nxwayland enable\nexec sh -c 'echo "
                                                  "\"$DISPLAY\" > " +
                                                  d + "/display'\n");
                own(dir_ / "sway.cfg");
                command = "exec sway -c " + d + "/sway.cfg";
                extra = {{"WLR_BACKENDS", "headless"},
                         {"WLR_RENDERER", "pixman"},
                         {"WLR_LIBINPUT_NO_DEVICES", "1"}};
                break;
            case CompositorKind::Kwin: {
                // Its file capabilities keep an unprivileged user from running the installed
                // program in a container; a copy carries none.
                std::error_code ec;
                std::filesystem::copy_file("/usr/bin/kwin_wayland", dir_ / "kwin_wayland", ec);
                own(dir_ / "kwin_wayland");
                write_text(dir_ / "kwin-session.sh",
                           "#!/bin/sh\necho \"$DISPLAY\" > " + d + "/display\nexec sleep 100000\n");
                ::chmod((dir_ / "kwin-session.sh").c_str(), 0755);
                own(dir_ / "kwin-session.sh");
                command = "exec " + d + "/kwin_wayland --virtual --xwayland --width " +
                          std::to_string(kWidth) + " --height " + std::to_string(kHeight) +
                          " --socket wayland-ruvo --exit-with-session " + d + "/kwin-session.sh";
                break;
            }
            case CompositorKind::Mutter:
                command = "exec mutter --headless --wayland --virtual-monitor " +
                          std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                          " --wayland-display wayland-ruvo";
                break;
        }
        write_text(dir_ / "session.sh", "#!/bin/sh\necho \"$DBUS_SESSION_BUS_ADDRESS\" > " + d +
                                            "/bus\necho $$ > " + d + "/pid\n" + command + " > " +
                                            d + "/log 2>&1\n");
        ::chmod((dir_ / "session.sh").c_str(), 0755);
        own(dir_ / "session.sh");
        auto e = base_env();
        for (const auto& [k, v] : extra) e[k] = v;
        auto [p, a] = as_user("/usr/bin/dbus-run-session", {"--", d + "/session.sh"});
        session_ = std::make_unique<ChildProcess>(p, a, e, dir_.path());

        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            if (find_endpoints()) return;
            if (session_->wait(std::chrono::milliseconds(0))) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        failure_ = "the compositor did not come up; its output:\n" + log();
    }

    // The Wayland socket, the X display (and its cookie) and the session bus, once all exist.
    bool find_endpoints() {
        wayland_.clear();
        for (const auto& entry : std::filesystem::directory_iterator(dir_ / "run")) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("wayland-", 0) == 0 && name.find(".lock") == std::string::npos)
                wayland_ = name;
        }
        bus_ = first_line(read_text_or_empty(dir_ / "bus"));
        if (kind_ == CompositorKind::Mutter) {
            std::smatch m;
            const std::string l = log();
            if (std::regex_search(l, m, std::regex(R"(Using public X11 display (:\d+))")))
                x_display_ = m[1];
            for (const auto& entry : std::filesystem::directory_iterator(dir_ / "run")) {
                if (entry.path().filename().string().rfind(".mutter-Xwaylandauth", 0) == 0)
                    xauthority_ = entry.path().string();
            }
        } else {
            x_display_ = first_line(read_text_or_empty(dir_ / "display"));
        }
        return !wayland_.empty() && !bus_.empty() && !x_display_.empty() &&
               (kind_ != CompositorKind::Mutter || !xauthority_.empty());
    }

    CompositorKind kind_;
    bool as_nobody_ = false;
    TempDir dir_;
    std::unique_ptr<ChildProcess> session_;
    std::vector<std::unique_ptr<ChildProcess>> clients_;
    std::string failure_;
    std::string wayland_, x_display_, xauthority_, bus_;
    mutable int commands_ = 0;
};

}  // namespace ruvo::testing
