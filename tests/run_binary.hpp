#pragma once
// Runs the real program with its standard streams on pipes.

#include <fcntl.h>
#include <pty.h>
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

// With `stdout_on_terminal`, standard output is a pseudo-terminal (so the
// program takes it for the console) and `out` is what reached it.
inline Finished run_binary(const std::vector<std::string>& arguments, const std::string& input = "",
                           bool stdout_on_terminal = false) {
    int in[2], out[2], err[2];
    if (::pipe(in) != 0 || ::pipe(err) != 0) return {};
    if (stdout_on_terminal ? ::openpty(&out[0], &out[1], nullptr, nullptr, nullptr) != 0
                           : ::pipe(out) != 0) {
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
        std::vector<char*> argv;
        std::string program = JIBESTER_BINARY;
        argv.push_back(program.data());
        std::vector<std::string> copies = arguments;
        for (auto& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    std::thread feeder([fd = in[1], input] {
        std::size_t sent = 0;
        while (sent < input.size()) {
            const ssize_t n = ::write(fd, input.data() + sent, input.size() - sent);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    Finished done;
    std::thread error_reader([&done, fd = err[0]] { done.err = read_all(fd); });
    done.out = read_all(out[0]);
    error_reader.join();
    feeder.join();
    int wait_status = 0;
    ::waitpid(child, &wait_status, 0);
    done.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    return done;
}

}  // namespace jibester::testing
