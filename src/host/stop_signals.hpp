#pragma once
// SIGTERM, SIGHUP and SIGINT sent from outside end the program as closing its
// window does: the end runs (sound is cut off, the display handed back) and
// the process exits with 128 + the signal's number.
//
// An orderly end can be held up by a write that blocks (a terminal or an X
// server that takes nothing): if it has not ended the process soon after the
// signal, a thread of its own runs the ForcedStopFinish hooks (the captures,
// the terminal's modes) and exits with 128 + N, wherever the program's thread
// is stuck.

#include <functional>

namespace jibester {

// Installs the handlers and starts the thread that forces a stalled end; the
// signals only raise a flag. A signal that was
// ignored when the program started (under nohup, say) stays ignored.
void watch_stop_signals();
// Stops the program as the signal `number` would, for a cause that sends
// none: a terminal that hung up without a SIGHUP reaching us.
void request_stop(int number);
// The signal that asked the program to stop, or 0.
int stop_signal();
// Throws PowerOff once a stop was asked for; front ends call it where they wait.
void check_stop_signal();
// Readable once a stop was asked for, so that a wait can include it; -1
// before watch_stop_signals.
int stop_signal_fd();

}  // namespace jibester

namespace jibester {

// While one lives, a forced end runs `finish` on the forcing thread, the one
// made last first. `finish` must not wait for the program's thread.
class ForcedStopFinish {
public:
    explicit ForcedStopFinish(std::function<void()> finish);
    ~ForcedStopFinish();
    ForcedStopFinish(const ForcedStopFinish&) = delete;
    ForcedStopFinish& operator=(const ForcedStopFinish&) = delete;

private:
    std::function<void()> finish_;
};

// While one lives, the orderly end is doing work that takes a while but is
// not stuck (finishing a video's file): a stop is not forced until it is
// done, or a few seconds have passed.
class UnhurriedFinish {
public:
    UnhurriedFinish();
    ~UnhurriedFinish();
    UnhurriedFinish(const UnhurriedFinish&) = delete;
    UnhurriedFinish& operator=(const UnhurriedFinish&) = delete;
};

// The orderly end is over: from here a stop is not forced.
void stop_ended_in_order();

}  // namespace jibester
