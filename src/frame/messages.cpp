/*
 * Turns message numbers into fixed texts by a linear search of one constant table, with a stand-by
 * text for numbers it does not hold.
 */
#include <array>
#include <cstdint>

#include "frame/frame.hpp"

namespace jibester {

namespace {

struct Message {
    std::uint16_t number;
    std::string_view text;
};

// Looked up by exact number from the first entry on.
constexpr std::array<Message, 25> kMessages = {{
    {0x1005, "Illegal function call"},
    {0x1006, "Overflow"},
    {0x1007, "Out of memory"},
    {0x100B, "Division by zero"},
    {0x100D, "Type mismatch"},
    {0x1039, "Device I/O error"},
    {0x103E, "Input past end of file"},
    {0x10FF, "Unprintable error"},
    {0x8000, "Redo from start"},
    {0x8007, "Hit any key to return to system"},
    {0x8008, " in "},
    {0x8009, " of "},
    {0x800A, "line "},
    {0x800B, "module "},
    {0x800C, " at address "},
    {0x800D, "*Break*"},
    {0x9007, "Out of stack space"},
    {0x9400, "No line number in "},
    {0x9800, "Requires DOS 2.10 or later"},
    {0x9802, "Out of memory"},
    {0x9A00, "R6000\r\n- stack overflow\r\n"},
    {0x9A02, "R6002\r\n- floating point not loaded\r\n"},
    {0x9A03, "R6003\r\n- integer divide by 0\r\n"},
    {0x9AFF, "\r\nrun-time error "},
    {0xFFFF, ""},  // end of the table
}};

}  // namespace

// The view points into a string literal, so it stays valid for the whole run.
std::string_view message_view(std::uint16_t number) {
    for (const Message& entry : kMessages) {
        // Stops before the comparison, so asking for 0xFFFF itself gives the fallback and not the
        // empty text.
        if (entry.number == 0xFFFF) break;
        if (entry.number == number) return entry.text;
    }
    // The recursion ends only because 0x10FF is in the table; without that entry it would never
    // return. Number 0x1008, for one, ends up here.
    return message_view(message::kUnprintable);
}

ByteString message_text(std::uint16_t number) {
    return ByteString(message_view(number));
}

}  // namespace jibester
