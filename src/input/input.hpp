#pragma once
// Line input: the prompt, the line editor and the conversion of the accepted
// line into the targets, with "Redo from start" for a line that does not fit.

#include <cstddef>
#include <variant>
#include <vector>

#include "frame/frame.hpp"
#include "screen/console.hpp"

namespace jibester {

constexpr std::size_t kMaxLineLength = 255;

using InputTarget = std::variant<Single*, ByteString*>;

struct InputRequest {
    ByteString prompt;                 // written before the line; may be empty
    bool question_mark = true;         // "? " after the prompt
    bool keep_line = false;            // set: the cursor stays behind the line after Enter
    std::vector<InputTarget> targets;  // at least one
};

// Returns once a line has been accepted and every target holds its value.
// Refused lines are asked for again; a target changes only when the whole line fits.
void input_values(Runtime& rt, const InputRequest& request);

// The line editor alone: one line from the keyboard, or from redirected
// standard input, echoed on the screen. The cursor stays where it was when
// Enter came.
ByteString edit_line(Runtime& rt);

}  // namespace jibester
