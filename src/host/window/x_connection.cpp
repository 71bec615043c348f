#include "host/window/x_connection.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

// Last, for the macros it defines.
#include <X11/Xlib.h>

namespace jibester {

namespace {

std::atomic<std::thread::id> run_thread{};
std::atomic<bool> ending{false};

int on_broken_connection(Display* display) {
    const bool on_run_thread = std::this_thread::get_id() == run_thread.load();
    if (!on_run_thread) {
        // Only the run's thread may touch the run, and it meets the break on
        // its own connection at its next wait; give it the time to.
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    if (ending.exchange(true)) {
        for (;;) ::pause();  // another thread is ending the process
    }
    std::fprintf(stderr, "jibester: the connection to the display %s was lost\n",
                 DisplayString(display));
    const DisplayLossFinish* finish = DisplayLossFinish::innermost();
    if (on_run_thread && finish) finish->run();
    std::fflush(nullptr);
    ::_exit(1);
}

using ProbeClock = std::chrono::steady_clock;

int milliseconds_left(ProbeClock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ProbeClock::now());
    return std::max(0, static_cast<int>(left.count()));
}

// Connects `fd` (non-blocking) to `address`: true once connected, false when
// refused; `timed_out` when neither came by the deadline.
bool connect_by(int fd, const sockaddr* address, socklen_t size, ProbeClock::time_point deadline,
                bool& timed_out) {
    if (::connect(fd, address, size) == 0) return true;
    if (errno != EINPROGRESS && errno != EAGAIN) return false;
    pollfd ready{fd, POLLOUT, 0};
    if (::poll(&ready, 1, milliseconds_left(deadline)) <= 0) {
        timed_out = true;
        return false;
    }
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

// A connected socket to the server `display` names, or -1 (with `timed_out`
// when connecting itself stalled).
int connect_to_display(const std::string& display, ProbeClock::time_point deadline,
                       bool& timed_out) {
    const std::size_t colon = display.rfind(':');
    if (colon == std::string::npos) return -1;
    const std::string host = display.substr(0, colon);
    const int number = std::atoi(display.c_str() + colon + 1);
    if (host.empty() || host == "unix") {
        // The abstract name first, as Xlib tries it, then the socket file.
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
        for (bool abstract : {true, false}) {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path + (abstract ? 1 : 0), path.data(), path.size());
            const auto size =
                static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) return -1;
            if (connect_by(fd, reinterpret_cast<const sockaddr*>(&address), size, deadline,
                           timed_out)) {
                return fd;
            }
            ::close(fd);
            if (timed_out) return -1;
        }
        return -1;
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(6000 + number).c_str(), &hints, &found) != 0) {
        return -1;
    }
    int connected = -1;
    for (addrinfo* at = found; at && connected < 0 && !timed_out; at = at->ai_next) {
        const int fd = ::socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                at->ai_protocol);
        if (fd < 0) continue;
        if (connect_by(fd, at->ai_addr, at->ai_addrlen, deadline, timed_out)) {
            connected = fd;
        } else {
            ::close(fd);
        }
    }
    ::freeaddrinfo(found);
    return connected;
}

}  // namespace

bool x_display_stalls(const std::string& display, int timeout_ms) {
    const auto deadline = ProbeClock::now() + std::chrono::milliseconds(timeout_ms);
    bool timed_out = false;
    const int fd = connect_to_display(display, deadline, timed_out);
    if (fd < 0) return timed_out;
    // The opening of the X protocol (little-endian, version 11.0, no
    // authorisation): any server that runs answers it, if only to refuse.
    const unsigned char opening[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    bool answered = false;
    if (::send(fd, opening, sizeof opening, MSG_NOSIGNAL) == sizeof opening) {
        pollfd ready{fd, POLLIN, 0};
        answered = ::poll(&ready, 1, milliseconds_left(deadline)) > 0;
    } else {
        answered = true;  // it went away: Xlib tells that itself
    }
    ::close(fd);
    return !answered;
}

void guard_x_connection() {
    run_thread.store(std::this_thread::get_id());  // SDL's video is used on this thread alone
    XSetIOErrorHandler(on_broken_connection);
}

}  // namespace jibester
