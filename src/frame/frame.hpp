#pragma once
// Start-up, program end, run-time errors, the break key and the message table.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "frame/runtime.hpp"

namespace jibester {

using ByteString = std::string;  // bytes of code page 437

// The script's two halves, called in turn once the start-up is done.
struct Script {
    std::function<void(Runtime&)> title_sequence;
    std::function<void(Runtime&)> dialogue;
};

// Thrown by the operations that do not return; only start_program catches it.
struct ProgramStop {};

// Runs the start-up, the script and the end; returns the exit status.
int start_program(Runtime& rt, const Script& script);

[[noreturn]] void end_program(Runtime& rt);
[[noreturn]] void raise_error(Runtime& rt, std::uint16_t code);
[[noreturn]] void break_program(Runtime& rt);

// The text of a message number; numbers without one give "Unprintable error".
ByteString message_text(std::uint16_t number);
std::string_view message_view(std::uint16_t number);  // the same text, kept in the table

// Writes a frame message with the operating system's direct console output and
// keeps the screen's cursor below it.
void write_frame_message(Runtime& rt, std::string_view text);

// The place the next service call is made from, for reports.
inline void at_step(Runtime& rt, std::uint16_t half, std::uint16_t step) {
    rt.frame.place = {half, step};
}

// What start_program fills in the step lists; exposed so tests can run a part.
void frame_fill_slots(StepLists& steps);
void run_steps(Runtime& rt, const StepSlot& slot);

}  // namespace jibester
