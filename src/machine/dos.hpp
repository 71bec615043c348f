#pragma once
// The operating-system calls the run-time uses: version, memory blocks,
// interrupt vectors, the console device, the standard handles, Ctrl-Break
// checking and the end of the process.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string_view>

namespace jibester {

class Machine;

using InterruptHandler = std::function<void()>;

struct DosStart {
    std::uint8_t major = 5, minor = 0;
    // Conventional memory in 16-byte paragraphs; the program is loaded into it all.
    std::uint32_t memory_paragraphs = 0x9FC0;
    bool break_checking = true;
};

class Dos {
public:
    Dos(Machine& machine, const DosStart& start);

    // 30h: major and minor version.
    std::uint16_t version() const { return static_cast<std::uint16_t>(major_ << 8 | minor_); }

    // 48h, 49h, 4Ah. Segments count in paragraphs from 0.
    std::optional<std::uint32_t> allocate(std::uint32_t paragraphs);
    bool release(std::uint32_t segment);
    bool resize(std::uint32_t segment, std::uint32_t paragraphs);
    std::uint32_t program_segment() const { return program_segment_; }
    std::uint32_t block_paragraphs(std::uint32_t segment) const;
    std::uint32_t largest_free_block() const;

    // 35h, 25h.
    InterruptHandler get_vector(std::uint8_t number) const { return vectors_[number]; }
    void set_vector(std::uint8_t number, InterruptHandler handler) {
        vectors_[number] = std::move(handler);
    }

    // 4400h: whether handle 0 or 1 is the console device.
    bool handle_is_console(int handle) const;

    // 3300h, 3301h.
    bool break_checking() const { return break_checking_; }
    void set_break_checking(bool on) { break_checking_ = on; }

    // 0Ch with 07h: empties the keyboard buffer; then one character without echo.
    void flush_keyboard();
    std::uint8_t read_char_without_echo();

    // 06h: a character to standard output; on the console it is written by the
    // display's teletype, and BEL rings the bell.
    void direct_console_output(std::uint8_t ch);

    // 3Fh on handle 0, one byte; nothing once input has ended.
    std::optional<std::uint8_t> read_stdin();
    // 40h on handle 1: one byte, or a run of them in one write.
    void write_stdout(std::uint8_t ch);
    void write_stdout(std::string_view bytes);

    // 4Ch.
    void terminate(std::uint8_t status) { exit_status_ = status; }
    std::optional<std::uint8_t> exit_status() const { return exit_status_; }

private:
    Machine& machine_;
    std::uint8_t major_, minor_;
    std::map<std::uint32_t, std::uint32_t> blocks_;  // segment -> paragraphs in use
    std::uint32_t memory_paragraphs_;
    std::uint32_t program_segment_ = 0;
    std::array<InterruptHandler, 256> vectors_{};
    bool break_checking_;
    std::optional<std::uint8_t> exit_status_;
};

}  // namespace jibester
