/*
 * Turns a batch of terminal input items, each a key code or a character value, into PC keyboard
 * words of scan code and character. The decoder first joins UTF-8 bytes into characters where it
 * is set to, then walks the batch once, sorting items into bound key codes, plain characters and
 * what follows an Esc. An Esc may begin a CSI or SS3 sequence, stand for Alt with the next item,
 * or be the Escape key itself. These routes meet in two functions, one for named keys and one for
 * characters. Key codes must be bound before decoding, since unbound ones yield nothing.
 */
#include "host/terminal/terminal_keys.hpp"

#include <array>
#include <string>

#include "host/cp437.hpp"
#include "host/pc_keys.hpp"
#include "input/keys.hpp"

namespace jibester {

namespace {

namespace scan = keys::scan;

// Indexed by NamedKey, up to `enter` and `escape`.
constexpr std::array<PcKey, 27> kPcKeys = {
    PcKey::up,    PcKey::down,   PcKey::left,       PcKey::right,   PcKey::home,
    PcKey::end,   PcKey::insert, PcKey::delete_key, PcKey::page_up, PcKey::page_down,
    PcKey::f1,    PcKey::f2,     PcKey::f3,         PcKey::f4,      PcKey::f5,
    PcKey::f6,    PcKey::f7,     PcKey::f8,         PcKey::f9,      PcKey::f10,
    PcKey::f11,   PcKey::f12,    PcKey::backspace,  PcKey::tab,     PcKey::tab,
    PcKey::enter, PcKey::escape,
};

// Scan codes of the US keyboard for 20h to 7Eh; shifted characters share
// the scan code of their key.
constexpr std::array<std::uint8_t, 95> kScanOfAscii = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D,  //  !"#$%&'()*+
    0x33, 0x0C, 0x34, 0x35,                                                  // ,-./
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,              // 0-9
    0x27, 0x27, 0x33, 0x0D, 0x34, 0x35, 0x03,                                // :;<=>?@
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26,  // A-L
    0x32, 0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D,  // M-X
    0x15, 0x2C,                                                              // Y-Z
    0x1A, 0x2B, 0x1B, 0x07, 0x0C, 0x29,                                      // [\]^_`
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26,  // a-l
    0x32, 0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D,  // m-x
    0x15, 0x2C,                                                              // y-z
    0x1A, 0x2B, 0x1B, 0x29,                                                  // {|}~
};

// The index is unchecked, so c must lie in 20h to 7Eh. For 'a', 61h - 20h = 65, which holds 1Eh.
std::uint8_t scan_of(char32_t c) {
    return kScanOfAscii[c - 0x20];
}

// Alt with a key: the digit row has codes of its own, the rest carry the
// key's scan code with character 0.
KeyWord alt_of_scan(std::uint8_t scan) {
    // Scan codes 02h to 0Dh are the keys 1 to =, so Alt-1 becomes 02h + 76h = 78h and Alt-=
    // becomes 83h.
    if (scan >= 0x02 && scan <= 0x0D) return key_word(static_cast<std::uint8_t>(scan + 0x76), 0);
    return key_word(scan, 0);
}

// A parameter of 0 or 1 means no modifiers; 6 gives mask 5, which is Shift with Ctrl.
KeyModifiers modifiers_of(int parameter) {
    // xterm's encoding: 1 + (1 shift, 2 alt, 4 ctrl, 8 meta)
    const int mask = parameter > 1 ? parameter - 1 : 0;
    // The 10 tests bits 2 and 8 together, so Meta counts as Alt. The order of the fields is Shift,
    // Alt, Ctrl.
    return {(mask & 1) != 0, (mask & 10) != 0, (mask & 4) != 0};
}

// Maps the number before a closing ~, ^, $ or @ to its key. Home and End have two numbers each
// because terminals differ.
std::optional<NamedKey> key_of_tilde(int number) {
    switch (number) {
        case 1:
        case 7:
            return NamedKey::home;
        case 2:
            return NamedKey::insert;
        case 3:
            return NamedKey::del;
        case 4:
        case 8:
            return NamedKey::end;
        case 5:
            return NamedKey::page_up;
        case 6:
            return NamedKey::page_down;
        case 23:
            return NamedKey::f11;
        case 24:
            return NamedKey::f12;
        default:
            break;
    }
    // The numbering skips 16 and 22, hence two ranges. Both need the function keys to be
    // consecutive in NamedKey: 20 gives f6 + 3, which is f9.
    if (number >= 11 && number <= 15) return static_cast<NamedKey>(int(NamedKey::f1) + number - 11);
    if (number >= 17 && number <= 21) return static_cast<NamedKey>(int(NamedKey::f6) + number - 17);
    return std::nullopt;
}

// Serves CSI and SS3 sequences alike, so ESC [ A and ESC O A are both the up arrow.
std::optional<NamedKey> key_of_letter(char32_t final) {
    switch (final) {
        case 'A':
            return NamedKey::up;
        case 'B':
            return NamedKey::down;
        case 'C':
            return NamedKey::right;
        case 'D':
            return NamedKey::left;
        case 'H':
            return NamedKey::home;
        case 'F':
            return NamedKey::end;
        case 'P':
            return NamedKey::f1;
        case 'Q':
            return NamedKey::f2;
        case 'R':
            return NamedKey::f3;
        case 'S':
            return NamedKey::f4;
        case 'Z':
            return NamedKey::back_tab;
        default:
            return std::nullopt;
    }
}

// A character reported with modifiers (CSI u, or xterm's 27;m;c~).
std::optional<KeyWord> character_with(char32_t c, KeyModifiers m) {
    // These characters are named keys, and going through pc_key keeps Shift and Ctrl, which
    // pc_character has no way to take.
    switch (c) {
        case 0x0D:
            return pc_key(NamedKey::enter, m);
        case 0x09:
            return pc_key(m.shift ? NamedKey::back_tab : NamedKey::tab, m);
        case 0x1B:
            return pc_key(NamedKey::escape, m);
        case 0x08:
        case 0x7F:
            return pc_key(NamedKey::backspace, m);
        default:
            break;
    }
    // Ctrl folds a letter to its control character: 'c', 63h, becomes 03h, and '@' becomes 0,
    // which is Ctrl-Break. With Alt held as well, Alt wins and the character stays whole.
    if (m.ctrl && !m.alt && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '@')) {
        return pc_character(c & 0x1F);
    }
    return pc_character(c, m.alt);
}

