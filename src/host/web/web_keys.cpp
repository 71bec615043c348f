#include "host/web/web_keys.hpp"

#include "host/cp437.hpp"
#include "host/pc_keys.hpp"
#include "input/keys.hpp"

namespace jibester::web {

namespace {

// The PC's key at the place of each browser key code that is not a letter.
struct KeyPlace {
    std::string_view code;
    PcKey key;
};

constexpr KeyPlace kKeyPlaces[] = {
    {"Insert", PcKey::insert},
    {"Home", PcKey::home},
    {"PageUp", PcKey::page_up},
    {"Delete", PcKey::delete_key},
    {"End", PcKey::end},
    {"PageDown", PcKey::page_down},
    {"ArrowRight", PcKey::right},
    {"ArrowLeft", PcKey::left},
    {"ArrowDown", PcKey::down},
    {"ArrowUp", PcKey::up},
    {"Numpad0", PcKey::pad_0},
    {"Numpad1", PcKey::pad_1},
    {"Numpad2", PcKey::pad_2},
    {"Numpad3", PcKey::pad_3},
    {"Numpad4", PcKey::pad_4},
    {"Numpad5", PcKey::pad_5},
    {"Numpad6", PcKey::pad_6},
    {"Numpad7", PcKey::pad_7},
    {"Numpad8", PcKey::pad_8},
    {"Numpad9", PcKey::pad_9},
    {"NumpadDecimal", PcKey::pad_decimal},
    {"Enter", PcKey::enter},
    {"NumpadEnter", PcKey::enter},
    {"Backspace", PcKey::backspace},
    {"Tab", PcKey::tab},
    {"Escape", PcKey::escape},
    {"PrintScreen", PcKey::print_screen},
    {"Space", PcKey::space},
    {"Digit1", PcKey::digit_1},
    {"Digit2", PcKey::digit_2},
    {"Digit3", PcKey::digit_3},
    {"Digit4", PcKey::digit_4},
    {"Digit5", PcKey::digit_5},
    {"Digit6", PcKey::digit_6},
    {"Digit7", PcKey::digit_7},
    {"Digit8", PcKey::digit_8},
    {"Digit9", PcKey::digit_9},
    {"Digit0", PcKey::digit_0},
    {"Minus", PcKey::minus},
    {"Equal", PcKey::equals},
    {"BracketLeft", PcKey::bracket_left},
    {"BracketRight", PcKey::bracket_right},
    {"Semicolon", PcKey::semicolon},
    {"Quote", PcKey::quote},
    {"Backquote", PcKey::backquote},
    {"Backslash", PcKey::backslash},
    {"Comma", PcKey::comma},
    {"Period", PcKey::period},
    {"Slash", PcKey::slash},
    {"F1", PcKey::f1},
    {"F2", PcKey::f2},
    {"F3", PcKey::f3},
    {"F4", PcKey::f4},
    {"F5", PcKey::f5},
    {"F6", PcKey::f6},
    {"F7", PcKey::f7},
    {"F8", PcKey::f8},
    {"F9", PcKey::f9},
    {"F10", PcKey::f10},
    {"F11", PcKey::f11},
    {"F12", PcKey::f12},
};

PcKey pc_key(std::string_view code) {
    for (const KeyPlace& place : kKeyPlaces) {
        if (place.code == code) return place.key;
    }
    return PcKey::other;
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
        const char32_t c = next_code_point(utf8, at);
        // Character 0 would be key word 0000h, Ctrl-Break: text never types it.
        const auto code = c == 0 ? std::nullopt : unicode_to_cp437(c);
        if (code) {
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
    if (ctrl && (key.code == "Pause" || key.code == "ScrollLock")) return keys::kCtrlBreak;
    const PcKey pc = pc_key(key.code);
    // The keypad types digits, as text, when the browser says so (Num Lock and Shift).
    if (on_keypad(pc) && typed_character(key.key)) return std::nullopt;
    if (is_modifier_or_lock(key.code)) return std::nullopt;
    return pc_key_word(pc, letter_of(key), {key.shift, ctrl, alt}, enhanced);
}

void KeyTranslator::key_down(const BrowserKey& key, KeyInput& out) {
    if (is_modifier_or_lock(key.code)) return;  // the lock keys leave a code being composed
    const bool plain_alt = key.alt && !key.ctrl && !key.alt_graph;
    if (plain_alt) {
        if (const auto digit = keypad_digit(pc_key(key.code))) {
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
