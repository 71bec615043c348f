#pragma once
// A program on a pseudo-terminal of its own (80x25 unless told), with its
// output read back as bytes: for tests and benchmarks that need exact bytes
// and times rather than tmux's picture of the screen.

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace jibester::testing {

class PtyProgram {
public:
    using Clock = std::chrono::steady_clock;

    // `environment` holds NAME=value pairs set for the program on top of TERM.
    explicit PtyProgram(const std::vector<std::string>& argv, const char* term = "xterm-256color",
                        const std::vector<std::string>& environment = {}, int rows = 25,
                        int columns = 80, int cell_width = 0, int cell_height = 0) {
        winsize size{};
        size.ws_row = static_cast<unsigned short>(rows);
        size.ws_col = static_cast<unsigned short>(columns);
        size.ws_xpixel = static_cast<unsigned short>(columns * cell_width);
        size.ws_ypixel = static_cast<unsigned short>(rows * cell_height);
        pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            ::setenv("TERM", term, 1);
            ::setenv("LC_ALL", "C.UTF-8", 1);
            ::unsetenv("TMUX");
            ::unsetenv("STY");
            for (const std::string& pair : environment) ::putenv(const_cast<char*>(pair.c_str()));
            for (int number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) ::signal(number, SIG_DFL);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
    }
    ~PtyProgram() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            if (master_ >= 0) drain(std::chrono::milliseconds(200));
            // A program that has not ended on the signal (a sanitizer may hold
            // its handler back while it sleeps in poll) must not hold the test.
            if (!wait_for_end(std::chrono::seconds(5))) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
        }
        if (master_ >= 0) ::close(master_);
    }
    PtyProgram(const PtyProgram&) = delete;
    PtyProgram& operator=(const PtyProgram&) = delete;

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Reads until `text` has come since the last call, or the time is up.
    bool read_until(const std::string& text, std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            const std::size_t at = received_.find(text, searched_);
            if (at != std::string::npos) {
                searched_ = at + text.size();
                return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0 || !read_some(static_cast<int>(left.count()))) return false;
        }
    }
    void drain(std::chrono::milliseconds quiet) {
        while (read_some(static_cast<int>(quiet.count()))) {
        }
    }
    void send(const std::string& bytes) {
        [[maybe_unused]] const ssize_t sent = ::write(master_, bytes.data(), bytes.size());
    }
    std::size_t bytes() const { return received_.size(); }
    const std::string& received() const { return received_; }
    // Waits for the program to end (its side of the terminal closes); its exit status.
    int wait() {
        drain(std::chrono::milliseconds(10000));
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

    // Closes the terminal's far side, as a killed tmux pane or a closed
    // terminal window does.
    void hang_up() {
        ::close(master_);
        master_ = -1;
    }
    // The program's wait status once it has ended, or nothing after `limit`
    // (it is still running then).
    std::optional<int> wait_for_end(std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            if (master_ >= 0) read_some(10);
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
            if (Clock::now() >= deadline) return std::nullopt;
            if (master_ < 0) ::usleep(10000);
        }
    }

private:
    bool read_some(int timeout_ms) {
        pollfd fd{master_, POLLIN, 0};
        if (::poll(&fd, 1, timeout_ms) <= 0) return false;
        char buffer[65536];
        const ssize_t got = ::read(master_, buffer, sizeof buffer);
        if (got <= 0) return false;
        received_.append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    pid_t pid_ = -1;
    int master_ = -1;
    std::string received_;
    std::size_t searched_ = 0;
};

}  // namespace jibester::testing