// Filled by read_sequence and acted on by decode. The parameters stay empty when the sequence
// holds neither a number nor a separator.
struct Sequence {
    char32_t introducer = 0;  // '[' or 'O'
    std::vector<int> parameters;
    bool private_marker = false;  // mouse reports and other replies, not keys
    bool linux_function = false;  // ESC [ [ A to ESC [ [ E
    char32_t final = 0;
};

// An omitted parameter counts as 1, which as a modifier means none. Capping at six digits keeps
// std::stoi from throwing on an overlong number.
int parameter_value(const std::string& digits) {
    if (digits.empty()) return 1;
    return digits.size() > 6 ? 999999 : std::stoi(digits);
}

bool is_final(char32_t c) {
    // rxvt ends Shift-modified keys with '$', which is no final byte elsewhere
    return (c >= 0x40 && c <= 0x7E) || c == '$';
}

// Reads a CSI or SS3 sequence whose introducer is at batch[start]; gives the
// number of items it took, or 0 when the items do not form one.
std::size_t read_sequence(std::span<const TerminalInput> batch, std::size_t start, Sequence& out) {
    // Starts afresh, but a failed read may leave it partly filled, so it means something only when
    // the result is not 0.
    out = {};
    out.introducer = batch[start].value;
    std::size_t i = start + 1;
    // The Linux console's F1-F5: ESC [ [ A to ESC [ [ E. Any other item after
    // ESC [ [ ends no sequence: the Esc was Alt with '[', and the items after
    // it are keys of their own.
    if (out.introducer == '[' && i < batch.size() && !batch[i].key_code && batch[i].value == '[') {
        const bool function_key = i + 1 < batch.size() && !batch[i + 1].key_code &&
                                  batch[i + 1].value >= 'A' && batch[i + 1].value <= 'E';
        if (!function_key) return 0;
        out.final = batch[i + 1].value;
        out.linux_function = true;
        // Three items: both brackets and the letter. The Esc before them is not counted.
        return 3;
    }
    std::string number;
    bool any_number = false;
    for (; i < batch.size(); ++i) {
        // A key code cannot be part of a sequence, so one in the middle breaks it off.
        if (batch[i].key_code) return 0;
        const char32_t c = batch[i].value;
        if (c >= '0' && c <= '9') {
            number += static_cast<char>(c);
            // Stays set after a separator clears the number, so a '$' still ends a sequence that
            // had digits earlier on.
            any_number = true;
        } else if (c == ';' || c == ':') {
            out.parameters.push_back(parameter_value(number));
            number.clear();
        } else if (c >= 0x3C && c <= 0x3F) {
            // One of < = > ?. Reading goes on to the final byte, so that the whole reply is
            // swallowed rather than typed as characters.
            out.private_marker = true;
        } else if (is_final(c) && (c != '$' || any_number)) {
            // The last number has no separator after it and is added here. "[1;5A" gives 1 and 5
            // and takes five items, while "[A" leaves the list empty.
            if (!number.empty() || !out.parameters.empty()) {
                out.parameters.push_back(parameter_value(number));
            }
            out.final = c;
            return i - start + 1;
        } else if (c < 0x20 || c > 0x2F) {
            return 0;  // no sequence: the Esc was Alt with the introducer
        }
    }
    // The batch ended before a final byte, which also counts as no sequence.
    return 0;
}

}  // namespace

