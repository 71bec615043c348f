/*
 * Works out the key word a PC's firmware would give for a key named by its place, from the
 * modifiers held and the letter the layout puts there. pc_key_word sorts the key into a group by
 * its range in PcKey and passes it to that group's helper or table. The tables are indexed by
 * distance from the first key of a range, so their rows and the enum's order must change together.
 * An empty result means that the key has no key word here, often because it arrives as typed text
 * instead. Nothing is kept between calls.
 */
#include "host/pc_keys.hpp"

#include "input/keys.hpp"

namespace jibester {

namespace {

namespace scan = keys::scan;

// Codes the editor has no use for, which the firmware sends all the same.
constexpr std::uint8_t kCtrlUp = 0x8D, kCtrlCentre = 0x8F, kCtrlDown = 0x91, kCtrlInsert = 0x92,
                       kCtrlDelete = 0x93, kCtrlTab = 0x94, kAltTab = 0xA5, kCentre = 0x4C;
// Alt with a grey cursor key gives its scan code + 50h.
constexpr std::uint8_t kAltGrey = 0x50;

// Scan codes of a cursor key alone (or with Shift), with Ctrl and with Alt (0: none).
struct CursorScans {
    // Only `alt` uses 0 as "no key word"; `plain` and `ctrl` are used as they stand, so every row
    // must fill them.
    std::uint8_t plain, ctrl, alt;
};

// The cast is needed because the sum is an int, which braces will not narrow to a byte.
constexpr CursorScans grey_key(std::uint8_t plain, std::uint8_t ctrl) {
    return {plain, ctrl, static_cast<std::uint8_t>(plain + kAltGrey)};
}

// In the order of PcKey from `insert` to `pad_decimal`.
constexpr CursorScans kCursorScans[] = {
    grey_key(scan::kInsert, kCtrlInsert),
    grey_key(scan::kHome, scan::kCtrlHome),
    grey_key(scan::kPageUp, scan::kCtrlPageUp),
    grey_key(scan::kDelete, kCtrlDelete),
    grey_key(scan::kEnd, scan::kCtrlEnd),
    grey_key(scan::kPageDown, scan::kCtrlPageDown),
    grey_key(scan::kRight, scan::kCtrlRight),
    grey_key(scan::kLeft, scan::kCtrlLeft),
    grey_key(scan::kDown, kCtrlDown),
    grey_key(scan::kUp, kCtrlUp),
    // Alt with the keypad's digits composes a character code instead.
    {scan::kInsert, kCtrlInsert, 0},
    {scan::kEnd, scan::kCtrlEnd, 0},
    {scan::kDown, kCtrlDown, 0},
    {scan::kPageDown, scan::kCtrlPageDown, 0},
    {scan::kLeft, scan::kCtrlLeft, 0},
    {kCentre, kCtrlCentre, 0},
    {scan::kRight, scan::kCtrlRight, 0},
    {scan::kHome, scan::kCtrlHome, 0},
    {scan::kUp, kCtrlUp, 0},
    {scan::kPageUp, scan::kCtrlPageUp, 0},
    {scan::kDelete, kCtrlDelete, 0},
};

// The typing area's keys that are not letters: with Alt their scan code and
// character 00h; with Ctrl, for some, a control character.
struct TypingKey {
    // An empty `ctrl` means that Ctrl with this key makes no key word, while every row has a scan
    // code for Alt.
    std::uint8_t alt_scan;
    std::optional<KeyWord> ctrl;
};

// In the order of PcKey from `digit_1` to `slash`.
const TypingKey kTypingKeys[] = {
    {scan::kAlt1, std::nullopt},
    {scan::kAlt1 + 1, keys::kCtrl2},
    {scan::kAlt1 + 2, std::nullopt},
    {scan::kAlt1 + 3, std::nullopt},
    {scan::kAlt1 + 4, std::nullopt},
    {scan::kAlt1 + 5, key_word(0x07, 0x1E)},
    {scan::kAlt1 + 6, std::nullopt},
    {scan::kAlt1 + 7, std::nullopt},
    {scan::kAlt1 + 8, std::nullopt},
    {scan::kAlt0, std::nullopt},
    {scan::kAltEquals - 1, key_word(0x0C, 0x1F)},
    {scan::kAltEquals, std::nullopt},
    {0x1A, key_word(0x1A, 0x1B)},
    {0x1B, key_word(0x1B, 0x1D)},
    {0x27, std::nullopt},
    {0x28, std::nullopt},
    {0x29, std::nullopt},
    {0x2B, key_word(0x2B, 0x1C)},
    {0x33, std::nullopt},
    {0x34, std::nullopt},
    {0x35, std::nullopt},
};

// Both ends belong to the range, and the comparison follows the order in which PcKey declares its
// keys.
bool between(PcKey key, PcKey first, PcKey last) {
    return key >= first && key <= last;
}

// Counts from 0, so it can index a table directly: digit_6 is 5 places after digit_1 and finds the
// sixth row of kTypingKeys.
int offset(PcKey key, PcKey first) {
    return static_cast<int>(key) - static_cast<int>(first);
}

// The range test guards the index as well: digit_1 to slash are 21 keys for 21 rows, and any other
// key gives a null pointer.
const TypingKey* typing_key(PcKey key) {
    return between(key, PcKey::digit_1, PcKey::slash) ? &kTypingKeys[offset(key, PcKey::digit_1)]
                                                      : nullptr;
}

// `n` runs from 1 to 12. When several modifiers are held, Alt goes before Ctrl and Ctrl before
// Shift.
KeyWord function_key_word(int n, HeldModifiers held) {
    if (n <= 10) {
        if (held.alt) return keys::alt_function_key(n);
        if (held.ctrl) return keys::ctrl_function_key(n);
        if (held.shift) return keys::shift_function_key(n);
        return keys::function_key(n);
    }
    const std::uint8_t f11 = held.alt     ? scan::kAltF11
                             : held.ctrl  ? scan::kCtrlF11
                             : held.shift ? scan::kShiftF11
                                          : scan::kF11;
    // F12 follows F11 with each modifier.
    return keys::extended(static_cast<std::uint8_t>(f11 + (n == 12)));
}

// `key` must lie between insert and pad_decimal, as the index is not checked here; pc_key_word
// tests it first.
std::optional<KeyWord> cursor_key_word(PcKey key, HeldModifiers held, bool enhanced) {
    const CursorScans& scans = kCursorScans[offset(key, PcKey::insert)];
    // Alt is settled before `enhanced` is looked at, so a grey key with Alt gives the same word
    // either way. The keypad's rows hold 0 here and give nothing.
    if (held.alt) return scans.alt ? std::optional(keys::extended(scans.alt)) : std::nullopt;
    const std::uint8_t code = held.ctrl ? scans.ctrl : scans.plain;
    // The grey keys are declared before pad_0, so one comparison tells them from the keypad's.
    // Only they can take the enhanced form.
    const bool grey = key < PcKey::pad_0;
    return grey && enhanced ? keys::grey(code) : keys::extended(code);
}

std::optional<KeyWord> named_key_word(PcKey key, HeldModifiers held) {
    switch (key) {
        case PcKey::enter:
            if (held.alt) return keys::extended(key_scan(keys::kEnter));
            // With Ctrl the scan code stays and the character changes: Enter gives a line feed,
            // 0Ah, and Backspace below gives 7Fh.
            return held.ctrl ? key_word(key_scan(keys::kEnter), 0x0A) : keys::kEnter;
        case PcKey::backspace:
            if (held.alt) return keys::extended(key_scan(keys::kBackspace));
            return held.ctrl ? key_word(key_scan(keys::kBackspace), 0x7F) : keys::kBackspace;
        case PcKey::tab:
            if (held.alt) return keys::extended(kAltTab);
            if (held.ctrl) return keys::extended(kCtrlTab);
            return held.shift ? keys::kShiftTab : keys::kTab;
        case PcKey::escape:
            // Ctrl and Shift leave Esc as it is; only Alt changes its word.
            return held.alt ? keys::extended(key_scan(keys::kEscape)) : keys::kEscape;
        case PcKey::print_screen:
            return held.ctrl && !held.alt ? std::optional(keys::kCtrlPrintScreen) : std::nullopt;
        case PcKey::space:
            // With Ctrl or Alt the space keeps its character, 20h. Without them it gives nothing,
            // since it arrives as text.
            if (held.ctrl || held.alt) return key_word(0x39, 0x20);
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

}  // namespace

std::optional<KeyWord> pc_key_word(PcKey key, std::optional<char> letter, HeldModifiers held,
                                   bool enhanced) {
    if (between(key, PcKey::f1, PcKey::f12)) {
        // offset counts from 0 and function keys from 1, so f3 gives 1 + 2 = 3.
        return function_key_word(1 + offset(key, PcKey::f1), held);
    }
    if (between(key, PcKey::insert, PcKey::pad_decimal))
        return cursor_key_word(key, held, enhanced);
    if (between(key, PcKey::enter, PcKey::space)) return named_key_word(key, held);

    if (!held.ctrl && !held.alt) return std::nullopt;  // typed text comes as text
    const TypingKey* typing = typing_key(key);
    // Alt is tested before Ctrl, so with both held the key counts as an Alt key. In either case
    // the layout's letter goes before the key's place: on a French keyboard M sits where PcKey has
    // semicolon, and Ctrl there must give Ctrl-M.
    if (held.alt) {
        if (letter) return keys::alt_letter(*letter);
        if (typing) return keys::extended(typing->alt_scan);
        return std::nullopt;
    }
    if (letter) return keys::ctrl(*letter);
    return typing ? typing->ctrl : std::nullopt;
}

std::optional<int> keypad_digit(PcKey key) {
    if (between(key, PcKey::pad_0, PcKey::pad_9)) return offset(key, PcKey::pad_0);
    return std::nullopt;
}

// Takes in pad_decimal, for which keypad_digit gives nothing.
bool on_keypad(PcKey key) {
    return between(key, PcKey::pad_0, PcKey::pad_decimal);
}

// Mirrors the Alt branch at the end of pc_key_word and must change with it. Function, cursor and
// named keys answer false, even where Alt gives them a word of their own.
bool alt_makes_key(PcKey key, std::optional<char> letter) {
    return letter || typing_key(key) != nullptr;
}

}  // namespace jibester
