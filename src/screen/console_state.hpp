#pragma once
// What console output keeps between calls besides the cursor in ScreenState.

#include <cstdint>

namespace jibester {

struct ConsoleState {
    // Column of the next character sent to redirected standard output, from 1.
    std::uint16_t output_column = 1;
};

}  // namespace jibester
