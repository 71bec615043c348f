#pragma once
// Console text output: characters at the text cursor with the control bytes,
// the line break at the right edge, the end of line and the scrolling text
// window; the print operations with their item rule; the number format.

#include <cstdint>
#include <string_view>

#include "frame/frame.hpp"

namespace jibester {

using Single = float;  // IEEE-754 binary32

// Writes one byte by the console rules: to the screen, or to standard output
// when that is redirected.
void write_char(Runtime& rt, std::uint8_t c);
// Writes each byte of the text as write_char does, without the item rule.
void write_text(Runtime& rt, std::string_view text);
// The end of line on the screen: column 1 of the next row, scrolling the text
// window at its bottom. Standard output is not involved.
void end_of_line(Runtime& rt);

void print_text(Runtime& rt, std::string_view text);
void print_line(Runtime& rt, std::string_view text);
void print_number(Runtime& rt, Single value);

// The sign character (blank or "-") and the digits of a Single, 2 to 13
// characters, without the trailing blank print_number adds.
ByteString format_single(Single value);

}  // namespace jibester
