#pragma once
// A PulseAudio server of the test's own with a null sink, and its monitor
// recorded: what a program plays through the server, as a listener hears it.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace jibester::testing {

inline bool pulseaudio_available() {
    return std::system("command -v pulseaudio >/dev/null && command -v parec >/dev/null") == 0;
}

class PulseServer {
public:
    // Starts the server with its socket and state in `dir`.
    explicit PulseServer(const std::filesystem::path& dir) : dir_(dir) {
        std::filesystem::create_directories(dir_);
        socket_ = (dir_ / "pulse.sock").string();
        server_ =
            spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                   "--use-pid-file=no", "-L", "module-null-sink sink_name=null rate=48000", "-L",
                   "module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1"},
                  "/dev/null");
    }
    ~PulseServer() {
        stop_recording();
        end(server_);
    }
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // Whether the server answers, waiting for it a while.
    bool ready() const {
        const std::string ask = "env -i PATH=/usr/bin:/bin HOME=" + dir_.string() +
                                " pactl --server=" + address() + " info >/dev/null 2>&1";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (server_ > 0 && std::filesystem::exists(socket_) && std::system(ask.c_str()) == 0) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    // For PULSE_SERVER.
    std::string address() const { return "unix:" + socket_; }

    // Records the sink's monitor into `file`: 48 kHz, mono, 16-bit samples, no header.
    void start_recording(const std::filesystem::path& file) {
        recorder_ = spawn({"parec", "--server=" + address(), "-d", "null.monitor", "--format=s16le",
                           "--rate=48000", "--channels=1", "--raw"},
                          file.string());
    }
    void stop_recording() {
        end(recorder_);
        recorder_ = -1;
    }

private:
    pid_t spawn(const std::vector<std::string>& arguments, const std::string& output) const {
        std::vector<std::string> copies = arguments;
        std::vector<char*> argv;
        for (std::string& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "HOME=" + dir_.string(),
                                                "XDG_RUNTIME_DIR=" + dir_.string()};
        std::vector<char*> envp;
        for (std::string& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, output.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        if (posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), envp.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&files);
        return pid;
    }
    static void end(pid_t pid) {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }

    std::filesystem::path dir_;
    std::string socket_;
    pid_t server_ = -1, recorder_ = -1;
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

}  // namespace jibester::testing
