#include "host/window/window_keys.hpp"

#include "host/cp437.hpp"
#include "input/keys.hpp"

namespace jibester {

namespace {

constexpr std::uint16_t kShift = KMOD_SHIFT;
constexpr std::uint16_t kCtrl = KMOD_CTRL;
constexpr std::uint16_t kAlt = KMOD_ALT;

// The letter a key shows in the person's layout, or by its place when the
// layout gives no Latin letter there.
std::optional<char> letter_of(SDL_Scancode scancode, SDL_Keycode keycode) {
    if (keycode >= SDLK_a && keycode <= SDLK_z) return static_cast<char>('A' + (keycode - SDLK_a));
    if (keycode < 0x80 && keycode > 0x20) return std::nullopt;  // a layout's own punctuation
    if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) {
        return static_cast<char>('A' + (scancode - SDL_SCANCODE_A));
    }
    return std::nullopt;
}

// Scan codes of a key alone (or with Shift), with Ctrl and with Alt (0 for none).
struct Scans {
    std::uint8_t plain, ctrl, alt;
};

// Codes the editor has no use for, which the firmware sends all the same.
constexpr std::uint8_t kCtrlUp = 0x8D, kCtrlCentre = 0x8F, kCtrlDown = 0x91, kCtrlInsert = 0x92,
                       kCtrlDelete = 0x93, kCtrlTab = 0x94, kAltTab = 0xA5, kCentre = 0x4C;

struct CursorKey {
    SDL_Scancode scancode;
    bool grey;
    Scans scans;
};

// The grey cursor and editing keys, and the keypad's when it does not type
// digits. Alt with a grey key gives its scan code + 50h; Alt with the keypad's
// digits composes a character code instead.
constexpr std::uint8_t kAltGrey = 0x50;
namespace scan = keys::scan;
constexpr CursorKey kCursorKeys[] = {
    {SDL_SCANCODE_INSERT, true, {scan::kInsert, kCtrlInsert, scan::kInsert + kAltGrey}},
    {SDL_SCANCODE_HOME, true, {scan::kHome, scan::kCtrlHome, scan::kHome + kAltGrey}},
    {SDL_SCANCODE_PAGEUP, true, {scan::kPageUp, scan::kCtrlPageUp, scan::kPageUp + kAltGrey}},
    {SDL_SCANCODE_DELETE, true, {scan::kDelete, kCtrlDelete, scan::kDelete + kAltGrey}},
    {SDL_SCANCODE_END, true, {scan::kEnd, scan::kCtrlEnd, scan::kEnd + kAltGrey}},
    {SDL_SCANCODE_PAGEDOWN,
     true,
     {scan::kPageDown, scan::kCtrlPageDown, scan::kPageDown + kAltGrey}},
    {SDL_SCANCODE_RIGHT, true, {scan::kRight, scan::kCtrlRight, scan::kRight + kAltGrey}},
    {SDL_SCANCODE_LEFT, true, {scan::kLeft, scan::kCtrlLeft, scan::kLeft + kAltGrey}},
    {SDL_SCANCODE_DOWN, true, {scan::kDown, kCtrlDown, scan::kDown + kAltGrey}},
    {SDL_SCANCODE_UP, true, {scan::kUp, kCtrlUp, scan::kUp + kAltGrey}},
    {SDL_SCANCODE_KP_0, false, {scan::kInsert, kCtrlInsert, 0}},
    {SDL_SCANCODE_KP_1, false, {scan::kEnd, scan::kCtrlEnd, 0}},
    {SDL_SCANCODE_KP_2, false, {scan::kDown, kCtrlDown, 0}},
    {SDL_SCANCODE_KP_3, false, {scan::kPageDown, scan::kCtrlPageDown, 0}},
    {SDL_SCANCODE_KP_4, false, {scan::kLeft, scan::kCtrlLeft, 0}},
    {SDL_SCANCODE_KP_5, false, {kCentre, kCtrlCentre, 0}},
    {SDL_SCANCODE_KP_6, false, {scan::kRight, scan::kCtrlRight, 0}},
    {SDL_SCANCODE_KP_7, false, {scan::kHome, scan::kCtrlHome, 0}},
    {SDL_SCANCODE_KP_8, false, {scan::kUp, kCtrlUp, 0}},
    {SDL_SCANCODE_KP_9, false, {scan::kPageUp, scan::kCtrlPageUp, 0}},
    {SDL_SCANCODE_KP_PERIOD, false, {scan::kDelete, kCtrlDelete, 0}},
};

const CursorKey* cursor_key(SDL_Scancode scancode) {
    for (const CursorKey& key : kCursorKeys) {
        if (key.scancode == scancode) return &key;
    }
    return nullptr;
}

std::optional<int> keypad_digit(SDL_Scancode scancode) {
    if (scancode == SDL_SCANCODE_KP_0) return 0;
    if (scancode >= SDL_SCANCODE_KP_1 && scancode <= SDL_SCANCODE_KP_9) {
        return 1 + (scancode - SDL_SCANCODE_KP_1);
    }
    return std::nullopt;
}

std::optional<KeyWord> function_key(SDL_Scancode scancode, std::uint16_t mod) {
    if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F10) {
        const int n = 1 + (scancode - SDL_SCANCODE_F1);
        if (mod & kAlt) return keys::alt_function_key(n);
        if (mod & kCtrl) return keys::ctrl_function_key(n);
        if (mod & kShift) return keys::shift_function_key(n);
        return keys::function_key(n);
    }
    if (scancode == SDL_SCANCODE_F11 || scancode == SDL_SCANCODE_F12) {
        const std::uint8_t f11 = (mod & kAlt)     ? scan::kAltF11
                                 : (mod & kCtrl)  ? scan::kCtrlF11
                                 : (mod & kShift) ? scan::kShiftF11
                                                  : scan::kF11;
        // F12 follows F11 with each modifier.
        return keys::extended(static_cast<std::uint8_t>(f11 + (scancode == SDL_SCANCODE_F12)));
    }
    return std::nullopt;
}