KeyWord pc_key(NamedKey key, KeyModifiers modifiers) {
    // Has to come before the table lookup, as kPcKeys has no entry for it.
    if (key == NamedKey::ctrl_break) return keys::kCtrlBreak;
    // Terminals name the grey keys, so they come as the enhanced keyboard's.
    const HeldModifiers held{modifiers.shift || key == NamedKey::back_tab, modifiers.ctrl,
                             modifiers.alt};
    // HeldModifiers takes Shift, Ctrl, Alt, unlike the order in KeyModifiers. Back-tab shares
    // PcKey::tab in the table, so the forced Shift is what tells the two apart. The result is
    // dereferenced unchecked: each key in the table needs a word under the modifiers given.
    return *pc_key_word(kPcKeys[static_cast<std::size_t>(key)], std::nullopt, held, true);
}

// Gives nothing for a character that code page 437 lacks. Control characters are read as the keys
// that send them, so 09h is Tab and not Ctrl-I.
std::optional<KeyWord> pc_character(char32_t c, bool alt) {
    if (c >= 0x20 && c <= 0x7E) {
        const std::uint8_t scan = scan_of(c);
        if (!alt) return key_word(scan, static_cast<std::uint8_t>(c));
        // Alt-Space keeps its character; other keys lose theirs, so Alt-A is scan code 1Eh with
        // character 0.
        return c == ' ' ? key_word(scan, ' ') : alt_of_scan(scan);
    }
    switch (c) {
        case 0x00:
            return pc_key(NamedKey::ctrl_break);
        // Terminals differ in which of the two Backspace sends.
        case 0x08:
        case 0x7F:
            return pc_key(NamedKey::backspace, {false, alt, false});
        case 0x09:
            return pc_key(NamedKey::tab, {false, alt, false});
        case 0x0D:
            return pc_key(NamedKey::enter, {false, alt, false});
        case 0x0A:
            return alt ? key_word(0x1C, 0) : key_word(0x1C, 0x0A);  // Ctrl-Enter
        case 0x1B:
            return pc_key(NamedKey::escape, {false, alt, false});
        case 0x1C:
        case 0x1D:
        case 0x1E:
        case 0x1F: {
            // Ctrl with \ ] 6 -
            constexpr std::array<std::uint8_t, 4> scans = {0x2B, 0x1B, 0x07, 0x0C};
            const std::uint8_t scan = scans[c - 0x1C];
            // For 1Eh, Ctrl-6, the scan code is 07h; with Alt it moves to the digit row's own
            // code, 7Dh.
            return alt ? alt_of_scan(scan) : key_word(scan, static_cast<std::uint8_t>(c));
        }
        default:
            break;
    }
    // The cases above took 0 and 1Bh to 1Fh, so c is 01h to 1Ah here and the lookup stays within a
    // to z: 03h leads to 'c', scan code 2Eh.
    if (c < 0x20) {  // Ctrl with a letter
        const std::uint8_t scan = scan_of(U'a' + c - 1);
        return alt ? key_word(scan, 0) : key_word(scan, static_cast<std::uint8_t>(c));
    }
    // No key of the US table types these, so the scan code is 0, and Alt makes no difference.
    if (const auto code = unicode_to_cp437(c)) return key_word(0, *code);
    return std::nullopt;
}

