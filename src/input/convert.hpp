#pragma once
// Reading the fields of a typed line: numbers into Singles, text into
// ByteStrings, and the separator that ends each field.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "frame/frame.hpp"
#include "screen/console.hpp"

namespace jibester {

enum class Separator { comma, end, other };

// What ends the field whose reading stopped at `pos` (blanks already skipped).
Separator separator_at(std::string_view line, std::size_t pos);

struct NumberField {
    Single value = 0;
    std::uint16_t error = 0;  // 0, or error 6 (Overflow) or 13 (Type mismatch)
};

// Reads a number from `pos` on: decimal, or &H / &O with a base, with an
// optional type suffix. Leaves `pos` at the separator.
NumberField read_number_field(std::string_view line, std::size_t& pos);

// Reads a quoted or plain text field from `pos` on. Leaves `pos` at the separator.
ByteString read_text_field(std::string_view line, std::size_t& pos);

}  // namespace jibester
