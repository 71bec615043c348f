#pragma once
// Threads that do the front ends' heavy work (drawing frames, chafa's
// pictures, encoding capture screens) beside the program's thread give way to
// it: that thread must keep the sound fed, and a processor shared with other
// work would otherwise be split evenly between them. They still get a small
// share, so the run's end, which waits for their work, comes however busy
// the processor is; the idle class would give them next to nothing there.

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace jibester {

inline void give_way_to_the_program() {
    // On Linux each thread has a nice value of its own.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
}

}  // namespace jibester
