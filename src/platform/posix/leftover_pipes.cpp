/*
 * Hands descriptors from calling threads to one background thread that drains them. A caller makes
 * the descriptor non-blocking, queues it under a mutex and writes to an eventfd; the thread,
 * asleep in poll, wakes, moves the queue into its own list and reads whatever is ready. The same
 * eventfd carries the stop request, so destruction can end a poll that has no timeout.
 */
#include "platform/posix/leftover_pipes.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

namespace ruvo::platform {
namespace {

class LeftoverPipes {
  public:
    static LeftoverPipes& instance() {
        static LeftoverPipes pipes;
        return pipes;
    }

    // At program exit: the reading stops and what is still open is closed.
    ~LeftoverPipes() {
        // After the join no other thread reads pending_ or wake_, so both can be closed without
        // the lock.
        if (reader_.joinable()) {
            reader_.request_stop();
            reader_.join();
        }
        for (int fd : pending_) ::close(fd);
        if (wake_ >= 0) ::close(wake_);
    }
    LeftoverPipes(const LeftoverPipes&) = delete;
    LeftoverPipes& operator=(const LeftoverPipes&) = delete;

    void adopt(int fd) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        {
            std::lock_guard lock(mu_);
            // Checked under the lock so that two first callers cannot both start the thread.
            if (!start_locked()) {
                ::close(fd);
                return;
            }
            pending_.push_back(fd);
        }
        wake();
    }

  private:
    LeftoverPipes() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    // Whether the reading thread runs (starting it now if needed). Without it the pipes can
    // only be closed, as they were before there was one.
    bool start_locked() {
        if (reader_.joinable()) return true;
        if (wake_ < 0) return false;
        try {
            reader_ = std::jthread([this](std::stop_token stop) { loop(stop); });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    void wake() {
        std::uint64_t one = 1;
        // The counter is non-blocking: a write fails with EAGAIN only when it is full, and then a
        // wake-up is already waiting.
        [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
    }

    // Reads what `fd` holds now; false once it reached end of file (or failed) and was closed.
    static bool discard(int fd) {
        char buf[16384];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) continue;
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            ::close(fd);
            return false;
        }
    }

    void loop(std::stop_token stop) {
        // request_stop runs this callback, which ends the poll below; without it the thread could
        // sleep on and the join would hang.
        std::stop_callback on_stop(stop, [this] { wake(); });
        std::vector<int> fds;
        std::vector<pollfd> polled;
        while (!stop.stop_requested()) {
            {
                std::lock_guard lock(mu_);
                fds.insert(fds.end(), pending_.begin(), pending_.end());
                pending_.clear();
            }
            polled.assign(1, pollfd{wake_, POLLIN, 0});
            for (int fd : fds) polled.push_back(pollfd{fd, POLLIN, 0});
            if (::poll(polled.data(), polled.size(), -1) < 0) continue;  // EINTR
            if (polled[0].revents != 0) {
                std::uint64_t count = 0;
                // Reading resets the counter to zero; otherwise poll would return at once on every
                // round.
                [[maybe_unused]] auto n = ::read(wake_, &count, sizeof count);
            }
            std::vector<int> open;
            for (std::size_t i = 1; i < polled.size(); ++i) {
                // A closed write end shows as POLLHUP even though only POLLIN was asked for, so
                // end of file reaches discard too.
                if (polled[i].revents == 0 || discard(polled[i].fd)) open.push_back(polled[i].fd);
            }
            fds.swap(open);
        }
        for (int fd : fds) ::close(fd);
    }

    const int wake_;
    std::mutex mu_;
    std::vector<int> pending_;
    std::jthread reader_;
};

}  // namespace

void discard_until_closed(int fd) {
    if (fd >= 0) LeftoverPipes::instance().adopt(fd);
}

}  // namespace ruvo::platform
