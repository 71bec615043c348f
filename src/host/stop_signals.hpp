#pragma once
// SIGTERM, SIGHUP and SIGINT sent from outside end the program as closing its
// window does: the end runs (sound is cut off, the display handed back) and
// the process exits with 128 + the signal's number.

namespace jibester {

// Installs the handlers; the signals only raise a flag.
void watch_stop_signals();
// The signal that asked the program to stop, or 0.
int stop_signal();
// Throws PowerOff once a stop was asked for; front ends call it where they wait.
void check_stop_signal();
// Readable once a stop was asked for, so that a wait can include it; -1
// before watch_stop_signals.
int stop_signal_fd();

}  // namespace jibester
