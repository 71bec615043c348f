// The line editor fed key words (first input byte even) or redirected bytes
// (odd): the line holds at most 255 bytes, the cursor stays on the screen,
// and a refused line stores nothing.

#include <cstdint>

#include "fuzz_rig.hpp"
#include "input/input.hpp"

using namespace jibester;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    fuzzing::FreshRig rig;
    const bool redirected = (data[0] & 1) != 0;
    rig->host.stdin_console = !redirected;
    for (std::size_t i = 1; i < size; ++i) {
        if (redirected) {
            rig->host.stdin_bytes.push_back(data[i]);
        } else if (i + 1 < size) {
            rig->host.keys.push_back(static_cast<KeyWord>(data[i] << 8 | data[i + 1]));
            ++i;
        }
    }
    rig->host.keys.push_back(key_word(0x1C, 0x0D));  // every line ends at last
    rig->run([](Runtime& rt) {
        for (int line = 0; line < 3; ++line) {
            Single number = 12345;
            ByteString text = "unchanged";
            try {
                input_values(rt, InputRequest{"", true, false, {&number, &text}});
            } catch (const ProgramStop&) {
                fuzzing::require(number == 12345 && text == "unchanged",
                                 "a refused line stores nothing");
                throw;
            }
            fuzzing::require(rt.input.line.size() <= kMaxLineLength,
                             "the line holds at most 255 bytes");
            const ScreenState& s = rt.screen;
            fuzzing::require(s.cursor_row >= 1 && s.cursor_row <= s.rows,
                             "cursor row on the screen");
            fuzzing::require(s.cursor_column >= 1 && s.cursor_column <= s.columns + 1,
                             "cursor column on the screen");
        }
    });
    return 0;
}
