#include "platform/posix/detached_spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace ruvo::platform {
namespace {

// What the processes between fork and exec tell the caller through the report pipe.
struct Report {
    char tag;   // 'F': the middle process could not fork, 'E': exec failed, 'X': the program exited
    int value;  // errno for 'F' and 'E', the wait status for 'X'
};

// Everything below runs in a forked copy of a threaded program: async-signal-safe calls only.

void report(int fd, char tag, int value) {
    const Report r{tag, value};
    while (::write(fd, &r, sizeof r) < 0 && errno == EINTR) {
    }
}

long long now_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

[[noreturn]] void become_program(const char* path, char* const* argv, const char* dir,
                                 int report_fd) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
        for (int fd = 0; fd < 3; ++fd) ::dup2(null_fd, fd);
        if (null_fd > 2) ::close(null_fd);
    }
    // Descriptors this program opened without close-on-exec (display connections, sockets)
    // are not the new program's business. Older kernels lack this; nothing else depends on it.
#ifdef SYS_close_range
    constexpr unsigned kCloseRangeCloexec = 1u << 2;  // CLOSE_RANGE_CLOEXEC
    ::syscall(SYS_close_range, 3u, ~0u, kCloseRangeCloexec);
#endif
    if (::chdir(dir) != 0 && ::chdir("/") != 0) {
        // Started wherever this program was: still better than not starting it.
    }
    ::execve(path, argv, environ);
    report(report_fd, 'E', errno);
    ::_exit(127);
}

[[noreturn]] void middle(const char* path, char* const* argv, const char* dir, int report_fd,
                         long long watch_ms) {
    ::setsid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        report(report_fd, 'F', errno);
        ::_exit(1);
    }
    if (pid == 0) become_program(path, argv, dir, report_fd);
    const long long until = now_ms() + watch_ms;
    while (watch_ms > 0) {
        int status = 0;
        const pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid) {
            report(report_fd, 'X', status);
            break;
        }
        if (w < 0 && errno != EINTR) break;
        const long long left = until - now_ms();
        if (left <= 0) break;
        ::poll(nullptr, 0, static_cast<int>(left < 20 ? left : 20));
    }
    ::_exit(0);
}

util::Error system_error(const std::string& what, int err) {
    return util::Error(what + ": " + std::strerror(err));
}

}  // namespace

util::Result<DetachedStart> start_detached(const std::filesystem::path& program,
                                           const std::vector<std::string>& argv,
                                           const std::filesystem::path& working_dir,
                                           std::chrono::milliseconds watch) {
    // Everything the forked processes use is prepared here: they may not allocate.
    std::vector<std::string> arg_store = argv;
    if (arg_store.empty()) arg_store.push_back(program.string());
    std::vector<char*> arg_ptrs;
    for (auto& a : arg_store) arg_ptrs.push_back(a.data());
    arg_ptrs.push_back(nullptr);
    const std::string path = program.string();
    const std::string dir = working_dir.string();

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return system_error("pipe", errno);
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int err = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        return system_error("fork", err);
    }
    if (pid == 0) {
        ::close(fds[0]);
        middle(path.c_str(), arg_ptrs.data(), dir.c_str(), fds[1], watch.count());
    }
    ::close(fds[1]);

    // End of file once the middle process has exited and the program has been replaced by
    // exec (the pipe is close-on-exec) or has exited.
    DetachedStart start;
    int exec_error = 0;
    int fork_error = 0;
    Report r{};
    std::size_t got = 0;
    for (;;) {
        const ssize_t n = ::read(fds[0], reinterpret_cast<char*>(&r) + got, sizeof r - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
        if (got < sizeof r) continue;
        got = 0;
        if (r.tag == 'E') exec_error = r.value;
        if (r.tag == 'F') fork_error = r.value;
        if (r.tag == 'X') {
            start.exited = true;
            start.exit_code = WIFEXITED(r.value) ? WEXITSTATUS(r.value) : -1;
        }
    }
    ::close(fds[0]);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (exec_error != 0) return util::Error(std::strerror(exec_error));
    if (fork_error != 0) return system_error("fork", fork_error);
    return start;
}

}  // namespace ruvo::platform
