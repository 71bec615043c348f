#include "host/window/x_connection.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

// Last, for the macros it defines.
#include <X11/Xlib.h>

namespace jibester {

namespace {

std::atomic<std::thread::id> run_thread{};
std::atomic<bool> ending{false};

int on_broken_connection(Display* display) {
    const bool on_run_thread = std::this_thread::get_id() == run_thread.load();
    if (!on_run_thread) {
        // Only the run's thread may touch the run, and it meets the break on
        // its own connection at its next wait; give it the time to.
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    if (ending.exchange(true)) {
        for (;;) ::pause();  // another thread is ending the process
    }
    std::fprintf(stderr, "jibester: the connection to the display %s was lost\n",
                 DisplayString(display));
    const DisplayLossFinish* finish = DisplayLossFinish::innermost();
    if (on_run_thread && finish) finish->run();
    std::fflush(nullptr);
    ::_exit(1);
}

}  // namespace

void guard_x_connection() {
    run_thread.store(std::this_thread::get_id());  // SDL's video is used on this thread alone
    XSetIOErrorHandler(on_broken_connection);
}

}  // namespace jibester
