#pragma once
// Turning what a terminal sends into the PC's key words. Curses hands over
// either characters or key codes for the sequences its terminal description
// names; the decoder maps both, and also reads the escape sequences of the
// common terminals that the description leaves out (xterm's modified keys
// under TERM=screen, rxvt's Home and End, the Linux console's F-keys).

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "machine/keyboard.hpp"

namespace jibester {

enum class NamedKey : std::uint8_t {
    up,
    down,
    left,
    right,
    home,
    end,
    insert,
    del,
    page_up,
    page_down,
    f1,  // f1 + n - 1 for Fn, up to F12
    f2,
    f3,
    f4,
    f5,
    f6,
    f7,
    f8,
    f9,
    f10,
    f11,
    f12,
    backspace,
    tab,
    back_tab,
    enter,
    escape,
    ctrl_break,
};

struct KeyModifiers {
    bool shift = false, alt = false, ctrl = false;
    bool operator==(const KeyModifiers&) const = default;
};

// The key word of a named key, as the enhanced keyboard services give it:
// the grey cursor keys carry character E0h. Alt wins over Ctrl, Ctrl over Shift.
KeyWord pc_key(NamedKey key, KeyModifiers modifiers = {});

// The key word of a typed character: ASCII with the scan code of its key on a
// US keyboard, control characters as Ctrl with their letter, anything else by
// its code-page-437 form. Nothing when the character has no such form.
std::optional<KeyWord> pc_character(char32_t c, bool alt = false);

// One item read from curses: a character, or a key code (KEY_CODE_YES).
struct TerminalInput {
    bool key_code = false;
    std::uint32_t value = 0;
};

class TerminalKeyDecoder {
public:
    // A curses key code stands for `key` with `modifiers`.
    void bind(int key_code, NamedKey key, KeyModifiers modifiers = {});
    bool bound(int key_code) const { return bound_.count(key_code) != 0; }
    // Where the terminal is not in a UTF-8 locale, a character from 80h to FFh
    // is Alt (Meta) with the lower seven bits.
    void set_eight_bit_meta(bool on) { eight_bit_meta_ = on; }
    // Where curses hands over the bytes of UTF-8 text one by one: they are
    // read as UTF-8 here, an ill-formed sequence as one character that has
    // no key word, so that it cannot hold back the keys after it.
    void set_utf8_bytes(bool on) { utf8_bytes_ = on; }

    // How many items at the end of `batch` are the bytes of a UTF-8
    // character still to be completed by the next read (with UTF-8 bytes
    // only; 0 otherwise). The caller holds them back and puts them before
    // the next batch: a byte that breaks the sequence then shows it
    // ill-formed, one refused character.
    std::size_t incomplete_character(std::span<const TerminalInput> batch) const;

    // Decodes what was read in one go. Each entry is a key word, or nothing
    // for a character that has no key word (the caller rings the bell). An
    // Esc that ends the batch is the Esc key; one followed by more is Alt, or
    // the start of an escape sequence. Unknown sequences and codes vanish.
    std::vector<std::optional<KeyWord>> decode(std::span<const TerminalInput> batch) const;

private:
    struct Bound {
        NamedKey key;
        KeyModifiers modifiers;
    };
    // The batch with the UTF-8 bytes among its characters read as code points.
    std::vector<TerminalInput> with_utf8_read(std::span<const TerminalInput> batch) const;

    std::unordered_map<int, Bound> bound_;
    bool eight_bit_meta_ = false;
    bool utf8_bytes_ = false;
};

}  // namespace jibester
