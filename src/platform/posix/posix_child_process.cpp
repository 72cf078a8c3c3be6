#include "platform/posix/posix_child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/child_lines.hpp"
#include "platform/child_secrets.hpp"
#include "platform/posix/quiet_write.hpp"

extern char** environ;

namespace ruvo::platform {
namespace {

class PosixChild final : public ChildProcess {
  public:
    PosixChild(pid_t pid, int in_w, int out_r, int err_r, int wake_r, int wake_w,
               ChildHandlers handlers)
        : pid_(pid),
          in_w_(in_w),
          wake_r_(wake_r),
          wake_w_(wake_w),
          handlers_(std::move(handlers)),
          reader_([this, out_r, err_r, wake_r] { read_loop(out_r, err_r, wake_r); }) {}

    ~PosixChild() override {
        terminate();
        if (reader_.joinable()) reader_.join();
        ::close(wake_r_);
        ::close(wake_w_);
    }

    util::Result<void> write(std::string_view bytes) override {
        std::lock_guard lock(write_mu_);
        if (in_w_ < 0) return util::Error("the program's input is closed");
        const char* p = bytes.data();
        std::size_t left = bytes.size();
        while (left > 0) {
            ssize_t n = write_without_sigpipe(in_w_, p, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                const int err = errno;
                ::close(in_w_);
                in_w_ = -1;
                return util::Error(std::string("could not write to the program: ") +
                                   std::strerror(err));
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        return {};
    }

    void terminate() override {
        {
            std::lock_guard lock(write_mu_);
            if (in_w_ >= 0) ::close(in_w_);
            in_w_ = -1;
        }
        if (terminating_.exchange(true)) return;
        char one = 1;
        [[maybe_unused]] auto n = ::write(wake_w_, &one, 1);
    }

  private:
    void read_loop(int out_r, int err_r, int wake_r) {
        LineSplitter out{{}, &handlers_.out_line};
        LineSplitter err{{}, &handlers_.err_line};
        int fds_open[2] = {out_r, err_r};
        LineSplitter* splitters[2] = {&out, &err};
        using Clock = std::chrono::steady_clock;
        std::optional<Clock::time_point> kill_at;
        bool reaped = false;
        int status = 0;
        char buf[65536];
        for (;;) {
            if (!reaped) {
                pid_t w = ::waitpid(pid_, &status, WNOHANG);
                if (w == pid_) reaped = true;
            }
            if (reaped && fds_open[0] < 0 && fds_open[1] < 0) break;
            if (terminating_.load() && !kill_at) {
                ::kill(-pid_, SIGTERM);
                kill_at = Clock::now() + std::chrono::seconds(2);
            }
            if (kill_at && Clock::now() >= *kill_at) {
                ::kill(-pid_, SIGKILL);
                // Pipes held by a grandchild that ignored the group's signals are given up.
                for (int& fd : fds_open) {
                    if (fd >= 0) ::close(fd);
                    fd = -1;
                }
                if (!reaped) {
                    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
                    }
                    reaped = true;
                }
                break;
            }
            pollfd fds[3];
            int n = 0;
            int slot[2] = {-1, -1};
            for (int i = 0; i < 2; ++i) {
                if (fds_open[i] >= 0) {
                    slot[i] = n;
                    fds[n++] = {fds_open[i], POLLIN, 0};
                }
            }
            const int wake_slot = n;
            fds[n++] = {wake_r, POLLIN, 0};
            // The child's end is noticed by its pipes closing, or by polling waitpid when a
            // grandchild keeps them open.
            int r = ::poll(fds, static_cast<nfds_t>(n), 100);
            if (r < 0 && errno != EINTR) break;
            if (r <= 0) continue;
            if (fds[wake_slot].revents != 0) {
                char drain[16];
                [[maybe_unused]] auto d = ::read(wake_r, drain, sizeof drain);
            }
            for (int i = 0; i < 2; ++i) {
                if (slot[i] < 0 || fds[slot[i]].revents == 0) continue;
                ssize_t got = ::read(fds_open[i], buf, sizeof buf);
                if (got > 0) {
                    splitters[i]->feed(buf, static_cast<std::size_t>(got));
                } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                    splitters[i]->flush();
                    ::close(fds_open[i]);
                    fds_open[i] = -1;
                }
            }
            // Both streams closed: the program has ended (or is about to).
            if (fds_open[0] < 0 && fds_open[1] < 0 && !reaped) {
                while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
                }
                reaped = true;
            }
        }
        for (int fd : fds_open) {
            if (fd >= 0) ::close(fd);
        }
        {
            std::lock_guard lock(write_mu_);
            if (in_w_ >= 0) ::close(in_w_);
            in_w_ = -1;
        }
        if (handlers_.exited) handlers_.exited(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }

    pid_t pid_;
    std::mutex write_mu_;
    int in_w_;
    int wake_r_;
    int wake_w_;
    std::atomic<bool> terminating_{false};
    ChildHandlers handlers_;
    std::thread reader_;
};

std::vector<std::string> child_environment(const ChildSpec& spec) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        std::string name(entry.substr(0, eq));
        if (is_secret_variable(name)) continue;
        vars[name] = std::string(entry.substr(eq + 1));
    }
    for (const auto& [k, v] : spec.env) vars[k] = v;
    std::vector<std::string> out;
    out.reserve(vars.size());
    for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
    return out;
}

}  // namespace

util::Result<std::unique_ptr<ChildProcess>> start_posix_child(const std::filesystem::path& program,
                                                              const ChildSpec& spec,
                                                              ChildHandlers handlers) {
    int in_p[2], out_p[2], err_p[2], wake_p[2];
    if (::pipe2(in_p, O_CLOEXEC) != 0) return util::Error("pipe: " + std::string(strerror(errno)));
    if (::pipe2(out_p, O_CLOEXEC) != 0) {
        ::close(in_p[0]);
        ::close(in_p[1]);
        return util::Error("pipe: " + std::string(strerror(errno)));
    }
    if (::pipe2(err_p, O_CLOEXEC) != 0 || ::pipe2(wake_p, O_CLOEXEC | O_NONBLOCK) != 0) {
        for (int fd : {in_p[0], in_p[1], out_p[0], out_p[1]}) ::close(fd);
        return util::Error("pipe: " + std::string(strerror(errno)));
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_adddup2(&actions, in_p[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_p[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_p[1], 2);
    if (spec.working_dir) posix_spawn_file_actions_addchdir_np(&actions, spec.working_dir->c_str());
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2}) {
        sigaddset(&defaults, sig);
    }
    posix_spawnattr_setsigdefault(&attr, &defaults);

    std::vector<std::string> arg_store;
    arg_store.push_back(spec.program);
    for (const auto& a : spec.args) arg_store.push_back(a);
    std::vector<char*> argv;
    for (auto& a : arg_store) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_store = child_environment(spec);
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(in_p[0]);
    ::close(out_p[1]);
    ::close(err_p[1]);
    if (rc != 0) {
        for (int fd : {in_p[1], out_p[0], err_p[0], wake_p[0], wake_p[1]}) ::close(fd);
        return util::Error(program.string() + ": " + std::strerror(rc));
    }
    return std::unique_ptr<ChildProcess>(std::make_unique<PosixChild>(
        pid, in_p[1], out_p[0], err_p[0], wake_p[0], wake_p[1], std::move(handlers)));
}

}  // namespace ruvo::platform
