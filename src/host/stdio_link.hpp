#pragma once
// The process's real standard input and output, as every front end shares them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace jibester {

// Puts /dev/null on any of descriptors 0 to 2 that the program was started
// without, so that no file opened later takes a standard stream's number.
// Call it before anything else is opened; false, said on standard error,
// when /dev/null cannot be opened.
bool fill_closed_standard_streams();
// Whether standard output was one of those: its text has nowhere to go, and
// the first write to it is told as a failure.
bool stdout_was_closed();

// Writes the whole of `bytes` to `fd`, sleeping in poll while a non-blocking
// one is full. After a stop signal a reader that takes nothing for a short
// while gets nothing more. 0 when all went, kWriteAbandoned when it was
// given up so, or the errno of the write that failed.
constexpr int kWriteAbandoned = -1;
int write_fully(int fd, std::string_view bytes);

class StdioStreams {
public:
    StdioStreams();
    ~StdioStreams() { flush(); }

    bool stdin_is_terminal() const { return stdin_terminal_; }
    // A terminal that cannot place its cursor is taken as a plain stream, as
    // redirected input and output are. Where it echoes what is typed
    // itself, the program's own copy of the typed line is left out.
    void take_terminal_as_plain_stream();
    bool stdout_is_terminal() const { return stdout_terminal_; }
    // Blocks for one byte; nothing at the end of input or on a read error.
    // A stop signal ends the wait, and is looked at for every byte, however
    // fast the input comes.
    std::optional<std::uint8_t> read_byte();
    // Whether read_byte has a byte without reading.
    bool has_buffered_input() const { return input_next_ < input_end_; }
    // Whether read_byte would return at once (a byte, the end or an error).
    // When it would wait, what was written so far is sent first: a reader on
    // the other end may be waiting for it before it answers.
    bool input_ready();
    // Output is gathered and sent in blocks. A failed write is reported once
    // and the rest of the output is dropped; a reader that went away (a
    // closed pipe) loses it quietly.
    void write(std::string_view bytes);
    void flush();
    bool output_failed() const { return output_failed_; }

private:
    void give_up_output(int error_number);
    // What of `bytes` the terminal has not already shown as typed.
    std::string_view without_echoed(std::string_view bytes);

    bool stdin_terminal_;
    bool stdout_terminal_;
    bool output_failed_ = false;
    bool terminal_echoes_ = false;
    std::string echoed_;  // typed bytes the terminal showed, not yet written again
    std::string pending_;
    // Input is taken from the pipe or file in blocks and handed out a byte at a time.
    char input_[4096];
    std::size_t input_next_ = 0, input_end_ = 0;
};

}  // namespace jibester
