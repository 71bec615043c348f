// jibester: parses the command line, picks a front end and runs the program.

#include <csignal>
#include <iostream>

#include "host/capture.hpp"
#include "host/front_ends.hpp"
#include "host/options.hpp"
#include "host/run.hpp"
#include "host/stop_signals.hpp"
#include "host/x_connection.hpp"

int main(int argc, char** argv) {
    using namespace jibester;
    const ParsedOptions parsed = parse_options(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.error.empty()) {
        std::cerr << "jibester: " << parsed.error << "\n" << usage_text();
        return 2;
    }
    const Options& options = parsed.options;
    if (options.help) {
        std::cout << usage_text();
        return 0;
    }
    if (options.version) {
        std::cout << "jibester " JIBESTER_VERSION "\n";
        return 0;
    }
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
    }
    // A reader that goes away must not kill the program midway; writes just fail.
    std::signal(SIGPIPE, SIG_IGN);
    watch_stop_signals();

    StdioStreams streams;
    std::string why;
    // A lost display ends the process where it is found; the transcript goes out first.
    const DisplayLossFinish send_transcript([&streams] { streams.flush(); });
    const std::unique_ptr<FrontEnd> front_end = choose_front_end(streams, options, why);
    if (!front_end) {
        std::cerr << "jibester: " << why << "\n";
        return 1;
    }
    const int status = run_program(*front_end, options, capture_folder.get());
    streams.flush();
    if (const int number = stop_signal()) {
        std::cerr << "jibester: stopped by signal " << number << "\n";
        return 128 + number;
    }
    return status;
}
