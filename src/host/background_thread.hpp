#pragma once
// Threads that do the front ends' heavy work (drawing frames, chafa's
// pictures, encoding capture screens) beside the program's thread give way to
// it: that thread and the sound device's must run the moment they wake, or
// the sound runs dry.
//
// A lower nice value is not enough: a thread of any weight runs a whole time
// slice once picked, and the threads chafa starts for each picture are picked
// one after another, so on a processor shared with other work the program's
// thread waited up to 40 ms behind them. An idle-class thread runs only when
// nothing else wants the processor and gives it up at once to any thread that
// wakes, and the threads it starts (chafa's among them) inherit its class.

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace jibester {

inline void give_way_to_the_program() {
    const sched_param idle{};
    if (::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &idle) != 0) {
        // Where the idle class is refused, a nice value of its own (per thread
        // on Linux) still gives the thread a small share.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
    }
}

}  // namespace jibester