// Alt with a key of the typing area that is not a letter: its scan code, character 00h.
std::uint8_t alt_typing_scan(SDL_Scancode scancode) {
    if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_0) {
        return static_cast<std::uint8_t>(scan::kAlt1 + (scancode - SDL_SCANCODE_1));
    }
    switch (scancode) {
        case SDL_SCANCODE_MINUS:
            return scan::kAltEquals - 1;
        case SDL_SCANCODE_EQUALS:
            return scan::kAltEquals;
        case SDL_SCANCODE_LEFTBRACKET:
            return 0x1A;
        case SDL_SCANCODE_RIGHTBRACKET:
            return 0x1B;
        case SDL_SCANCODE_SEMICOLON:
            return 0x27;
        case SDL_SCANCODE_APOSTROPHE:
            return 0x28;
        case SDL_SCANCODE_GRAVE:
            return 0x29;
        case SDL_SCANCODE_BACKSLASH:
            return 0x2B;
        case SDL_SCANCODE_COMMA:
            return 0x33;
        case SDL_SCANCODE_PERIOD:
            return 0x34;
        case SDL_SCANCODE_SLASH:
            return 0x35;
        default:
            return 0;
    }
}

// Ctrl with a key of the typing area that is not a letter.
std::optional<KeyWord> ctrl_typing_key(SDL_Scancode scancode) {
    switch (scancode) {
        case SDL_SCANCODE_2:
            return keys::kCtrl2;
        case SDL_SCANCODE_6:
            return key_word(0x07, 0x1E);
        case SDL_SCANCODE_MINUS:
            return key_word(0x0C, 0x1F);
        case SDL_SCANCODE_LEFTBRACKET:
            return key_word(0x1A, 0x1B);
        case SDL_SCANCODE_RIGHTBRACKET:
            return key_word(0x1B, 0x1D);
        case SDL_SCANCODE_BACKSLASH:
            return key_word(0x2B, 0x1C);
        default:
            return std::nullopt;
    }
}

