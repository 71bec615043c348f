#pragma once
// The run-time frame's record, its error codes and its step lists.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "machine/dos.hpp"

namespace jibester {

struct Runtime;

namespace error {
constexpr std::uint16_t kIllegalFunctionCall = 5;
constexpr std::uint16_t kOverflow = 6;
constexpr std::uint16_t kOutOfMemory = 7;
constexpr std::uint16_t kDivisionByZero = 11;
constexpr std::uint16_t kTypeMismatch = 13;
constexpr std::uint16_t kDeviceIoError = 57;
constexpr std::uint16_t kInputPastEnd = 62;
constexpr std::uint16_t kBreak = 0x800D;
constexpr std::uint16_t kOutOfStackSpace = 0x9007;
constexpr std::uint16_t kFirstStartupFailure = 0x9800;
constexpr std::uint16_t kRequiresDos210 = 0x9800;
constexpr std::uint16_t kStartupOutOfMemory = 0x9802;
}  // namespace error

namespace message {
constexpr std::uint16_t kRedoFromStart = 0x8000;
constexpr std::uint16_t kHitAnyKey = 0x8007;
constexpr std::uint16_t kIn = 0x8008;
constexpr std::uint16_t kOf = 0x8009;
constexpr std::uint16_t kLine = 0x800A;
constexpr std::uint16_t kModule = 0x800B;
constexpr std::uint16_t kAtAddress = 0x800C;
constexpr std::uint16_t kBreakText = 0x800D;
constexpr std::uint16_t kNoLineNumberIn = 0x9400;
constexpr std::uint16_t kStackOverflow = 0x9A00;         // R6000
constexpr std::uint16_t kFloatingPointMissing = 0x9A02;  // R6002
constexpr std::uint16_t kIntegerDivide = 0x9A03;         // R6003
constexpr std::uint16_t kRunTimeError = 0x9AFF;
constexpr std::uint16_t kUnprintable = 0x10FF;
}  // namespace message

// Where the script is: its half (1 title, 2 dialogue; 0 before the script) and
// the number of the step whose service call is under way. Reports show it as
// the location HHHH:SSSS.
struct ScriptPlace {
    std::uint16_t half = 0;
    std::uint16_t step = 0;
    auto operator<=>(const ScriptPlace&) const = default;
};

using Step = std::function<void(Runtime&)>;

// Each slot may hold steps of more than one service; they run in the order
// the services filled them. A slot holds its few steps in place, so that
// filling the lists takes no memory of its own at every start.
class StepSlot {
public:
    static constexpr std::size_t kCapacity = 4;

    void push_back(Step step) {
        if (count_ == kCapacity) throw std::length_error("a step slot holds at most 4 steps");
        steps_[count_++] = std::move(step);
    }
    void pop_back() { steps_[--count_] = nullptr; }
    const Step* begin() const { return steps_.data(); }
    const Step* end() const { return steps_.data() + count_; }

private:
    std::array<Step, kCapacity> steps_{};
    std::size_t count_ = 0;
};

template <std::size_t N>
using StepList = std::array<StepSlot, N>;

struct StepLists {
    StepList<7> startup;
    StepList<10> reset;
    StepList<3> end;
    StepList<3> error;
};

struct FrameState {
    std::uint16_t error_code = 0;
    bool stdin_redirected = false;
    bool stdout_redirected = false;
    bool saved_break_checking = false;
    // Set by line input while it converts typed fields: an error goes there
    // instead of to the report. The handler does not return.
    std::function<void(std::uint16_t code)> input_error_trap;
    std::string_view module_name = "JIBSTER7";
    // Places of the script mapped to line numbers; this script has none.
    std::optional<std::map<ScriptPlace, std::uint16_t>> line_table;

    ScriptPlace place;
    bool enhanced_keyboard = false;
    std::uint32_t string_space_bytes = 0;
    bool ending = false;
    bool key_pause_took_key = false;

    // Vectors found at start, given back at the end.
    InterruptHandler original_divide_handler;
    bool divide_handler_installed = false;
    std::array<InterruptHandler, 3> saved_trap_vectors;  // 00h, 04h, 24h
    InterruptHandler saved_timer_vector;                 // 08h
    InterruptHandler saved_keyboard_vector;              // 09h
};

}  // namespace jibester
