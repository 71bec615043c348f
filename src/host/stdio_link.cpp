#include "host/stdio_link.hpp"

#include <unistd.h>

#include <cerrno>

namespace jibester {

StdioStreams::StdioStreams()
    : stdin_terminal_(isatty(STDIN_FILENO) == 1), stdout_terminal_(isatty(STDOUT_FILENO) == 1) {}

std::optional<std::uint8_t> StdioStreams::read_byte() {
    flush();  // a reader on the other end may be waiting for what came before
    unsigned char byte;
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
        if (got == 1) return byte;
        if (got < 0 && errno == EINTR) continue;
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
