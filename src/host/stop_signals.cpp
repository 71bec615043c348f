#include "host/stop_signals.hpp"

#include <csignal>

#include "machine/host_link.hpp"

namespace jibester {

namespace {
// A signal handler can only reach process-wide state.
volatile std::sig_atomic_t requested = 0;

extern "C" void note_stop(int number) {
    requested = number;
}
}  // namespace

void watch_stop_signals() {
    struct sigaction action {};
    action.sa_handler = note_stop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked read returns, and the flag is seen
    for (int number : {SIGTERM, SIGHUP, SIGINT}) sigaction(number, &action, nullptr);
}

int stop_signal() {
    return requested;
}

void check_stop_signal() {
    if (requested != 0) throw PowerOff{};
}

}  // namespace jibester
