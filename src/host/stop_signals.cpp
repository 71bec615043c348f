#include "host/stop_signals.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "machine/host_link.hpp"

namespace jibester {

namespace {
// A signal handler can only reach process-wide state.
// Lock-free, so that the handler may set it and the forcing thread read it.
std::atomic<int> requested{0};
static_assert(std::atomic<int>::is_always_lock_free);
int stop_fd = -1;

extern "C" void note_stop(int number) {
    requested = number;
    if (stop_fd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(stop_fd, &one, sizeof one);
    }
}
// How long the orderly end may take after a stop signal, and then how long
// the forced finish may, before the process exits regardless: together
// within the second a stop is promised in.
constexpr auto kOrderlyEndGrace = std::chrono::milliseconds(600);
constexpr auto kForcedFinishGrace = std::chrono::milliseconds(350);
// How long an unhurried finish may hold the forced end back.
constexpr auto kUnhurriedFinishLimit = std::chrono::seconds(10);
std::atomic<int> unhurried_finishes{0};

struct ForcedEnd {
    std::mutex lock;
    std::vector<const std::function<void()>*> finishes;  // the one made last at the back
    // Read without the lock, which a finish stuck on the terminal may hold.
    std::atomic<bool> ended_in_order{false};
    std::atomic<bool> finished{false};
};

ForcedEnd& forced_end() {
    static ForcedEnd record;
    return record;
}

void tell_stop(int number) {
    // Standard error may be the stalled terminal: a line it has no room for is left out.
    pollfd room{STDERR_FILENO, POLLOUT, 0};
    if (::poll(&room, 1, 0) != 1 || !(room.revents & POLLOUT)) return;
    const std::string line = "jibester: stopped by signal " + std::to_string(number) + "\n";
    [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
}

// Runs the hooks and tells the stop, unless the orderly end came first.
void finish_forced_end() {
    ForcedEnd& record = forced_end();
    {
        const std::lock_guard<std::mutex> hold(record.lock);
        if (record.ended_in_order) return;
        // Told first: the finishes may meet the stalled terminal. Standard
        // error held back from the terminal carries it out when it is given back.
        tell_stop(requested);
        for (auto at = record.finishes.rbegin(); at != record.finishes.rend(); ++at) (**at)();
    }
    record.finished = true;
}

void* run_forced_finish(void*) {
    finish_forced_end();
    return nullptr;
}

// Small stacks of their own, so that they start under a tight memory limit too.
constexpr std::size_t kForcingStack = 64 * 1024;
constexpr std::size_t kFinishStack = 1024 * 1024;

// A detached thread that takes no signal, so that a write stuck on the
// program's thread is the one a signal interrupts. False when none can start.
bool start_thread(void* (*body)(void*), std::size_t stack_size) {
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stack_size);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attributes, body, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return started;
}

// The forcing thread: asleep until a stop, then it gives the orderly end its
// time and ends the process if that did not. An end that was orderly up to
// the exit status but is then held up (a window's teardown on a stopped X
// server) is ended too, without the finishes.
void force_a_stalled_end() {
    pollfd fd{stop_fd, POLLIN, 0};  // looked at, never read: the front ends poll it too
    while (::poll(&fd, 1, -1) <= 0) {
    }
    std::this_thread::sleep_for(kOrderlyEndGrace);
    const auto unhurried_until = std::chrono::steady_clock::now() + kUnhurriedFinishLimit;
    while (unhurried_finishes > 0 && !forced_end().ended_in_order &&
           std::chrono::steady_clock::now() < unhurried_until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The finish itself may meet the stalled terminal: it gets its time on a
    // thread of its own, and the exit does not wait for more.
    if (!forced_end().ended_in_order) start_thread(run_forced_finish, kFinishStack);
    const auto deadline = std::chrono::steady_clock::now() + kForcedFinishGrace;
    while (!forced_end().finished && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::_exit(128 + requested);
}

void* run_forcing(void*) {
    force_a_stalled_end();
    return nullptr;
}

}  // namespace

void watch_stop_signals() {
    if (stop_fd < 0) {
        stop_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        // Without the thread (no memory for one) a stop is only ever orderly.
        if (stop_fd >= 0) start_thread(run_forcing, kForcingStack);
    }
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

ForcedStopFinish::ForcedStopFinish(std::function<void()> finish) : finish_(std::move(finish)) {
    ForcedEnd& record = forced_end();
    const std::lock_guard<std::mutex> hold(record.lock);
    record.finishes.push_back(&finish_);
}

ForcedStopFinish::~ForcedStopFinish() {
    ForcedEnd& record = forced_end();
    const std::lock_guard<std::mutex> hold(record.lock);
    record.finishes.erase(std::find(record.finishes.begin(), record.finishes.end(), &finish_));
}

UnhurriedFinish::UnhurriedFinish() {
    ++unhurried_finishes;
}

UnhurriedFinish::~UnhurriedFinish() {
    --unhurried_finishes;
}

void stop_ended_in_order() {
    ForcedEnd& record = forced_end();
    const std::lock_guard<std::mutex> hold(record.lock);
    record.ended_in_order = true;
}

}  // namespace jibester
