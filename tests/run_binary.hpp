#pragma once
// Runs the real program with its standard streams on pipes.

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace jibester::testing {

struct Finished {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

inline std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return text;
}

// The program running, with the parent's ends of its three streams.
struct Child {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;
};

// With `stdout_on_terminal`, standard output is a pseudo-terminal (so the
// program takes it for the console); with `close_stdin`, the program starts
// with its standard input closed. A `prefix` (a command and its arguments, such
// as taskset's) starts the program under it. `binary` is the program to start.
inline Child spawn(const std::vector<std::string>& arguments, bool stdout_on_terminal = false,
                   bool close_stdin = false, const std::vector<std::string>& prefix = {},
                   const std::string& binary = JIBESTER_BINARY) {
    // Close-on-exec, so that programs started side by side from other threads
    // hold no end of each other's pipes (their input would never end).
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
    if (stdout_on_terminal ? ::openpty(&out[0], &out[1], nullptr, nullptr, nullptr) != 0
                           : ::pipe2(out, O_CLOEXEC) != 0) {
        return {};
    }
    if (stdout_on_terminal) {
        ::fcntl(out[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(out[1], F_SETFD, FD_CLOEXEC);
    }
    // Everything the child needs is made before the fork: another thread may
    // hold the allocator's lock at that moment, and the child would wait for ever.
    std::vector<std::string> copies = prefix;
    copies.push_back(binary);
    copies.insert(copies.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
        if (close_stdin) ::close(0);
        // Whatever the test was started under, the program starts with the
        // signals as a user's shell leaves them.
        for (int number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) ::signal(number, SIG_DFL);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    return {pid, in[1], out[0], err[0]};
}

// The exit status, or 128 + the signal that ended it.
inline int wait_for(const Child& child) {
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs the program to its end with `input` on its standard input; `out` is
// what reached its standard output.
inline Finished run_binary(const std::vector<std::string>& arguments, const std::string& input = "",
                           bool stdout_on_terminal = false,
                           const std::string& binary = JIBESTER_BINARY) {
    const Child child = spawn(arguments, stdout_on_terminal, false, {}, binary);
    if (child.pid < 0) return {};
    std::thread feeder([fd = child.in, input] {
        std::size_t sent = 0;
        while (sent < input.size()) {
            const ssize_t n = ::write(fd, input.data() + sent, input.size() - sent);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    Finished done;
    std::thread error_reader([&done, fd = child.err] { done.err = read_all(fd); });
    done.out = read_all(child.out);
    error_reader.join();
    feeder.join();
    done.status = wait_for(child);
    return done;
}

}  // namespace jibester::testing
