#pragma once
// Code page 437, the character set of the text screen and the font, to and
// from Unicode, for capture files and terminal output.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace jibester {

// The character a code shows on screen: 0x01-0x1F and 0x7F are their
// graphical forms, 0x00 is a blank.
char32_t cp437_to_unicode(std::uint8_t code);

// The code that shows `c`: U+0000-U+007F are themselves, and the graphical
// forms of the control range lead back to 0x01-0x1F and 0x7F as well.
std::optional<std::uint8_t> unicode_to_cp437(char32_t c);

// The ASCII character nearest to what `c` shows, for terminals that can show
// nothing else: letters without their accents, lines and corners as - | + =,
// blocks and shades as # % :, arrows as < > ^ v. What code page 437 lacks,
// and control characters, become '?'.
char nearest_ascii(char32_t c);

// Appends `c` in UTF-8; something that is no character becomes U+FFFD.
void append_utf8(std::string& out, char32_t c);

// The code point of the UTF-8 text at `at`, which moves past it. An
// ill-formed sequence (an overlong form such as C0 80, a surrogate, a lead
// byte F5h-FFh, one cut short) gives U+FFFD, and only its well-formed
// beginning is taken, so that the byte that broke it starts the next one.
char32_t next_code_point(std::string_view text, std::size_t& at);

}  // namespace jibester
