#include "platform/posix/posix_process_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/posix/leftover_pipes.hpp"
#include "platform/posix/posix_child_process.hpp"
#include "platform/posix/quiet_write.hpp"

extern char** environ;

namespace ruvo::platform {
namespace {

using Clock = std::chrono::steady_clock;

class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

util::Error system_error(const char* what, int err) {
    return util::Error(std::string(what) + ": " + std::strerror(err));
}

util::Error spawn_failed(util::Error reason) {
    return util::Error(util::ErrorKind::SpawnFailed, kSpawnFailed, std::move(reason));
}

bool is_executable_file(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// One output stream of the child: its read end and what has been kept so far.
struct Stream {
    Fd fd;
    std::string* sink = nullptr;
    std::size_t cap = 0;

    // A read end still open when the run ends belongs to a program left running in the
    // background; it is read on elsewhere so that program's writes keep succeeding.
    ~Stream() {
        if (fd.valid()) discard_until_closed(fd.release());
    }

    // Reads until the pipe is empty, at end of file, or `budget` bytes were read.
    // Closes the descriptor at end of file or on a read error.
    void drain(std::size_t budget = SIZE_MAX) {
        char buf[65536];
        while (fd.valid() && budget > 0) {
            ssize_t n = ::read(fd.get(), buf, std::min(sizeof buf, budget));
            if (n > 0) {
                budget -= static_cast<std::size_t>(n);
                if (sink->size() < cap) {
                    sink->append(buf, std::min(static_cast<std::size_t>(n), cap - sink->size()));
                }
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            fd.reset();
        }
    }

    // After the child is gone, only what already sits in the pipe is its output; a program
    // it left running may keep writing, so the read is bounded by the pipe's capacity.
    void drain_remaining() {
        if (!fd.valid()) return;
        int size = ::fcntl(fd.get(), F_GETPIPE_SZ);
        drain(size > 0 ? static_cast<std::size_t>(size) : std::size_t{1} << 20);
    }
};

// The child's stdin when the spec hands it a text: written as the pipe takes it, then closed
// so the child sees end of file. A child that stops reading early just gets the rest dropped.
struct Feed {
    Fd fd;
    const std::string* text = nullptr;
    std::size_t done = 0;

    void write_some() {
        while (fd.valid()) {
            if (done == text->size()) {
                fd.reset();
                return;
            }
            ssize_t n = write_without_sigpipe(fd.get(), text->data() + done, text->size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            fd.reset();
        }
    }
};

// Through syscall(): not every C library declares a usable wrapper. -1 where the kernel lacks it.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

int exit_code_of(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Kills the child's whole process group and reaps the child. The child is not reaped before
// this point, so its process group id cannot have been reused.
int kill_group_and_reap(pid_t pid) {
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

int poll_timeout_ms(Clock::time_point deadline, bool have_pidfd) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    left = std::clamp<long long>(left, 0, INT_MAX);
    // Without a pidfd the child's exit is noticed by polling waitpid.
    if (!have_pidfd) left = std::min<long long>(left, 20);
    return static_cast<int>(left);
}

class SpawnSetup {
  public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
};

}  // namespace

std::optional<std::filesystem::path> PosixProcessRunner::find_program(const std::string& name) {
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string::npos) {
        if (is_executable_file(name)) return std::filesystem::path(name);
        return std::nullopt;
    }
    const char* env = std::getenv("PATH");
    std::string path = env != nullptr ? env : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        // An empty entry means the working directory.
        std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
        if (is_executable_file(candidate)) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

util::Result<ProcessOutput> PosixProcessRunner::run(const ProcessSpec& spec, std::stop_token stop) {
    ProcessOutput result;
    if (stop.stop_requested()) {
        result.stopped = true;
        return result;
    }
    auto program = find_program(spec.program);
    if (!program) return spawn_failed(util::Error(spec.program + ": not found"));

    // Close-on-exec everywhere, so that processes spawned by other threads never inherit a
    // write end (which would keep our reads from ever seeing end of file).
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return spawn_failed(system_error("pipe", errno));
    Fd out_r(out_pipe[0]), out_w(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return spawn_failed(system_error("pipe", errno));
    Fd err_r(err_pipe[0]), err_w(err_pipe[1]);
    Fd in_r, in_w;
    if (spec.stdin_text) {
        int in_pipe[2];
        if (::pipe2(in_pipe, O_CLOEXEC) != 0) return spawn_failed(system_error("pipe", errno));
        in_r = Fd(in_pipe[0]);
        in_w = Fd(in_pipe[1]);
    }
    Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.valid()) return spawn_failed(system_error("eventfd", errno));

    SpawnSetup setup;
    if (in_r.valid()) {
        posix_spawn_file_actions_adddup2(&setup.actions, in_r.get(), 0);
    } else {
        posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&setup.actions, out_w.get(), 1);
    posix_spawn_file_actions_adddup2(&setup.actions, err_w.get(), 2);
    if (spec.working_dir) {
        posix_spawn_file_actions_addchdir_np(&setup.actions, spec.working_dir->c_str());
    }
    // A group of its own, so the time limit reaches everything the child started; no blocked
    // or ignored signals inherited from this program (which blocks SIGINT/SIGTERM and
    // ignores SIGPIPE).
    posix_spawnattr_setflags(
        &setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&setup.attr, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2}) {
        sigaddset(&defaults, sig);
    }
    posix_spawnattr_setsigdefault(&setup.attr, &defaults);

    std::vector<std::string> arg_store;
    arg_store.reserve(spec.args.size() + 1);
    arg_store.push_back(spec.program);
    for (const auto& a : spec.args) arg_store.push_back(a);
    std::vector<char*> argv;
    for (auto& a : arg_store) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc =
        ::posix_spawn(&pid, program->c_str(), &setup.actions, &setup.attr, argv.data(), environ);
    if (rc != 0) return spawn_failed(system_error(program->c_str(), rc));
    out_w.reset();
    err_w.reset();
    in_r.reset();
    Feed feed{std::move(in_w), spec.stdin_text ? &*spec.stdin_text : nullptr};
    if (feed.fd.valid()) {
        ::fcntl(feed.fd.get(), F_SETFL, ::fcntl(feed.fd.get(), F_GETFL) | O_NONBLOCK);
    }

    Stream streams[2] = {{std::move(out_r), &result.out, spec.max_output_bytes},
                         {std::move(err_r), &result.err, spec.max_output_bytes}};
    for (auto& s : streams) ::fcntl(s.fd.get(), F_SETFL, ::fcntl(s.fd.get(), F_GETFL) | O_NONBLOCK);
    Fd pidfd(open_pidfd(pid));

    auto finish_killed = [&] {
        kill_group_and_reap(pid);
        for (auto& s : streams) s.drain_remaining();
        result.exit_code = -1;
    };

    std::stop_callback on_stop(stop, [fd = wake.get()] {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
    });

    const auto deadline = Clock::now() + spec.timeout;
    int status = 0;
    for (;;) {
        if (stop.stop_requested()) {
            finish_killed();
            result.stopped = true;
            return result;
        }
        if (Clock::now() >= deadline) {
            finish_killed();
            result.timed_out = true;
            return result;
        }
        pollfd fds[5];
        int n = 0;
        int stream_slot[2] = {-1, -1};
        for (int i = 0; i < 2; ++i) {
            if (streams[i].fd.valid()) {
                stream_slot[i] = n;
                fds[n++] = {streams[i].fd.get(), POLLIN, 0};
            }
        }
        int feed_slot = -1;
        if (feed.fd.valid()) {
            feed_slot = n;
            fds[n++] = {feed.fd.get(), POLLOUT, 0};
        }
        int pid_slot = -1;
        if (pidfd.valid()) {
            pid_slot = n;
            fds[n++] = {pidfd.get(), POLLIN, 0};
        }
        fds[n++] = {wake.get(), POLLIN, 0};

        int r = ::poll(fds, static_cast<nfds_t>(n), poll_timeout_ms(deadline, pidfd.valid()));
        if (r < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            finish_killed();
            return util::Error(kWaitFailed, system_error("poll", err));
        }
        for (int i = 0; i < 2; ++i) {
            if (stream_slot[i] >= 0 && fds[stream_slot[i]].revents != 0) streams[i].drain();
        }
        if (feed_slot >= 0 && fds[feed_slot].revents != 0) feed.write_some();
        bool maybe_exited = pid_slot < 0 || fds[pid_slot].revents != 0;
        if (!maybe_exited) continue;
        pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        if (w < 0 && errno != EINTR) {
            int err = errno;
            finish_killed();
            return util::Error(kWaitFailed, system_error("waitpid", err));
        }
    }

    for (auto& s : streams) s.drain_remaining();
    result.exit_code = exit_code_of(status);
    return result;
}

util::Result<std::unique_ptr<ChildProcess>> PosixProcessRunner::start_child(
    const ChildSpec& spec, ChildHandlers handlers) {
    auto program = find_program(spec.program);
    if (!program) return spawn_failed(util::Error(spec.program + ": not found"));
    auto child = start_posix_child(*program, spec, std::move(handlers));
    if (!child) return spawn_failed(child.error());
    return child;
}

}  // namespace ruvo::platform
