#include "host/stdio_link.hpp"

#include <unistd.h>

#include <cerrno>

#include "host/stop_signals.hpp"

namespace jibester {

StdioStreams::StdioStreams()
    : stdin_terminal_(isatty(STDIN_FILENO) == 1), stdout_terminal_(isatty(STDOUT_FILENO) == 1) {}

std::optional<std::uint8_t> StdioStreams::read_byte() {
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
            return static_cast<std::uint8_t>(input_[0]);
        }
        if (got < 0 && errno == EINTR) {
            check_stop_signal();
            continue;
        }
        return std::nullopt;
    }
}

void StdioStreams::write(std::string_view bytes) {
    if (output_failed_) return;
    pending_.append(bytes);
    if (pending_.size() >= 4096) flush();
}

void StdioStreams::flush() {
    std::string_view rest = pending_;
    while (!rest.empty() && !output_failed_) {
        const ssize_t sent = ::write(STDOUT_FILENO, rest.data(), rest.size());
        if (sent > 0) {
            rest.remove_prefix(static_cast<std::size_t>(sent));
        } else if (sent < 0 && errno != EINTR) {
            output_failed_ = true;  // the reader has gone; the program runs on
        }
    }
    pending_.clear();
}

}  // namespace jibester
