#pragma once
// The key words of the PC keyboard service: scan code in the high byte,
// character in the low byte. Keys without a character have character 00h;
// with the enhanced functions the grey cursor keys have character E0h.

#include <cstdint>

#include "machine/keyboard.hpp"

namespace jibester::keys {

// Scan codes of the keys that have no character.
namespace scan {
constexpr std::uint8_t kCtrlBreak = 0x00;
constexpr std::uint8_t kCtrl2 = 0x03;
constexpr std::uint8_t kShiftTab = 0x0F;
constexpr std::uint8_t kF1 = 0x3B;  // to F10 at 0x44
constexpr std::uint8_t kF10 = 0x44;
constexpr std::uint8_t kHome = 0x47;
constexpr std::uint8_t kUp = 0x48;
constexpr std::uint8_t kPageUp = 0x49;
constexpr std::uint8_t kLeft = 0x4B;
constexpr std::uint8_t kRight = 0x4D;
constexpr std::uint8_t kEnd = 0x4F;
constexpr std::uint8_t kDown = 0x50;
constexpr std::uint8_t kPageDown = 0x51;
constexpr std::uint8_t kInsert = 0x52;
constexpr std::uint8_t kDelete = 0x53;
constexpr std::uint8_t kShiftF1 = 0x54;  // to Shift-F10 at 0x5D
constexpr std::uint8_t kCtrlF1 = 0x5E;   // to Ctrl-F10 at 0x67
constexpr std::uint8_t kAltF1 = 0x68;    // to Alt-F10 at 0x71
constexpr std::uint8_t kAltF10 = 0x71;
constexpr std::uint8_t kCtrlPrintScreen = 0x72;
constexpr std::uint8_t kCtrlLeft = 0x73;
constexpr std::uint8_t kCtrlRight = 0x74;
constexpr std::uint8_t kCtrlEnd = 0x75;
constexpr std::uint8_t kCtrlPageDown = 0x76;
constexpr std::uint8_t kCtrlHome = 0x77;
constexpr std::uint8_t kAlt1 = 0x78;  // Alt-1 to Alt-0, Alt-minus, Alt-equals to 0x83
constexpr std::uint8_t kAlt0 = 0x81;
constexpr std::uint8_t kAltEquals = 0x83;
constexpr std::uint8_t kCtrlPageUp = 0x84;
constexpr std::uint8_t kF11 = 0x85;
constexpr std::uint8_t kF12 = 0x86;
constexpr std::uint8_t kShiftF11 = 0x87;
constexpr std::uint8_t kShiftF12 = 0x88;
constexpr std::uint8_t kCtrlF11 = 0x89;
constexpr std::uint8_t kCtrlF12 = 0x8A;
constexpr std::uint8_t kAltF11 = 0x8B;
constexpr std::uint8_t kAltF12 = 0x8C;

// The scan code of a letter key, for Alt with that letter; 0 for a non-letter.
constexpr std::uint8_t of_letter(char letter) {
    constexpr char kRows[] = "QWERTYUIOP\0\0\0\0ASDFGHJKL\0\0\0\0\0ZXCVBNM";
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    for (std::uint8_t i = 0; i < sizeof kRows - 1; ++i) {
        if (kRows[i] == letter && letter != '\0') return static_cast<std::uint8_t>(0x10 + i);
    }
    return 0;
}
}  // namespace scan

// An extended key as the plain functions deliver it, and as the enhanced
// functions deliver the grey cursor keys.
constexpr KeyWord extended(std::uint8_t scan_code) {
    return key_word(scan_code, 0x00);
}
constexpr KeyWord grey(std::uint8_t scan_code) {
    return key_word(scan_code, 0xE0);
}

constexpr KeyWord kCtrlBreak = extended(scan::kCtrlBreak);
constexpr KeyWord kCtrl2 = extended(scan::kCtrl2);
constexpr KeyWord kShiftTab = extended(scan::kShiftTab);
constexpr KeyWord kHome = extended(scan::kHome);
constexpr KeyWord kUp = extended(scan::kUp);
constexpr KeyWord kPageUp = extended(scan::kPageUp);
constexpr KeyWord kLeft = extended(scan::kLeft);
constexpr KeyWord kRight = extended(scan::kRight);
constexpr KeyWord kEnd = extended(scan::kEnd);
constexpr KeyWord kDown = extended(scan::kDown);
constexpr KeyWord kPageDown = extended(scan::kPageDown);
constexpr KeyWord kInsert = extended(scan::kInsert);
constexpr KeyWord kDelete = extended(scan::kDelete);
constexpr KeyWord kCtrlPrintScreen = extended(scan::kCtrlPrintScreen);
constexpr KeyWord kCtrlLeft = extended(scan::kCtrlLeft);
constexpr KeyWord kCtrlRight = extended(scan::kCtrlRight);
constexpr KeyWord kCtrlEnd = extended(scan::kCtrlEnd);
constexpr KeyWord kCtrlPageDown = extended(scan::kCtrlPageDown);
constexpr KeyWord kCtrlHome = extended(scan::kCtrlHome);
constexpr KeyWord kCtrlPageUp = extended(scan::kCtrlPageUp);
constexpr KeyWord kF11 = extended(scan::kF11);
constexpr KeyWord kF12 = extended(scan::kF12);

// Function key n (1 to 10) alone and with Shift, Ctrl or Alt.
constexpr KeyWord function_key(int n) {
    return extended(static_cast<std::uint8_t>(scan::kF1 + n - 1));
}
constexpr KeyWord shift_function_key(int n) {
    return extended(static_cast<std::uint8_t>(scan::kShiftF1 + n - 1));
}
constexpr KeyWord ctrl_function_key(int n) {
    return extended(static_cast<std::uint8_t>(scan::kCtrlF1 + n - 1));
}
constexpr KeyWord alt_function_key(int n) {
    return extended(static_cast<std::uint8_t>(scan::kAltF1 + n - 1));
}
constexpr KeyWord alt_letter(char letter) {
    return extended(scan::of_letter(letter));
}
// Alt with 1 to 9 and 0 (digit '0' is the tenth key of the row).
constexpr KeyWord alt_digit(char digit) {
    return extended(static_cast<std::uint8_t>(scan::kAlt1 + (digit == '0' ? 9 : digit - '1')));
}

// Keys with a character, as the keyboard delivers them.
constexpr KeyWord kEnter = key_word(0x1C, 0x0D);
constexpr KeyWord kBackspace = key_word(0x0E, 0x08);
constexpr KeyWord kTab = key_word(0x0F, 0x09);
constexpr KeyWord kEscape = key_word(0x01, 0x1B);

// A Ctrl-letter key: character 01h for A to 1Ah for Z, with the letter's scan code.
constexpr KeyWord ctrl(char letter) {
    const char upper = letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 32) : letter;
    return key_word(scan::of_letter(upper), static_cast<std::uint8_t>(upper - 'A' + 1));
}

// A typed character; the scan code does not matter to the program.
constexpr KeyWord character(std::uint8_t ch) {
    return key_word(0x00, ch);
}

}  // namespace jibester::keys
