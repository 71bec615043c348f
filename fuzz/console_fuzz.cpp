// write_char fed arbitrary bytes in both screen modes, from a cursor placed by
// the first bytes: the cursor always stays inside the grid.

#include <cstdint>

#include "fuzz_rig.hpp"
#include "screen/console.hpp"
#include "screen/display.hpp"

using namespace jibester;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    fuzzing::FreshRig rig;
    rig->host.stdout_console = (data[0] & 2) == 0;
    rig->run([&](Runtime& rt) {
        set_screen_mode(rt, (data[0] & 1) ? 12 : 0);
        const ScreenState& s = rt.screen;
        if (data[0] & 4) toggle_key_line(rt);
        const int last_row = s.key_line_shown ? s.window_bottom : s.rows;
        locate_cursor(rt, static_cast<std::int16_t>(1 + data[1] % last_row),
                      static_cast<std::int16_t>(1 + data[2] % s.columns));
        for (std::size_t i = 3; i < size; ++i) {
            if (data[i] == 0x07) continue;  // the bell only waits
            write_char(rt, data[i]);
            fuzzing::require(s.cursor_row >= 1 && s.cursor_row <= s.rows,
                             "cursor row on the screen");
            fuzzing::require(s.cursor_column >= 1 && s.cursor_column <= s.columns + 1,
                             "cursor column on the screen");
        }
    });
    return 0;
}