bool is_modifier(SDL_Scancode scancode) {
    return scancode >= SDL_SCANCODE_LCTRL && scancode <= SDL_SCANCODE_RGUI;
}

bool is_lock(SDL_Scancode scancode) {
    return scancode == SDL_SCANCODE_NUMLOCKCLEAR || scancode == SDL_SCANCODE_CAPSLOCK ||
           scancode == SDL_SCANCODE_SCROLLLOCK;
}

// Text events carry printable characters; the control keys come as key presses.
bool is_control(char32_t c) {
    return c < 0x20 || c == 0x7F;
}

bool same_letter(char32_t typed, SDL_Keycode keycode) {
    if (typed >= U'A' && typed <= U'Z') typed += U'a' - U'A';
    return static_cast<SDL_Keycode>(typed) == keycode;
}

}  // namespace

Hotkey hotkey_for(SDL_Scancode scancode, std::uint16_t mod) {
    const bool ctrl = mod & kCtrl, alt = mod & kAlt, shift = mod & kShift;
    if (alt && !ctrl && (scancode == SDL_SCANCODE_RETURN || scancode == SDL_SCANCODE_KP_ENTER)) {
        return Hotkey::fullscreen;
    }
    if (scancode == SDL_SCANCODE_F11 && !ctrl && !alt && !shift) return Hotkey::fullscreen;
    if (ctrl && !alt && scancode == SDL_SCANCODE_F5) return Hotkey::screenshot;
    if (ctrl && !alt && scancode == SDL_SCANCODE_F8) return Hotkey::mute;
    return Hotkey::none;
}

std::optional<KeyWord> key_word_for(SDL_Scancode scancode, SDL_Keycode keycode, std::uint16_t mod,
                                    bool enhanced) {
    const bool shift = mod & kShift, ctrl = mod & kCtrl, alt = mod & kAlt;
    const bool num_lock = mod & KMOD_NUM;

    if (ctrl && (scancode == SDL_SCANCODE_PAUSE || scancode == SDL_SCANCODE_SCROLLLOCK)) {
        return keys::kCtrlBreak;
    }
    if (auto f = function_key(scancode, mod)) return f;

    if (const CursorKey* key = cursor_key(scancode)) {
        // The keypad types digits when Num Lock and Shift disagree.
        if (!key->grey && num_lock != shift) return std::nullopt;
        const Scans& scans = key->scans;
        if (alt) return scans.alt ? std::optional(keys::extended(scans.alt)) : std::nullopt;
        const std::uint8_t code = ctrl ? scans.ctrl : scans.plain;
        return key->grey && enhanced ? keys::grey(code) : keys::extended(code);
    }

    switch (scancode) {
        case SDL_SCANCODE_RETURN:
        case SDL_SCANCODE_RETURN2:
        case SDL_SCANCODE_KP_ENTER:
            if (alt) return keys::extended(key_scan(keys::kEnter));
            return ctrl ? key_word(key_scan(keys::kEnter), 0x0A) : keys::kEnter;
        case SDL_SCANCODE_BACKSPACE:
            if (alt) return keys::extended(key_scan(keys::kBackspace));
            return ctrl ? key_word(key_scan(keys::kBackspace), 0x7F) : keys::kBackspace;
        case SDL_SCANCODE_TAB:
            if (alt) return keys::extended(kAltTab);
            if (ctrl) return keys::extended(kCtrlTab);
            return shift ? keys::kShiftTab : keys::kTab;
        case SDL_SCANCODE_ESCAPE:
            return alt ? keys::extended(key_scan(keys::kEscape)) : keys::kEscape;
        case SDL_SCANCODE_PRINTSCREEN:
            return ctrl && !alt ? std::optional(keys::kCtrlPrintScreen) : std::nullopt;
        case SDL_SCANCODE_SPACE:
            if (ctrl || alt) return key_word(0x39, 0x20);
            return std::nullopt;
        default:
            break;
    }

    if (!ctrl && !alt) return std::nullopt;  // typed text comes by text input
    if (is_modifier(scancode)) return std::nullopt;
    if (alt) {
        if (auto letter = letter_of(scancode, keycode)) return keys::alt_letter(*letter);
        if (const std::uint8_t code = alt_typing_scan(scancode)) return keys::extended(code);
        return std::nullopt;
    }
    if (auto letter = letter_of(scancode, keycode)) return keys::ctrl(*letter);
    return ctrl_typing_key(scancode);
}