// Binding a key code again replaces its earlier meaning.
void TerminalKeyDecoder::bind(int key_code, NamedKey key, KeyModifiers modifiers) {
    bound_[key_code] = {key, modifiers};
}

// Replaces each run of byte items by the characters it encodes: C3h A9h become the single item
// E9h. Key codes, ASCII and values above FFh pass unchanged and end a run.
std::vector<TerminalInput> TerminalKeyDecoder::with_utf8_read(
    std::span<const TerminalInput> batch) const {
    std::vector<TerminalInput> items;
    std::size_t i = 0;
    while (i < batch.size()) {
        if (batch[i].key_code || batch[i].value < 0x80 || batch[i].value > 0xFF) {
            items.push_back(batch[i++]);
            continue;
        }
        std::string bytes;  // the run of bytes from 80h on, read as text
        for (; i < batch.size() && !batch[i].key_code && batch[i].value >= 0x80 &&
               batch[i].value <= 0xFF;
             ++i) {
            bytes += static_cast<char>(batch[i].value);
        }
        // The loop has no step of its own; next_code_point moves the position on.
        for (std::size_t at = 0; at < bytes.size();) {
            items.push_back({false, next_code_point(bytes, at)});
        }
    }
    return items;
}

// Tells how many items at the end are the start of an unfinished UTF-8 character. Three are enough
// to look at, since a character has at most four bytes, and one byte per item makes the byte count
// an item count.
std::size_t TerminalKeyDecoder::incomplete_character(std::span<const TerminalInput> batch) const {
    if (!utf8_bytes_) return 0;
    std::string tail;  // the last three items, when they are bytes
    for (std::size_t i = batch.size() > 3 ? batch.size() - 3 : 0; i < batch.size(); ++i) {
        if (batch[i].key_code || batch[i].value > 0xFF) {
            // Bytes before a key code or a wide character cannot be continued by what comes after
            // it.
            tail.clear();
        } else {
            tail += static_cast<char>(batch[i].value);
        }
    }
    return incomplete_utf8_tail(tail);
}

