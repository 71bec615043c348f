#pragma once
// Xlib ends the process with exit(1) from inside whichever call finds the
// connection to the X server broken, and going on after it is not safe: SDL's
// wait would spin on the dead connection, and its wake-up call would meet the
// break again on a second one. So the end stays inside Xlib's handler, but it
// is ours: the run's captures are finished, the loss is told on standard
// error, and the status is 1.

#include "host/display_loss.hpp"

namespace jibester {

// Installs the handler for a broken X connection, from the thread that uses
// SDL's video. Harmless without X.
void guard_x_connection();

}  // namespace jibester
