#pragma once
// A PulseAudio server of the test's own: its own runtime folder and socket, no
// configuration of the system's, one null sink at the speaker's format. The
// sink's monitor is recorded with parec, and the recording is compared with a
// capture's speaker.wav. At 48 kHz, mono, 16 bits and full volume the server
// passes the samples through untouched, so they can be compared exactly.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "scratch_files.hpp"

namespace jibester::testing {

// Starts `argv` with its output going to `log` (or nowhere) and the given
// environment added; returns its pid, or -1.
inline pid_t start_process(std::vector<std::string> argv, const std::vector<std::string>& env,
                           const std::string& out_file = "") {
    // Made before the fork: another thread may hold the allocator's lock then.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> copies = env;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        const int out =
            out_file.empty() ? null : ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(null, 0);
        ::dup2(out, 1);
        ::dup2(null, 2);
        for (auto& e : copies) ::putenv(e.data());
        for (int number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) ::signal(number, SIG_DFL);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

inline void stop_process(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

// Little-endian 16-bit samples, from a raw recording or past a WAV's header.
inline std::vector<std::int16_t> samples_of(const std::string& bytes, std::size_t skip = 0) {
    std::vector<std::int16_t> samples(bytes.size() > skip ? (bytes.size() - skip) / 2 : 0);
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data() + skip, samples.size() * 2);
    return samples;
}

inline bool pulseaudio_available() {
    return std::system("command -v pulseaudio >/dev/null && command -v parec >/dev/null") == 0;
}

class PulseServer {
public:
    static constexpr const char* kSink = "jibester_test";

    // Starts the server with its socket and state in `dir`, which it removes at the end.
    explicit PulseServer(const std::filesystem::path& dir = fresh_dir("pulse")) : dir_(dir) {
        std::filesystem::create_directories(dir_);
        ::chmod(dir_.c_str(), 0700);
        std::ofstream(dir_ / "client.conf") << "autospawn = no\n";
        const std::string socket = (dir_ / "native").string();
        pid_ = start_process(
            {"pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=-1",
             "--realtime=no", "--high-priority=no", "--log-target=stderr",
             "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket,
             std::string("--load=module-null-sink rate=48000 channels=1 format=s16le sink_name=") +
                 kSink},
            own_folders());
        // The server is up once its socket answers.
        for (int i = 0; i < 200 && pid_ > 0; ++i) {
            if (std::filesystem::exists(socket) && ask({"pactl", "info"})) {
                up_ = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    ~PulseServer() {
        stop_recording();
        stop_process(pid_);
        std::filesystem::remove_all(dir_);
    }
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    bool running() const { return up_; }
    bool ready() const { return up_; }
    // For PULSE_SERVER.
    std::string address() const { return "unix:" + (dir_ / "native").string(); }

    // What a program needs in its environment to play here, through SDL.
    std::vector<std::string> client_env() const {
        return {"PULSE_SERVER=unix:" + (dir_ / "native").string(),
                "PULSE_CLIENTCONFIG=" + (dir_ / "client.conf").string(),
                "SDL_AUDIODRIVER=pulseaudio"};
    }
    // Points this process's children at the server.
    void point_children_here() const {
        for (const std::string& e : client_env()) {
            const auto eq = e.find('=');
            ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
    }

    // Streams playing on the server now.
    int playing_streams() const {
        const std::string list = (dir_ / "sink-inputs").string();
        if (!ask({"pactl", "list", "short", "sink-inputs"}, list)) return -1;
        std::ifstream in(list);
        int lines = 0;
        for (std::string line; std::getline(in, line);) lines += !line.empty();
        return lines;
    }

    // The sink's monitor, recorded from construction to stop().
    class Recording {
    public:
        explicit Recording(const PulseServer& server) : file_(server.dir_ / "recording.raw") {
            std::vector<std::string> env = server.client_env();
            pid_ =
                start_process({"parec", "--raw", "--format=s16le", "--rate=48000", "--channels=1",
                               "--latency-msec=20", std::string("--device=") + kSink + ".monitor"},
                              env, file_.string());
            // parec has connected once the sink reports a source output.
            for (int i = 0; i < 200; ++i) {
                if (server.ask({"pactl", "list", "short", "source-outputs"},
                               (server.dir_ / "outputs").string()) &&
                    std::filesystem::file_size(server.dir_ / "outputs") > 0) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
        }
        ~Recording() { stop(); }
        Recording(const Recording&) = delete;
        Recording& operator=(const Recording&) = delete;

        std::vector<std::int16_t> stop() {
            if (pid_ > 0) {
                stop_process(pid_);
                pid_ = -1;
            }
            return samples_of(read_all(file_));
        }

    private:
        std::filesystem::path file_;
        pid_t pid_ = -1;
    };

    // Records the sink's monitor into `file` until stop_recording(): 48 kHz,
    // mono, 16-bit samples, no header.
    void start_recording(const std::filesystem::path& file) {
        recorder_ = start_process({"parec", "--raw", "--format=s16le", "--rate=48000",
                                   "--channels=1", std::string("--device=") + kSink + ".monitor"},
                                  client_env(), file.string());
    }
    void stop_recording() {
        stop_process(recorder_);
        recorder_ = -1;
    }

private:
    // Runs a client of this server to its end; true when it succeeded.
    bool ask(std::vector<std::string> argv, const std::string& out_file = "") const {
        const pid_t pid = start_process(std::move(argv), client_env_and_folders(), out_file);
        int status = 0;
        return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    }
    std::vector<std::string> own_folders() const {
        const std::string d = dir_.string();
        return {"HOME=" + d, "XDG_RUNTIME_DIR=" + d, "PULSE_RUNTIME_PATH=" + d,
                "PULSE_STATE_PATH=" + d, "PULSE_CONFIG_PATH=" + d};
    }
    std::vector<std::string> client_env_and_folders() const {
        std::vector<std::string> env = own_folders();
        for (const std::string& e : client_env()) env.push_back(e);
        return env;
    }

    std::filesystem::path dir_;
    pid_t pid_ = -1, recorder_ = -1;
    bool up_ = false;
};

// The loudest sample of each 10 ms of 48 kHz 16-bit mono samples.
inline std::vector<int> peaks_per_10ms(const std::string& samples) {
    std::vector<int> peaks;
    constexpr std::size_t kBlock = 480;
    for (std::size_t at = 0; at + 2 * kBlock <= samples.size(); at += 2 * kBlock) {
        int peak = 0;
        for (std::size_t i = at; i < at + 2 * kBlock; i += 2) {
            const auto value =
                static_cast<std::int16_t>(static_cast<std::uint8_t>(samples[i]) |
                                          (static_cast<std::uint8_t>(samples[i + 1]) << 8));
            peak = std::max(peak, std::abs(int(value)));
        }
        peaks.push_back(peak);
    }
    return peaks;
}

// How a recording matches a capture. The capture's sound falls into stretches
// parted by long silences (the device may close and open again between them);
// each stretch must be found whole in the recording at one offset. A hole is a
// place where the recording stops matching (silence or a step where the capture
// has sound); matching resumes where the capture's next samples turn up.
struct PlayedSound {
    int holes = 0;
    std::size_t stretches = 0;
    std::vector<long> offsets;  // recording less capture, per stretch, in samples
    std::string first_hole;     // where, for a failure message
};

inline PlayedSound compare_with_capture(const std::vector<std::int16_t>& capture,
                                        const std::vector<std::int16_t>& recording) {
    constexpr std::size_t kGap = 24000;  // half a second of zeros parts two stretches
    constexpr std::size_t kKey = 480;    // samples searched for to find a place
    PlayedSound result;
    const auto find = [&](std::size_t at, std::size_t from) -> std::optional<std::size_t> {
        const std::size_t n = std::min(kKey, capture.size() - at);
        for (std::size_t r = from; r + n <= recording.size(); ++r) {
            const void* hit = ::memmem(recording.data() + r, (recording.size() - r) * 2,
                                       capture.data() + at, n * 2);
            if (!hit) return std::nullopt;
            const auto byte =
                static_cast<const char*>(hit) - reinterpret_cast<const char*>(recording.data());
            if (byte % 2 == 0) return static_cast<std::size_t>(byte / 2);
            r = static_cast<std::size_t>(byte / 2);
        }
        return std::nullopt;
    };
    const auto hole = [&](std::size_t at, const char* what) {
        if (result.holes++ == 0) {
            result.first_hole =
                std::string(what) + " at " + std::to_string(static_cast<double>(at) / 48000) + " s";
        }
    };
    std::size_t from = 0;  // in the recording
    std::size_t at = 0;    // in the capture
    while (true) {
        while (at < capture.size() && capture[at] == 0) ++at;
        if (at >= capture.size()) break;
        std::size_t end = at, zeros = 0;  // the stretch is [at, end)
        for (std::size_t i = at; i < capture.size() && zeros < kGap; ++i) {
            zeros = capture[i] == 0 ? zeros + 1 : 0;
            if (capture[i] != 0) end = i + 1;
        }
        ++result.stretches;
        std::optional<std::size_t> place = find(at, from);
        if (!place) {
            hole(at, "sound missing");
            at = end;
            continue;
        }
        result.offsets.push_back(static_cast<long>(*place) - static_cast<long>(at));
        while (at < end) {
            std::size_t r = *place;
            while (at < end && r < recording.size() && capture[at] == recording[r]) ++at, ++r;
            if (at >= end) {
                from = r;
                break;
            }
            hole(at, r >= recording.size() ? "recording ends" : "hole");
            // Matching goes on from the next sample, wherever it turns up: after
            // the silence of a hole, or right after a wrong sample.
            ++at;
            place = at < end ? find(at, r) : std::nullopt;
            if (!place) {
                at = end;
                break;
            }
            from = *place;
        }
    }
    return result;
}

}  // namespace jibester::testing
