#pragma once
// SIGTERM, SIGHUP and SIGINT sent from outside end the program as closing its
// window does: the end runs (sound is cut off, the display handed back) and
// the process exits with 128 + the signal's number.

namespace jibester {

// Installs the handlers; the signals only raise a flag. A signal that was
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
