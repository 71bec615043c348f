#include "host/stop_signals.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>

#include "machine/host_link.hpp"

namespace jibester {

namespace {
// A signal handler can only reach process-wide state.
volatile std::sig_atomic_t requested = 0;
int stop_fd = -1;

extern "C" void note_stop(int number) {
    requested = number;
    if (stop_fd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(stop_fd, &one, sizeof one);
    }
}
}  // namespace

void watch_stop_signals() {
    if (stop_fd < 0) stop_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    struct sigaction action {};
    action.sa_handler = note_stop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked read returns, and the flag is seen
    for (int number : {SIGTERM, SIGHUP, SIGINT}) {
        struct sigaction found {};
        sigaction(number, nullptr, &found);
        if (!(found.sa_flags & SA_SIGINFO) && found.sa_handler == SIG_IGN) continue;
        sigaction(number, &action, nullptr);
    }
}

void request_stop(int number) {
    note_stop(number);
}

int stop_signal() {
    return requested;
}

int stop_signal_fd() {
    return stop_fd;
}

void check_stop_signal() {
    if (requested != 0) throw PowerOff{};
}

}  // namespace jibester
