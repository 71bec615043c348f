/*
 * Serves the program's system calls for memory blocks and character input and output. Only blocks
 * in use are recorded, keyed by segment, so free space is found as the gaps between neighbours and
 * freed blocks need no merging. Character calls first ask the host whether the handle is the
 * console: if so they go to the keyboard or display, otherwise to the host's byte streams. A read
 * can wait, and the machine's clock may move meanwhile.
 */
#include "machine/dos.hpp"

#include "machine/machine.hpp"

namespace jibester {

namespace {
// Below this segment lie the system's own tables; the program loads above it.
constexpr std::uint32_t kFirstProgramSegment = 0x0100;
}  // namespace

Dos::Dos(Machine& machine, const DosStart& start)
    : machine_(machine),
      major_(start.major),
      minor_(start.minor),
      memory_paragraphs_(start.memory_paragraphs),
      break_checking_(start.break_checking) {
    // As on DOS, a program starts owning all the memory there is.
    program_segment_ = kFirstProgramSegment;
    if (memory_paragraphs_ > kFirstProgramSegment) {
        blocks_[program_segment_] = memory_paragraphs_ - kFirstProgramSegment;
    }
}

// Walks the blocks in segment order. With the default 0x9FC0 paragraphs the program's block fills
// everything and this gives 0; shrunk to 0x1000 it ends at 0x1100, leaving 0x8EC0.
std::uint32_t Dos::largest_free_block() const {
    std::uint32_t largest = 0, next_free = kFirstProgramSegment;
    for (auto [segment, size] : blocks_) {
        if (segment > next_free) largest = std::max(largest, segment - next_free);
        next_free = segment + size;
    }
    if (memory_paragraphs_ > next_free) largest = std::max(largest, memory_paragraphs_ - next_free);
    return largest;
}

std::optional<std::uint32_t> Dos::allocate(std::uint32_t paragraphs) {
    // first fit: the gaps between blocks, then the room after the last one
    std::uint32_t gap = kFirstProgramSegment;
    for (auto [segment, size] : blocks_) {
        if (segment - gap >= paragraphs) break;
        gap = segment + size;
    }
    // The loop stops either at a gap that fits or past the last block, so the limit is looked up
    // again from the gap's start.
    auto after = blocks_.lower_bound(gap);
    const std::uint32_t limit = after == blocks_.end() ? memory_paragraphs_ : after->first;
    if (limit < gap || limit - gap < paragraphs) return std::nullopt;
    blocks_[gap] = paragraphs;
    return gap;
}

std::uint32_t Dos::block_paragraphs(std::uint32_t segment) const {
    auto block = blocks_.find(segment);
    return block == blocks_.end() ? 0 : block->second;
}

bool Dos::release(std::uint32_t segment) {
    return blocks_.erase(segment) == 1;
}

// The block stays where it is, so it can grow only up to the next block or the end of memory. On
// failure its size is unchanged.
bool Dos::resize(std::uint32_t segment, std::uint32_t paragraphs) {
    auto block = blocks_.find(segment);
    if (block == blocks_.end()) return false;
    auto next = std::next(block);
    const std::uint32_t limit = next == blocks_.end() ? memory_paragraphs_ : next->first;
    if (segment + paragraphs > limit) return false;
    block->second = paragraphs;
    return true;
}

bool Dos::handle_is_console(int handle) const {
    if (handle == 0) return machine_.host.stdin_is_console();
    if (handle == 1) return machine_.host.stdout_is_console();
    return false;
}

void Dos::flush_keyboard() {
    machine_.keyboard.flush();
}

std::uint8_t Dos::read_char_without_echo() {
    // The end of redirected input reads as 1Ah, the DOS end-of-file character.
    if (!handle_is_console(0)) return read_stdin().value_or(0x1A);
    return key_char(machine_.read_key(false));
}

void Dos::direct_console_output(std::uint8_t ch) {
    if (!handle_is_console(1)) {
        write_stdout(ch);
        return;
    }
    if (machine_.video.teletype(ch)) machine_.host.ring_bell(machine_);
}

std::optional<std::uint8_t> Dos::read_stdin() {
    // Waiting through the machine keeps its clock and sound running, which a blocking read would
    // not. The end of input counts as ready, so it ends the wait too.
    if (!machine_.host.stdin_ready()) machine_.wait_for_stdin();
    return machine_.host.read_stdin();
}

void Dos::write_stdout(std::uint8_t ch) {
    const char byte = static_cast<char>(ch);
    write_stdout(std::string_view(&byte, 1));
}

void Dos::write_stdout(std::string_view bytes) {
    machine_.host.write_stdout(bytes);
}

}  // namespace jibester
