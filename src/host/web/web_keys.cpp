#include "host/web/web_keys.hpp"

#include "host/cp437.hpp"
#include "input/keys.hpp"

namespace jibester::web {

namespace {

namespace scan = keys::scan;

// Codes the editor has no use for, which the firmware sends all the same.
constexpr std::uint8_t kCtrlUp = 0x8D, kCtrlCentre = 0x8F, kCtrlDown = 0x91, kCtrlInsert = 0x92,
                       kCtrlDelete = 0x93, kCtrlTab = 0x94, kAltTab = 0xA5, kCentre = 0x4C;
// Alt with a grey cursor key gives its scan code + 50h.
constexpr std::uint8_t kAltGrey = 0x50;

// A cursor or editing key: the grey ones, and the keypad's when it does not
// type digits. Scan codes alone (or with Shift), with Ctrl and with Alt (0: none).
struct CursorKey {
    std::string_view code;
    bool grey;
    std::uint8_t plain, ctrl, alt;
};

constexpr CursorKey kCursorKeys[] = {
    {"Insert", true, scan::kInsert, kCtrlInsert, scan::kInsert + kAltGrey},
    {"Home", true, scan::kHome, scan::kCtrlHome, scan::kHome + kAltGrey},
    {"PageUp", true, scan::kPageUp, scan::kCtrlPageUp, scan::kPageUp + kAltGrey},
    {"Delete", true, scan::kDelete, kCtrlDelete, scan::kDelete + kAltGrey},
    {"End", true, scan::kEnd, scan::kCtrlEnd, scan::kEnd + kAltGrey},
    {"PageDown", true, scan::kPageDown, scan::kCtrlPageDown, scan::kPageDown + kAltGrey},
    {"ArrowRight", true, scan::kRight, scan::kCtrlRight, scan::kRight + kAltGrey},
    {"ArrowLeft", true, scan::kLeft, scan::kCtrlLeft, scan::kLeft + kAltGrey},
    {"ArrowDown", true, scan::kDown, kCtrlDown, scan::kDown + kAltGrey},
    {"ArrowUp", true, scan::kUp, kCtrlUp, scan::kUp + kAltGrey},
    {"Numpad0", false, scan::kInsert, kCtrlInsert, 0},
    {"Numpad1", false, scan::kEnd, scan::kCtrlEnd, 0},
    {"Numpad2", false, scan::kDown, kCtrlDown, 0},
    {"Numpad3", false, scan::kPageDown, scan::kCtrlPageDown, 0},
    {"Numpad4", false, scan::kLeft, scan::kCtrlLeft, 0},
    {"Numpad5", false, kCentre, kCtrlCentre, 0},
    {"Numpad6", false, scan::kRight, scan::kCtrlRight, 0},
    {"Numpad7", false, scan::kHome, scan::kCtrlHome, 0},
    {"Numpad8", false, scan::kUp, kCtrlUp, 0},
    {"Numpad9", false, scan::kPageUp, scan::kCtrlPageUp, 0},
    {"NumpadDecimal", false, scan::kDelete, kCtrlDelete, 0},
};

// Keys of the typing area that are not letters: with Alt their scan code and
// character 00h; with Ctrl, for some, a control character.
struct TypingKey {
    std::string_view code;
    std::uint8_t alt_scan;
    std::optional<KeyWord> ctrl;
};

const TypingKey kTypingKeys[] = {
    {"Digit1", scan::kAlt1, std::nullopt},
    {"Digit2", scan::kAlt1 + 1, keys::kCtrl2},
    {"Digit3", scan::kAlt1 + 2, std::nullopt},
    {"Digit4", scan::kAlt1 + 3, std::nullopt},
    {"Digit5", scan::kAlt1 + 4, std::nullopt},
    {"Digit6", scan::kAlt1 + 5, key_word(0x07, 0x1E)},
    {"Digit7", scan::kAlt1 + 6, std::nullopt},
    {"Digit8", scan::kAlt1 + 7, std::nullopt},
    {"Digit9", scan::kAlt1 + 8, std::nullopt},
    {"Digit0", scan::kAlt0, std::nullopt},
    {"Minus", scan::kAltEquals - 1, key_word(0x0C, 0x1F)},
    {"Equal", scan::kAltEquals, std::nullopt},
    {"BracketLeft", 0x1A, key_word(0x1A, 0x1B)},
    {"BracketRight", 0x1B, key_word(0x1B, 0x1D)},
    {"Semicolon", 0x27, std::nullopt},
    {"Quote", 0x28, std::nullopt},
    {"Backquote", 0x29, std::nullopt},
    {"Backslash", 0x2B, key_word(0x2B, 0x1C)},
    {"Comma", 0x33, std::nullopt},
    {"Period", 0x34, std::nullopt},
    {"Slash", 0x35, std::nullopt},
};

template <class Table>
auto find_code(const Table& table, std::string_view code) -> decltype(&table[0]) {
    for (const auto& entry : table) {
        if (entry.code == code) return &entry;
    }
    return nullptr;
}

// The one character a key types, or nothing for a named key ("Enter", "Dead").
std::optional<char32_t> typed_character(std::string_view key) {
    std::size_t at = 0;
    if (key.empty()) return std::nullopt;
    const char32_t c = next_code_point(key, at);
    if (at != key.size()) return std::nullopt;
    return c;
}

// The letter of a key in the person's layout, or by its place when the layout
// gives no Latin letter there.
std::optional<char> letter_of(const BrowserKey& key) {
    if (const auto c = typed_character(key.key)) {
        if (*c >= U'a' && *c <= U'z') return static_cast<char>('A' + (*c - U'a'));
        if (*c >= U'A' && *c <= U'Z') return static_cast<char>(*c);
        if (*c < 0x80) return std::nullopt;  // the layout's own punctuation
    }
    if (key.code.size() == 4 && key.code.starts_with("Key") && key.code[3] >= 'A' &&
        key.code[3] <= 'Z') {
        return key.code[3];
    }
    return std::nullopt;
}

std::optional<int> keypad_digit(std::string_view code) {
    if (code.size() == 7 && code.starts_with("Numpad") && code[6] >= '0' && code[6] <= '9') {
        return code[6] - '0';
    }
    return std::nullopt;
}

std::optional<KeyWord> function_key(const BrowserKey& key) {
    const std::string_view code = key.code;
    if (code.size() < 2 || code.size() > 3 || code[0] != 'F') return std::nullopt;
    int n = 0;
    for (char c : code.substr(1)) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    if (n >= 1 && n <= 10) {
        if (key.alt) return keys::alt_function_key(n);
        if (key.ctrl) return keys::ctrl_function_key(n);
        if (key.shift) return keys::shift_function_key(n);
        return keys::function_key(n);
    }
    if (n == 11 || n == 12) {
        const std::uint8_t f11 = key.alt     ? scan::kAltF11
                                 : key.ctrl  ? scan::kCtrlF11
                                 : key.shift ? scan::kShiftF11
                                             : scan::kF11;
        // F12 follows F11 with each modifier.
        return keys::extended(static_cast<std::uint8_t>(f11 + (n == 12)));
    }
    return std::nullopt;
}

std::optional<KeyWord> cursor_key_word(const CursorKey& entry, const BrowserKey& key,
                                       bool enhanced) {
    // The keypad types digits when the browser says so (Num Lock and Shift).
    if (!entry.grey && typed_character(key.key)) return std::nullopt;
    if (key.alt) return entry.alt ? std::optional(keys::extended(entry.alt)) : std::nullopt;
    const std::uint8_t code = key.ctrl ? entry.ctrl : entry.plain;
    return entry.grey && enhanced ? keys::grey(code) : keys::extended(code);
}

std::optional<KeyWord> named_key_word(const BrowserKey& key) {
    const std::string_view code = key.code;
    const bool ctrl = key.ctrl, alt = key.alt;
    if (code == "Enter" || code == "NumpadEnter") {
        if (alt) return keys::extended(key_scan(keys::kEnter));
        return ctrl ? key_word(key_scan(keys::kEnter), 0x0A) : keys::kEnter;
    }
    if (code == "Backspace") {
        if (alt) return keys::extended(key_scan(keys::kBackspace));
        return ctrl ? key_word(key_scan(keys::kBackspace), 0x7F) : keys::kBackspace;
    }
    if (code == "Tab") {
        if (alt) return keys::extended(kAltTab);
        if (ctrl) return keys::extended(kCtrlTab);
        return key.shift ? keys::kShiftTab : keys::kTab;
    }
    if (code == "Escape") return alt ? keys::extended(key_scan(keys::kEscape)) : keys::kEscape;
    if (code == "PrintScreen") {
        return ctrl && !alt ? std::optional(keys::kCtrlPrintScreen) : std::nullopt;
    }
    if (code == "Space" && (ctrl || alt)) return key_word(0x39, 0x20);
    return std::nullopt;
}

bool is_modifier_or_lock(std::string_view code) {
    for (std::string_view name : {"ShiftLeft", "ShiftRight", "ControlLeft", "ControlRight",
                                  "AltLeft", "AltRight", "MetaLeft", "MetaRight", "OSLeft",
                                  "OSRight", "CapsLock", "NumLock", "ScrollLock", "ContextMenu"}) {
        if (code == name) return true;
    }
    return false;
}

void add_text(std::string_view utf8, KeyInput& out) {
    for (std::size_t at = 0; at < utf8.size();) {
        if (const auto code = unicode_to_cp437(next_code_point(utf8, at))) {
            out.keys.push_back(keys::character(*code));
        } else {
            ++out.refused;
        }
    }
}

}  // namespace

std::optional<KeyWord> key_word_for(const BrowserKey& key, bool enhanced) {
    // AltGr makes the layout's characters, never Ctrl or Alt keys.
    const bool ctrl = key.ctrl && !key.alt_graph, alt = key.alt && !key.alt_graph;
    BrowserKey held = key;
    held.ctrl = ctrl;
    held.alt = alt;

    if (ctrl && (key.code == "Pause" || key.code == "ScrollLock")) return keys::kCtrlBreak;
    if (auto f = function_key(held)) return f;
    if (const CursorKey* entry = find_code(kCursorKeys, key.code)) {
        return cursor_key_word(*entry, held, enhanced);
    }
    if (auto named = named_key_word(held)) return named;

    if (!ctrl && !alt) return std::nullopt;  // typed text comes from .key
    if (is_modifier_or_lock(key.code)) return std::nullopt;
    const TypingKey* typing = find_code(kTypingKeys, key.code);
    if (alt) {
        if (auto letter = letter_of(held)) return keys::alt_letter(*letter);
        if (typing) return keys::extended(typing->alt_scan);
        return std::nullopt;
    }
    if (auto letter = letter_of(held)) return keys::ctrl(*letter);
    return typing ? typing->ctrl : std::nullopt;
}

void KeyTranslator::key_down(const BrowserKey& key, KeyInput& out) {
    if (is_modifier_or_lock(key.code)) return;  // the lock keys leave a code being composed
    const bool plain_alt = key.alt && !key.ctrl && !key.alt_graph;
    if (plain_alt) {
        if (const auto digit = keypad_digit(key.code)) {
            if (!key.repeat) composed_ = (composed_.value_or(0) * 10 + *digit) % 256;
            return;
        }
    }
    composed_.reset();  // any other key spoils a code being composed

    if (const auto word = key_word_for(key, enhanced_)) {
        out.keys.push_back(*word);
        return;
    }
    const bool held = (key.ctrl || key.alt) && !key.alt_graph;
    if (!held && typed_character(key.key)) add_text(key.key, out);
}

void KeyTranslator::key_up(const BrowserKey& key, KeyInput& out) {
    const bool alt_let_go = (key.code == "AltLeft" || key.code == "AltRight") && !key.alt;
    if (alt_let_go && composed_) {
        // Code 0 would read as Ctrl-Break; the firmware sends nothing for it.
        if (*composed_ != 0) {
            out.keys.push_back(keys::character(static_cast<std::uint8_t>(*composed_)));
        }
        composed_.reset();
    }
}

void KeyTranslator::text(std::string_view utf8, KeyInput& out) {
    composed_.reset();
    add_text(utf8, out);
}

}  // namespace jibester::web
