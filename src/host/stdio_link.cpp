#include "host/stdio_link.hpp"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/stop_signals.hpp"
#include "host/write_failures.hpp"

namespace jibester {

namespace {

// After a stop signal, a reader that takes nothing for this long gets nothing
// more: the end must come well within the second a stop is promised in.
constexpr int kStopWriteGraceMs = 300;

// Set once at start, before any thread: whether the program was started
// without a standard output (its number now holds /dev/null).
bool stdout_closed_at_start = false;

// Sleeps until `fd` is ready for `events` or a stop signal comes.
void wait_for(int fd, short events) {
    pollfd fds[2] = {{fd, events, 0}, {stop_signal_fd(), POLLIN, 0}};
    ::poll(fds, 2, -1);
}

}  // namespace

bool fill_closed_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (fd == STDOUT_FILENO) stdout_closed_at_start = true;
        // The lowest free number: this one, as those below it are open.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened < 0) {
            const std::string line =
                std::string("jibester: cannot open /dev/null: ") + std::strerror(errno) + "\n";
            [[maybe_unused]] const ssize_t ignored =
                ::write(STDERR_FILENO, line.data(), line.size());
            return false;
        }
        if (opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
    return true;
}

int write_fully(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        std::size_t size = bytes.size();
        if (stop_signal() != 0) {
            // Stopping: a reader that takes nothing must not hold the end up.
            // Once there is room, a pipe takes PIPE_BUF bytes without blocking.
            pollfd ready{fd, POLLOUT, 0};
            if (::poll(&ready, 1, kStopWriteGraceMs) <= 0) return kWriteAbandoned;
            size = std::min<std::size_t>(size, PIPE_BUF);
        }
        const ssize_t sent = ::write(fd, bytes.data(), size);
        if (sent > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            wait_for(fd, POLLOUT);  // non-blocking: sleep, never spin
        } else {
            return sent < 0 ? errno : EIO;
        }
    }
    return 0;
}

bool stdout_was_closed() {
    return stdout_closed_at_start;
}

StdioStreams::StdioStreams()
    : stdin_terminal_(isatty(STDIN_FILENO) == 1), stdout_terminal_(isatty(STDOUT_FILENO) == 1) {}

void StdioStreams::take_terminal_as_plain_stream() {
    termios modes{};
    struct stat in {
    }, out{};
    terminal_echoes_ = stdin_terminal_ && stdout_terminal_ &&
                       ::tcgetattr(STDIN_FILENO, &modes) == 0 && (modes.c_lflag & ECHO) &&
                       ::fstat(STDIN_FILENO, &in) == 0 && ::fstat(STDOUT_FILENO, &out) == 0 &&
                       in.st_rdev == out.st_rdev;
    stdin_terminal_ = stdout_terminal_ = false;
}

std::string_view StdioStreams::without_echoed(std::string_view bytes) {
    while (!bytes.empty() && !echoed_.empty()) {
        if (bytes.front() == echoed_.front()) {
            echoed_.erase(0, 1);
        } else if (!(bytes.front() == '\r' && echoed_.front() == '\n')) {
            echoed_.clear();  // not the typed line: written as it is
            break;
        }
        bytes.remove_prefix(1);  // a CR of the line end the terminal showed as LF
    }
    return bytes;
}

std::optional<std::uint8_t> StdioStreams::read_byte() {
    // Input that never blocks (/dev/zero, a huge line) must not outrun a stop;
    // the flag costs a load, so every byte looks.
    check_stop_signal();
    if (input_next_ < input_end_) return static_cast<std::uint8_t>(input_[input_next_++]);
    flush();  // a reader on the other end may be waiting for what came before
    // A terminal hands over what was typed; one byte at a time keeps the rest
    // in its own buffer, where the terminal's line editing still applies.
    const std::size_t want = stdin_terminal_ ? 1 : sizeof input_;
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, input_, want);
        if (got > 0) {
            input_next_ = 1;
            input_end_ = static_cast<std::size_t>(got);
            if (terminal_echoes_) echoed_.append(input_, input_end_);
            return static_cast<std::uint8_t>(input_[0]);
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Inherited non-blocking: nothing yet is not the end.
            wait_for(STDIN_FILENO, POLLIN);
            check_stop_signal();
            continue;
        }
        if (got < 0 && errno == EINTR) {
            check_stop_signal();
            continue;
        }
        return std::nullopt;
    }
}

bool StdioStreams::input_ready() {
    if (has_buffered_input()) return true;
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    if (::poll(&fd, 1, 0) != 0) return true;  // readable, ended, or poll itself failed
    flush();
    return false;
}

void StdioStreams::write(std::string_view bytes) {
    if (output_failed_) return;
    if (terminal_echoes_) bytes = without_echoed(bytes);
    if (stdout_closed_at_start) {
        // /dev/null would take it all: the text is lost, as a write to the
        // closed descriptor would have said.
        give_up_output(EBADF);
        return;
    }
    pending_.append(bytes);
    if (pending_.size() >= 4096) flush();
}

void StdioStreams::flush() {
    const int failure = write_fully(STDOUT_FILENO, pending_);
    if (failure > 0) give_up_output(failure);
    if (failure != 0) output_failed_ = true;
    pending_.clear();
}

void StdioStreams::give_up_output(int error_number) {
    output_failed_ = true;  // the program runs on; its output is lost from here
    // A reader that has gone is a normal end of a pipeline, not a fault.
    if (error_number != EPIPE) report_write_failure("standard output", std::strerror(error_number));
}

}  // namespace jibester
