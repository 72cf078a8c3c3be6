#pragma once
// A real Wayland compositor run headless for one test (sway, kwin, mutter or weston, each with
// XWayland), started by the Wayland tests' one harness (tests/wayland/with_compositor.sh), and
// the programs the test starts on it. When the tests run as root, the session runs as the
// unprivileged user "nobody" (--as-user); so does everything started on it, which then reaches
// it as a user would. The harness ends all of it when the object goes.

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
#include <string>
#include <thread>
#include <vector>

#include "ruvo_process.hpp"
#include "test_support.hpp"

namespace ruvo::testing {

enum class CompositorKind { Sway, Kwin, Mutter, Weston };

class Compositor {
  public:
    static constexpr int kWidth = 1280;
    static constexpr int kHeight = 800;

    // `options` go to the harness before the compositor's name (e.g. {"--scale", "2"}).
    explicit Compositor(CompositorKind kind, std::vector<std::string> options = {}) {
        as_nobody_ = ::geteuid() == 0;
        own(dir_.path());
        std::vector<std::string> args = {"--as-user", "--no-seat"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(name(kind));
        // Holds the session until the test is done with it: hands the session's environment
        // over, then waits for the word to end.
        args.insert(args.end(), {"/bin/sh", "-c",
                                 "env -0 > \"$0/env.part\" && mv \"$0/env.part\" \"$0/env\" && "
                                 "while [ ! -e \"$0/stop\" ]; do sleep 0.1; done",
                                 dir_.path().string()});
        harness_ = std::make_unique<ChildProcess>(
            RUVO_WITH_COMPOSITOR, args,
            std::map<std::string, std::string>{{"PATH", "/usr/local/bin:/usr/bin:/bin"},
                                               {"LANG", "C.UTF-8"}},
            dir_.path());
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (std::chrono::steady_clock::now() < end) {
            if (read_env()) return;
            if (auto rc = harness_->wait(std::chrono::milliseconds(100))) {
                skipped_ = *rc == 77;
                failure_ = "the compositor did not come up (harness exit " + std::to_string(*rc) +
                           "):\n" + harness_->err();
                return;
            }
        }
        failure_ = "the compositor did not come up within 90 s:\n" + harness_->err();
    }

    ~Compositor() {
        clients_.clear();
        write_text(dir_ / "stop", "");
        if (!harness_->wait(std::chrono::seconds(20)))
            (void)harness_->stop(SIGTERM, std::chrono::seconds(10));
    }

    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

    // Empty when the compositor answers with its X server beside it; else why not.
    const std::string& failure() const { return failure_; }
    // When it could not start because a part is missing on this machine.
    bool skipped() const { return skipped_; }
    std::string log() const {
        const auto it = env_.find("RUVO_TEST_COMPOSITOR_LOG");
        return it == env_.end() ? std::string() : read_text_or_empty(it->second);
    }

    // What a program started on this compositor sees.
    const std::map<std::string, std::string>& env() const { return env_; }

    // A folder the compositor's user owns, inside this test's folder.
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
    static std::string name(CompositorKind kind) {
        switch (kind) {
            case CompositorKind::Sway:
                return "sway";
            case CompositorKind::Kwin:
                return "kwin";
            case CompositorKind::Mutter:
                return "mutter";
            case CompositorKind::Weston:
                return "weston";
        }
        return "";
    }

    // The session's environment as the harness gave it to the holder.
    bool read_env() {
        const std::string text = read_text_or_empty(dir_ / "env");
        if (text.empty()) return false;
        std::size_t at = 0;
        while (at < text.size()) {
            const auto end = text.find('\0', at);
            const std::string entry = text.substr(at, end - at);
            const auto eq = entry.find('=');
            if (eq != std::string::npos) env_[entry.substr(0, eq)] = entry.substr(eq + 1);
            if (end == std::string::npos) break;
            at = end + 1;
        }
        return true;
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

    static std::string read_text_or_empty(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    bool as_nobody_ = false;
    TempDir dir_;
    std::unique_ptr<ChildProcess> harness_;
    std::vector<std::unique_ptr<ChildProcess>> clients_;
    std::map<std::string, std::string> env_;
    std::string failure_;
    bool skipped_ = false;
    mutable int commands_ = 0;
};

}  // namespace ruvo::testing
