#pragma once
// The line buffer that line input keeps for all its calls.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace jibester {

struct InputState {
    std::string line;       // at most 255 bytes
    std::size_t index = 0;  // where the next typed character goes, 0 to the length
    bool insert = false;    // clear: a typed character replaces the one at the index
    // Redirected input: the last byte read was CR, so an LF right behind it
    // belongs to the same line end, even when it comes with the next line's call.
    bool last_byte_was_cr = false;
    // The screen row of each row of the line being edited, kept between
    // lines so that a line does not take memory of its own for them.
    std::vector<int> rows;
};

}  // namespace jibester
