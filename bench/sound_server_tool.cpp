// The program's sound through a PulseAudio server of the tool's own, with the
// program pinned to one processor beside 4 busy loops pinned to the same one:
// for each front end, how many runs had a hole (silence or a step where the
// fast clock's capture has sound), and the latency the server reports.
//
//   sound_server_tool [RUNS [CAPTURE_RUNS [FRONT_END]]]   (default 20 and 10,
//   every front end, or those whose name begins with FRONT_END; needs
//   pulseaudio, parec, taskset, tmux and Xvfb)

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "machine/pacing.hpp"
#include "pulse_server.hpp"
#include "scratch_files.hpp"
#include "sound_server_runs.hpp"

namespace {

using namespace jibester;
using namespace jibester::testing;
namespace fs = std::filesystem;

// Processes spinning on `cpu` for as long as this lives.
class BusyLoops {
public:
    // Forks the loops one by one. A child stays in its endless loop and never gets back to the
    // caller's code, so only the parent collects process ids.
    BusyLoops(int count, int cpu) {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the tool
                cpu_set_t set;
                CPU_ZERO(&set);
                CPU_SET(cpu, &set);
                ::sched_setaffinity(0, sizeof set, &set);
                for (;;) __asm__ volatile("");  // spins, never optimised away
            }
            pids_.push_back(pid);
        }
    }
    // Killing alone would leave zombies, so each child is also waited for. When this returns the
    // processor is free of the loops.
    ~BusyLoops() {
        for (pid_t pid : pids_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // A copy would kill and wait for the same process ids a second time, when they might belong to
    // other processes.
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

private:
    std::vector<pid_t> pids_;
};

std::vector<std::int16_t> fast_capture(const fs::path& dir) {
    fs::create_directories(dir);
    // The program runs unpaced and without the busy loops, so its capture can serve as the
    // reference for every later run.
    run_binary({"--headless", "--fast", "--capture", dir.string()}, kFirstAnswer);
    // The samples start after the 44 bytes of the WAV header.
    return samples_of(read_all(dir / "speaker.wav"), 44);
}

// "Buffer Latency" and "Sink Latency" of the stream playing now, in microseconds.
std::string stream_latency(const fs::path& dir, const PulseServer& server) {
    const fs::path list = dir / "sink-inputs";
    std::string command;
    // The server's settings go in front of the command as shell assignments, so that pactl asks
    // this server and not the user's own.
    for (const std::string& e : server.client_env()) command += e + " ";
    command += "pactl list sink-inputs > " + list.string();
    // A failed command gives an empty text, which the caller takes as not measured yet, so a later
    // run tries again.
    if (std::system(command.c_str()) != 0) return "";
    std::ifstream in(list);
    std::string found;
    for (std::string line; std::getline(in, line);) {
        for (const char* name : {"Buffer Latency: ", "Sink Latency: "}) {
            const auto at = line.find(name);
            // Keeps the rest of the line from the name on and joins the finds with a comma, as in
            // "Buffer Latency: 20000 usec, Sink Latency: 5000 usec".
            if (at != std::string::npos) found += (found.empty() ? "" : ", ") + line.substr(at);
        }
    }
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
    const int capture_runs = argc > 2 ? std::atoi(argv[2]) : 10;
    const std::string only = argc > 3 ? argv[3] : "";
    const fs::path dir = fresh_dir("sound-server-tool");
    const std::vector<std::int16_t> fast = fast_capture(dir / "fast");
    PulseServer server;
    if (!server.running() || fast.empty()) {
        std::fprintf(stderr, "sound_server_tool: no pulseaudio server, or no fast capture\n");
        return 1;
    }
    server.point_children_here();
    // Processors are numbered from 0, so with 8 of them this is 7, the last.
    const int cpu = static_cast<int>(std::thread::hardware_concurrency()) - 1;
    const std::vector<std::string> pinned = {"taskset", "-c", std::to_string(cpu)};

    struct FrontEnd {
        std::string name;
        // Plays the program once with the extra arguments and returns what went wrong, or an empty
        // text on success.
        std::function<std::string(const std::vector<std::string>&)> play;
    };
    std::vector<FrontEnd> front_ends = {
        {"headless", [&](const auto& extra) { return play_headless(pinned, extra); }},
        {"terminal (tmux)", [&](const auto& extra) { return play_in_terminal(pinned, extra); }},
    };
    for (const WindowSize& size : kWindowSizes) {
        front_ends.push_back(
            {std::string("window ") + size.name,
             [&pinned, size](const auto& extra) { return play_in_window(size, pinned, extra); }});
    }

    std::string latency;
    std::printf("| front end | --capture | runs | runs with a hole | holes | failed runs |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const FrontEnd& front_end : front_ends) {
        // A search limited to position 0 tests the beginning of the name, so "window" selects
        // every window size.
        if (front_end.name.rfind(only, 0) != 0) continue;
        for (const bool capture : {false, true}) {
            const int count = capture ? capture_runs : runs;
            int holed = 0, holes = 0, failed = 0;
            std::string first;
            for (int i = 0; i < count; ++i) {
                const fs::path capture_dir = dir / "capture";
                // Each run starts without the files of the run before.
                fs::remove_all(capture_dir);
                std::vector<std::string> extra;
                if (capture) extra = {"--capture", capture_dir.string()};
                // Recording begins before the program starts, so the first sound is not missed.
                PulseServer::Recording recording(server);
                std::string wrong;
                {
                    // The loops live only in this block, so they are gone before the recording is
                    // stopped and compared.
                    const BusyLoops busy(4, cpu);
                    std::thread sampler([&] {
                        // Three seconds in, the stream should be open and playing, which it must
                        // be for the server to list it.
                        std::this_thread::sleep_for(std::chrono::seconds(3));
                        if (latency.empty()) latency = stream_latency(dir, server);
                    });
                    wrong = front_end.play(extra);
                    // The thread writes the shared latency text, so it must end before the next
                    // run starts another. A run therefore lasts at least three seconds.
                    sampler.join();
                }
                // Leaves time for the last sound to reach the recording.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                const PlayedSound played = compare_with_capture(fast, recording.stop());
                // Failures and holes are counted separately, so one run can add to both.
                if (!wrong.empty()) {
                    ++failed;
                    std::fprintf(stderr, "%s: %s\n", front_end.name.c_str(), wrong.c_str());
                }
                if (played.holes > 0) {
                    ++holed;
                    // Runs with 0, 2 and 3 holes give 2 holed runs and 5 holes.
                    holes += played.holes;
                    std::fprintf(stderr, "%s%s run %d: %s\n", front_end.name.c_str(),
                                 capture ? " --capture" : "", i + 1, played.first_hole.c_str());
                }
            }
            std::printf("| %s | %s | %d | %d | %d | %d |\n", front_end.name.c_str(),
                        capture ? "yes" : "no", count, holed, holes, failed);
            // Shows each row as soon as it is ready, even through a pipe, since a row can take
            // minutes.
            std::fflush(stdout);
        }
    }
    std::printf(
        "\nlead: %zu samples (%.0f ms); device buffer 1,024 frames; server, as pactl "
        "tells for the stream: %s\n",
        WallClockPacing::kLeadSamples,
        static_cast<double>(WallClockPacing::kLeadSamples) * 1000 / 48000, latency.c_str());
    fs::remove_all(dir);
    return 0;
}
