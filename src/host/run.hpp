#pragma once
// One run of the program in a front end, with capture when it is asked for.

#include "host/capture/capture.hpp"
#include "host/capture/video_capture.hpp"
#include "host/front_end.hpp"
#include "host/options.hpp"

namespace jibester {

// `capture_folder`, when given, receives the screens and the speaker's sound;
// `video` gets the run's frames and sound while it records (from the start
// with --video, or on request in the window), and is stopped at the end.
int run_program(FrontEnd& front_end, const Options& options, CaptureFolder* capture_folder,
                VideoRecorder& video);

// What the process exits with once the run is over and its output flushed:
// 128 + the signal that stopped it (told on standard error), 1 when output
// was lost to a failed write, and the program's own status otherwise.
int process_exit_status(int program_status);

}  // namespace jibester
