/*
 * Carries a program from memory layout through start-up and script to its exit status.
 * start_program sizes the memory, fills the step lists, runs the start-up and reset steps, then
 * the script. A normal end, an error, a break and a low-level fault all leave by throwing a Stop,
 * which start_program catches to run the end steps and pick the status. The end steps put back
 * what start-up saved in rt.frame, so the order of the slots matters.
 */
#include "frame/frame.hpp"

#include <cfenv>
#include <cstdio>

#include "screen/display.hpp"
#include "sound/tone.hpp"

namespace jibester {

namespace {

// How the program's memory is laid out: code, then one data area of at most
// 64 KB holding the static data, the stack and the string space.
constexpr std::uint32_t kCodeParagraphs = 0x0400;
constexpr std::uint32_t kStaticDataBytes = 0x2000;
constexpr std::uint32_t kStackBytes = 0x0800;
constexpr std::uint32_t kMaxDataAreaBytes = 0x10000;

// Must match FrameState::saved_trap_vectors in order and count, since one index walks both.
constexpr std::array<std::uint8_t, 3> kTrapVectors = {0x00, 0x04, 0x24};

// How a stop ends the process.
struct StopKind {
    int exit_status = 0;
    // With the defaults, stop({}) means status 0 with the end list run.
    bool run_end_list = true;
};

// run_end_sequence catches this by its base type; start_program needs the full type to read kind.
struct Stop : ProgramStop {
    StopKind kind;
};

[[noreturn]] void stop(StopKind kind) {
    throw Stop{{}, kind};
}

[[noreturn]] void low_level_fault(Runtime& rt, std::uint16_t fault) {
    write_frame_message(rt, message_text(message::kRunTimeError) + message_text(fault));
    // A stack that does not fit leaves nothing safe to run.
    stop({255, fault != message::kStackOverflow});
}

std::string hex4(std::uint16_t value) {
    char text[5];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

// The report's location, written a piece at a time as it is put together.
void write_location(Runtime& rt, std::uint16_t code) {
    const FrameState& f = rt.frame;
    // Without a line table, error 11 at half 1, step 5 reads "Division by zero in module JIBSTER7
    // at address 0001:0005".
    if (code < 0x9400) {
        write_frame_message(rt, message_view(message::kIn));
        if (f.line_table) {
            auto line = f.line_table->find(f.place);
            if (line != f.line_table->end()) {
                write_frame_message(rt, message_view(message::kLine));
                write_frame_message(rt, std::to_string(line->second));
                write_frame_message(rt, message_view(message::kOf));
            } else {
                write_frame_message(rt, message_view(message::kNoLineNumberIn));
            }
        }
    }
    write_frame_message(rt, message_view(message::kModule));
    write_frame_message(rt, f.module_name);
    write_frame_message(rt, message_view(message::kAtAddress));
    write_frame_message(rt, hex4(f.place.half) + ":" + hex4(f.place.step));
}

void lay_out_memory(Runtime& rt) {
    Dos& dos = rt.machine.dos;
    const std::uint32_t block = dos.block_paragraphs(dos.program_segment());
    // Sizes are in paragraphs of 16 bytes, and a block no larger than the code gives 0 instead of
    // wrapping round. A block of 0x1000 paragraphs leaves 0xC000 bytes of data area, of which
    // 0x9800 become string space; one of 0x9000 is capped at 64 KB and shrunk to 0x1400
    // paragraphs.
    const std::uint32_t room = block > kCodeParagraphs ? (block - kCodeParagraphs) * 16 : 0;
    const std::uint32_t data_area = std::min(room, kMaxDataAreaBytes);
    if (data_area < kStaticDataBytes + kStackBytes) low_level_fault(rt, message::kStackOverflow);
    rt.frame.string_space_bytes = data_area - kStaticDataBytes - kStackBytes;
    dos.resize(dos.program_segment(), kCodeParagraphs + data_area / 16);
}

void busy_pause() {
    // A counted pause, as long as the machine is slow; volatile keeps it a real loop.
    volatile int outer = 0;
    while (outer < 200) {
        volatile int inner = 0;
        while (inner < 1000) inner = inner + 1;
        outer = outer + 1;
    }
}

void key_pause(Runtime& rt) {
    write_frame_message(rt, "\r\n" + message_text(message::kHitAnyKey));
    busy_pause();
    Dos& dos = rt.machine.dos;
    // Flushed after the pause, so that keys typed before or during it do not answer the prompt.
    dos.flush_keyboard();
    try {
        dos.read_char_without_echo();
        rt.frame.key_pause_took_key = true;
    } catch (const PowerOff&) {
        // the person closed the program instead of pressing a key
    }
    write_frame_message(rt, "\r\n");
}

void check_version_and_take_over(Runtime& rt) {
    Dos& dos = rt.machine.dos;
    FrameState& f = rt.frame;
    // The high byte is the major version, so 0x020A is 2.10. This comes before any vector is taken
    // because raise_error skips the end list for this code.
    if (dos.version() < 0x020A) raise_error(rt, error::kRequiresDos210);
    for (std::size_t i = 0; i < kTrapVectors.size(); ++i) {
        // Vector 00h already holds start_program's low-level divide handler, so that is what gets
        // saved here, not the original.
        f.saved_trap_vectors[i] = dos.get_vector(kTrapVectors[i]);
    }
    f.saved_timer_vector = dos.get_vector(0x08);
    f.saved_keyboard_vector = dos.get_vector(0x09);
    dos.set_vector(0x00, [&rt] { raise_error(rt, error::kDivisionByZero); });
    dos.set_vector(0x04, [&rt] { raise_error(rt, error::kOverflow); });
    dos.set_vector(0x24, [&rt] { raise_error(rt, error::kDeviceIoError); });
    const std::uint8_t model = rt.machine.model_byte;
    f.enhanced_keyboard =
        (model <= 0xFC || model == 0xFE) && (rt.machine.keyboard_flags_96 & 0x10) != 0;
}

void survey_console(Runtime& rt) {
    Dos& dos = rt.machine.dos;
    FrameState& f = rt.frame;
    f.stdout_redirected = !dos.handle_is_console(1);
    f.stdin_redirected = !dos.handle_is_console(0);
    f.saved_break_checking = dos.break_checking();
    dos.set_break_checking(false);
}

void give_back(Runtime& rt) {
    Dos& dos = rt.machine.dos;
    FrameState& f = rt.frame;
    // The clock's thread raises IRQ 0 through vector 08h.
    auto cli = rt.machine.disable_interrupts();
    // Interrupts stay off until the function returns, so no tick meets a half-restored set of
    // vectors.
    dos.set_vector(0x08, f.saved_timer_vector);
    dos.set_vector(0x09, f.saved_keyboard_vector);
    dos.set_break_checking(f.saved_break_checking);
    for (std::size_t i = 0; i < kTrapVectors.size(); ++i) {
        dos.set_vector(kTrapVectors[i], f.saved_trap_vectors[i]);
    }
}

void run_end_sequence(Runtime& rt) {
    rt.frame.ending = true;
    for (const auto& slot : rt.steps.end) {
        // A throw abandons the rest of its own slot only; later slots still run. The exit status
        // stays that of the first stop, since start_program reads it from the Stop it caught.
        try {
            run_steps(rt, slot);
        } catch (const ProgramStop&) {
            // nothing raised while ending may keep the rest from being given back
        }
    }
}

// Either half may be empty and is then skipped. Does not return: end_program throws.
void run_script(Runtime& rt, const Script& script) {
    if (script.title_sequence) script.title_sequence(rt);
    if (script.dialogue) script.dialogue(rt);
    end_program(rt);
}

}  // namespace

void run_steps(Runtime& rt, const StepSlot& slot) {
    for (const Step& step : slot) step(rt);
}

// Appends without clearing, so a second call on the same lists would double the steps.
// start_program calls this before the screen and sound fillers, which puts these steps first in a
// shared slot.
void frame_fill_slots(StepLists& steps) {
    steps.startup[0].push_back(check_version_and_take_over);
    steps.startup[1].push_back([](Runtime& rt) {
        // Zero is reached when the data area is exactly 0x2800 bytes, just enough for static data
        // and stack.
        if (rt.frame.string_space_bytes == 0) raise_error(rt, error::kStartupOutOfMemory);
    });
    steps.startup[3].push_back(survey_console);
    steps.reset[0].push_back([](Runtime&) { /* the string space holds no strings yet */ });
    steps.end[1].push_back([](Runtime& rt) {
        const FrameState& f = rt.frame;
        // Slot 1 comes before give_back in slot 2, so the wait for a key still runs with the
        // program's own vectors. A break pauses too, as its code is not 0.
        if (f.error_code != 0 && !f.stdin_redirected && !f.stdout_redirected) key_pause(rt);
    });
    steps.end[2].push_back(give_back);
}

int start_program(Runtime& rt, const Script& script) {
    Dos& dos = rt.machine.dos;
    FrameState& f = rt.frame;
    // Too old a system gets no message and no exit status of its own.
    if (dos.version() >> 8 < 2) return 0;
    int exit_status = 0;
    try {
        // The inner try turns PowerOff into a Stop; a throw from a handler is not seen by its
        // sibling handlers, so the Stop needs the outer try.
        try {
            lay_out_memory(rt);
            f.original_divide_handler = dos.get_vector(0x00);
            dos.set_vector(0x00, [&rt] { low_level_fault(rt, message::kIntegerDivide); });
            f.divide_handler_installed = true;
            if (!rt.machine.floating_point) low_level_fault(rt, message::kFloatingPointMissing);
            frame_fill_slots(rt.steps);
            screen_fill_slots(rt.steps);
            sound_fill_slots(rt.steps);
            for (const auto& slot : rt.steps.startup) run_steps(rt, slot);
            for (const auto& slot : rt.steps.reset) run_steps(rt, slot);
            // The script's own frame is small and fixed, so the stack always has room for it.
            run_script(rt, script);
        } catch (const PowerOff&) {
            f.error_code = 0;
            stop({});
        }
    } catch (const Stop& stopped) {
        if (stopped.kind.run_end_list) run_end_sequence(rt);
        // Must follow the end list, because give_back puts the low-level divide handler back in
        // this vector.
        if (f.divide_handler_installed) dos.set_vector(0x00, f.original_divide_handler);
        exit_status = stopped.kind.exit_status;
    }
    dos.terminate(static_cast<std::uint8_t>(exit_status));
    return exit_status;
}

void end_program(Runtime& rt) {
    rt.frame.error_code = 0;
    stop({});
}

void raise_error(Runtime& rt, std::uint16_t code) {
    FrameState& f = rt.frame;
    // Called before anything is recorded or written, so a trapped error leaves no trace in the
    // frame.
    if (f.input_error_trap) f.input_error_trap(code);
    f.error_code = code;
    for (const auto& slot : rt.steps.error) run_steps(rt, slot);
    std::feclearexcept(FE_ALL_EXCEPT);
    // Codes up to 0xFF have their texts at 0x1000 and above: 11 becomes 0x100B, "Division by
    // zero". Larger codes are message numbers already.
    const std::uint16_t number = code <= 0xFF ? static_cast<std::uint16_t>(0x1000 + code) : code;
    write_frame_message(rt, "\r\n");
    write_frame_message(rt, message_view(number));
    if (code < error::kFirstStartupFailure) write_location(rt, code);
    write_frame_message(rt, "\r\n");
    // A start-up failure has changed nothing that needs giving back.
    stop({0, code < error::kFirstStartupFailure});
}

// Ends with status 0 and no location, but runs the end list.
void break_program(Runtime& rt) {
    rt.machine.dos.flush_keyboard();
    rt.frame.error_code = error::kBreak;
    write_frame_message(rt, message_text(message::kBreakText));
    stop({});
}

// Only a "\r\n" pair within one call moves the recorded cursor; a pair split over two calls is
// missed, as previous starts afresh. With the window's bottom at 25, row 24 becomes 25 and row 25
// stays. Other text leaves the recorded column alone.
void write_frame_message(Runtime& rt, std::string_view text) {
    ScreenState& s = rt.screen;
    char previous = 0;
    for (char ch : text) {
        rt.machine.dos.direct_console_output(static_cast<std::uint8_t>(ch));
        if (previous == '\r' && ch == '\n') {
            s.cursor_column = 1;
            s.cursor_row = s.cursor_row < s.window_bottom
                               ? static_cast<std::uint8_t>(s.cursor_row + 1)
                               : s.window_bottom;
        }
        previous = ch;
    }
}

}  // namespace jibester