std::vector<std::optional<KeyWord>> TerminalKeyDecoder::decode(
    std::span<const TerminalInput> given) const {
    // Declared out here because the span below may point into it for the rest of the call.
    std::vector<TerminalInput> read;
    if (utf8_bytes_) read = with_utf8_read(given);
    const std::span<const TerminalInput> batch = utf8_bytes_ ? read : given;
    std::vector<std::optional<KeyWord>> out;
    auto code = [&](std::uint32_t value, bool alt) {
        const auto found = bound_.find(static_cast<int>(value));
        // An unbound key code adds nothing, whereas a character without a word adds an empty
        // entry.
        if (found == bound_.end()) return;
        KeyModifiers modifiers = found->second.modifiers;
        modifiers.alt = modifiers.alt || alt;
        out.push_back(pc_key(found->second.key, modifiers));
    };
    auto character = [&](char32_t c, bool alt) {
        // The high bit stands for Alt here: E1h is Alt with 61h, 'a'.
        if (eight_bit_meta_ && c >= 0x80 && c <= 0xFF) {
            out.push_back(pc_character(c & 0x7F, true));
        } else {
            out.push_back(pc_character(c, alt));
        }
    };
    auto sequence = [&](const Sequence& s) {
        if (s.linux_function) {
            // read_sequence lets through A to E alone, so this stays within F1 to F5.
            out.push_back(pc_key(static_cast<NamedKey>(int(NamedKey::f1) + (s.final - 'A'))));
            return;
        }
        if (s.private_marker) return;
        const auto& p = s.parameters;
        // With the default of 1, a missing second parameter means no modifiers.
        const int first = p.empty() ? 1 : p[0];
        const int second = p.size() > 1 ? p[1] : 1;
        if (s.introducer == 'O') {
            if (s.final >= 'a' && s.final <= 'd') {  // rxvt's Ctrl with the arrows
                constexpr std::array<NamedKey, 4> arrows = {NamedKey::up, NamedKey::down,
                                                            NamedKey::right, NamedKey::left};
                out.push_back(pc_key(arrows[s.final - 'a'], {false, false, true}));
                return;
            }
            if (s.final == 'M') {
                out.push_back(pc_key(NamedKey::enter));
                return;
            }
            if (s.final >= 'j' && s.final <= 'y') {  // the keypad in application mode
                // The 16 characters match j to y in order, so 'p' is '0'. They become the words of
                // the main keyboard's keys.
                constexpr std::string_view keypad = "*+,-./0123456789";
                out.push_back(pc_character(static_cast<char32_t>(keypad[s.final - 'j'])));
                return;
            }
            // Some terminals put the modifier straight after the introducer.
            const int m = p.size() == 1 ? first : second;
            // ESC O 5 A has one parameter, so 5 is the modifier and the key is Ctrl-Up; in ESC O
            // 1;5 P it is the second.
            if (const auto key = key_of_letter(s.final))
                out.push_back(pc_key(*key, modifiers_of(m)));
            return;
        }
        switch (s.final) {
            case '~':
                // The form is 27;modifier;character, so 27;5;9~ is Ctrl with Tab.
                if (first == 27 && p.size() >= 3) {  // xterm's modifyOtherKeys
                    out.push_back(
                        character_with(static_cast<char32_t>(p[2]), modifiers_of(second)));
                } else if (const auto key = key_of_tilde(first)) {
                    out.push_back(pc_key(*key, modifiers_of(second)));
                }
                return;
            case '^':
            case '$':
            case '@':
                // rxvt: ^ Ctrl, $ Shift, @ both
                if (const auto key = key_of_tilde(first)) {
                    // Shift goes with $ and @, Ctrl with ^ and @.
                    out.push_back(pc_key(*key, {s.final != '^', false, s.final != '$'}));
                }
                return;
            case 'u':
                out.push_back(character_with(static_cast<char32_t>(first), modifiers_of(second)));
                return;
            case 'a':
            case 'b':
            case 'c':
            case 'd': {  // rxvt's Shift with the arrows
                constexpr std::array<NamedKey, 4> arrows = {NamedKey::up, NamedKey::down,
                                                            NamedKey::right, NamedKey::left};
                out.push_back(pc_key(arrows[s.final - 'a'], {true, false, false}));
                return;
            }
            default:
                // The first parameter is a mere placeholder here: ESC [ 1;5 A is Ctrl-Up.
                if (const auto key = key_of_letter(s.final)) {
                    out.push_back(pc_key(*key, modifiers_of(second)));
                }
                return;
        }
    };

    std::size_t i = 0;
    while (i < batch.size()) {
        const TerminalInput& item = batch[i];
        if (item.key_code) {
            code(item.value, false);
            ++i;
            continue;
        }
        // An Esc that ends the batch is the Escape key, so a sequence is recognized only when the
        // batch holds all of it.
        if (item.value != 0x1B || i + 1 == batch.size()) {
            character(item.value, false);
            ++i;
            continue;
        }
        const TerminalInput& next = batch[i + 1];
        if (next.key_code) {
            code(next.value, true);
            i += 2;
            continue;
        }
        if (next.value == 0x1B) {  // Esc pressed twice
            character(0x1B, false);
            // Steps past the first Esc alone, as the second may begin a sequence: ESC ESC [ A is
            // Escape, then Up.
            ++i;
            continue;
        }
        if (next.value == '[' || next.value == 'O') {
            Sequence s;
            if (const std::size_t used = read_sequence(batch, i + 1, s)) {
                sequence(s);
                // The 1 is the Esc, which read_sequence does not count.
                i += 1 + used;
                continue;
            }
        }
        // Alt with the character, which may be a '[' or 'O' that began no sequence; the items
        // after it are then decoded by themselves.
        character(next.value, true);
        i += 2;
    }
    return out;
}

}  // namespace jibester
