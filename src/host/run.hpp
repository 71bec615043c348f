#pragma once
// One run of the program in a front end, with capture when it is asked for.

#include "host/capture.hpp"
#include "host/front_end.hpp"
#include "host/options.hpp"

namespace jibester {

// `capture_folder`, when given, receives the screens and the speaker's sound.
int run_program(FrontEnd& front_end, const Options& options, CaptureFolder* capture_folder);

}  // namespace jibester