void KeyTranslator::take(const SDL_Event& event, KeyInput& out) {
    switch (event.type) {
        case SDL_KEYDOWN:
            key_down(event.key.keysym, event.key.repeat != 0, out);
            break;
        case SDL_KEYUP:
            key_up(event.key.keysym, out);
            break;
        case SDL_TEXTINPUT:
            text(event.text.text, out);
            break;
        default:
            break;
    }
}

void KeyTranslator::end_batch(KeyInput& out) {
    if (held_alt_) out.keys.push_back(held_alt_->word);
    held_alt_.reset();
}

void KeyTranslator::reset() {
    mod_ = 0;
    composed_.reset();
    held_alt_.reset();
}

void KeyTranslator::key_down(const SDL_Keysym& key, bool repeat, KeyInput& out) {
    end_batch(out);
    mod_ = key.mod;
    if (is_modifier(key.scancode)) return;

    if (const Hotkey hotkey = hotkey_for(key.scancode, key.mod); hotkey != Hotkey::none) {
        if (!repeat) out.hotkey = hotkey;
        return;
    }
    const bool alt = key.mod & kAlt, ctrl = key.mod & kCtrl;
    if (alt && !ctrl) {
        if (auto digit = keypad_digit(key.scancode)) {
            if (!repeat) composed_ = (composed_.value_or(0) * 10 + *digit) % 256;
            return;
        }
    }
    // Any other key spoils a code being composed; the lock keys do not.
    if (!is_lock(key.scancode)) composed_.reset();

    const auto word = key_word_for(key.scancode, key.sym, key.mod, enhanced_);
    if (!word) return;
    // Right Alt alone may be AltGr: whether it types a character shows once
    // the text event that follows the key has come, or has not.
    const bool right_alt_only = (key.mod & KMOD_RALT) && !(key.mod & KMOD_LALT) && !ctrl;
    if (right_alt_only &&
        (letter_of(key.scancode, key.sym) || alt_typing_scan(key.scancode) != 0)) {
        held_alt_ = HeldAlt{*word, key.sym};
        return;
    }
    out.keys.push_back(*word);
}

void KeyTranslator::key_up(const SDL_Keysym& key, KeyInput& out) {
    end_batch(out);
    mod_ = key.mod;
    const bool alt_let_go =
        (key.scancode == SDL_SCANCODE_LALT || key.scancode == SDL_SCANCODE_RALT) &&
        !(key.mod & kAlt);
    if (alt_let_go && composed_) {
        // Code 0 would read as Ctrl-Break; the firmware sends nothing for it.
        if (*composed_ != 0)
            out.keys.push_back(keys::character(static_cast<std::uint8_t>(*composed_)));
        composed_.reset();
    }
}

void KeyTranslator::text(const char* utf8, KeyInput& out) {
    const std::string_view text = utf8;
    std::size_t at = 0;
    if (held_alt_) {
        std::size_t peek = 0;
        const char32_t first = text.empty() ? 0 : next_code_point(text, peek);
        if (same_letter(first, held_alt_->keycode)) {
            end_batch(out);  // Alt with the key's own character: an Alt key after all
            return;
        }
        held_alt_.reset();  // AltGr: the layout's character stands
    } else if (mod_ & (kCtrl | kAlt)) {
        return;
    }
    while (at < text.size()) {
        const char32_t c = next_code_point(text, at);
        if (auto code = is_control(c) ? std::nullopt : unicode_to_cp437(c)) {
            out.keys.push_back(keys::character(*code));
        } else {
            ++out.refused;
        }
    }
}

}  // namespace jibester
