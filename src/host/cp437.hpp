#pragma once
// Code page 437, the character set of the text screen and the font, to and
// from Unicode, for capture files and terminal output.

#include <cstdint>
#include <optional>
#include <string>

namespace jibester {

// The character a code shows on screen: 0x01-0x1F and 0x7F are their
// graphical forms, 0x00 is a blank.
char32_t cp437_to_unicode(std::uint8_t code);

// The code that shows `c`: U+0000-U+007F are themselves, and the graphical
// forms of the control range lead back to 0x01-0x1F and 0x7F as well.
std::optional<std::uint8_t> unicode_to_cp437(char32_t c);

// Appends `c` in UTF-8; something that is no character becomes U+FFFD.
void append_utf8(std::string& out, char32_t c);

}  // namespace jibester
