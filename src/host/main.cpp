// jibester: parses the command line, picks a front end and runs the program.

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>

#include "host/capture/capture.hpp"
#include "host/capture/video_capture.hpp"
#include "host/front_ends.hpp"
#include "host/options.hpp"
#include "host/run.hpp"
#include "host/stdio_link.hpp"
#include "host/stop_signals.hpp"

namespace {

// The help and the version: a full disk or a closed pipe must not pass for success.
int print_text_out(const std::string& text) {
    if (jibester::stdout_was_closed()) {
        std::cerr << "jibester: standard output: " << std::strerror(EBADF) << "\n";
        return 1;
    }
    std::cout << text << std::flush;
    if (std::cout || errno == EPIPE) return 0;  // a reader that has seen enough is no failure
    std::cerr << "jibester: standard output: " << std::strerror(errno) << "\n";
    return 1;
}

void tell_earlier_files_removed(const jibester::CaptureFolder& folder) {
    const int count = folder.earlier_files_removed();
    if (count == 0) return;
    std::cerr << "jibester: " << folder.path().string() << ": replaced " << count
              << (count == 1 ? " file" : " files") << " of an earlier run\n";
}

int run_main(int argc, char** argv) {
    using namespace jibester;
    const ParsedOptions parsed = parse_options(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.error.empty()) {
        std::cerr << "jibester: " << parsed.error << "\n"
                  << "Try 'jibester --help' for more information.\n";
        return 2;
    }
    const Options& options = parsed.options;
    if (options.help || options.version)
        return print_text_out(options.help ? usage_text() : version_text());
    // Held, and locked against other runs, until the end.
    std::unique_ptr<CaptureFolder> capture_folder;
    if (options.capture_dir) {
        std::string problem;
        capture_folder = CaptureFolder::open(*options.capture_dir, problem);
        if (!capture_folder) {
            std::cerr << "jibester: cannot capture into " << *options.capture_dir << ": " << problem
                      << "\n";
            return 1;
        }
        tell_earlier_files_removed(*capture_folder);
    }
    // PulseAudio (and PipeWire's stand-in for it) gets a buffer of 40 ms unless
    // the environment names one: the 16 ms it gives for the device's 1,024
    // frames runs dry whenever SDL's audio thread waits a little for a
    // processor. Set before any thread starts.
    ::setenv("PULSE_LATENCY_MSEC", "40", 0);
    watch_stop_signals();

    StdioStreams streams;
    std::string why;
    const std::unique_ptr<FrontEnd> front_end = choose_front_end(streams, options, why);
    if (!front_end) {
        std::cerr << "jibester: " << why << "\n";
        return 1;
    }
    // Started before the program, so that a file that cannot be made stops it.
    VideoRecorder video(!options.fast);
    if (options.video_file) {
        std::string problem;
        if (!video.start(*options.video_file, problem)) {
            std::cerr << "jibester: cannot record " << *options.video_file << ": " << problem
                      << "\n";
            return 1;
        }
    }
    const int status = run_program(*front_end, options, capture_folder.get(), video);
    streams.flush();
    return process_exit_status(status);
}

}  // namespace

int main(int argc, char** argv) {
    if (!jibester::fill_closed_standard_streams()) return 1;
    // A reader that goes away must not kill the program midway, nor a file-size
    // limit: the writes fail (EPIPE, EFBIG) and are told as any failed write.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    try {
        return run_main(argc, argv);
    } catch (const std::bad_alloc&) {
        // The run has finished its captures as far as it could; the
        // transcript went out as the streams unwound.
        const char line[] = "jibester: out of memory\n";
        [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, line, sizeof line - 1);
        return 1;
    }
}
