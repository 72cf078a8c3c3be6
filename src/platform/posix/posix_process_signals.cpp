#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <ctime>

#include "platform/process_signals.hpp"

namespace ruvo::platform {
namespace {

// The request to show: not SIGUSR1, which the web view's script engine takes to pause its
// threads for garbage collection.
constexpr int kShowSignal = SIGUSR2;

volatile sig_atomic_t g_caught_signal = 0;

void remember_signal(int sig) {
    g_caught_signal = sig;
}

sigset_t held_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, kShowSignal);
    return set;
}

}  // namespace

void hold_process_requests() {
    const sigset_t set = held_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A closed pipe (a page or a peer going away) must not end the program.
    signal(SIGPIPE, SIG_IGN);
    // Threads that libraries start while loading (before this runs) keep the signals unblocked;
    // a handler instead of the default action keeps such a delivery from killing the program.
    struct sigaction sa {};
    sa.sa_handler = remember_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(kShowSignal, &sa, nullptr);
}

void watch_process_requests(std::stop_token stop, const std::function<void()>& on_show,
                            const std::function<void(const std::string& how)>& on_end) {
    const sigset_t set = held_signals();
    const timespec poll{0, 100'000'000};
    while (!stop.stop_requested()) {
        int sig = sigtimedwait(&set, nullptr, &poll);
        // A library thread started before our mask was set may take the signal instead; the
        // handler then leaves it here.
        if (sig <= 0) sig = g_caught_signal;
        if (sig == kShowSignal) {
            g_caught_signal = 0;
            on_show();
            continue;
        }
        if (sig == SIGINT || sig == SIGTERM) {
            on_end(sig == SIGINT ? "SIGINT" : "SIGTERM");
            return;
        }
    }
}

bool ask_to_show(ProcessId holder) {
    return holder > 0 && ::kill(static_cast<pid_t>(holder), kShowSignal) == 0;
}

bool ask_to_end(ProcessId holder) {
    return holder > 0 && ::kill(static_cast<pid_t>(holder), SIGTERM) == 0;
}

bool stdout_is_terminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

}  // namespace ruvo::platform
