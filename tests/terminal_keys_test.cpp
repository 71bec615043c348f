// Key decoding: what terminals send, as the PC's key words.

#include "host/terminal/terminal_keys.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace jibester {
namespace {

std::vector<TerminalInput> characters(std::u32string_view text) {
    std::vector<TerminalInput> items;
    for (char32_t c : text) items.push_back({false, c});
    return items;
}

std::string words(const std::vector<std::optional<KeyWord>>& keys) {
    std::string out;
    for (const auto& key : keys) {
        char text[8];
        std::snprintf(text, sizeof text, "%04X", key ? unsigned(*key) : 0xFFFFu);
        if (!out.empty()) out += ' ';
        out += key ? text : "refused";
    }
    return out;
}

TEST(TerminalKeys, CharactersBecomeTheKeyWordsOfTheirKeys) {
    struct Case {
        char32_t c;
        bool alt;
        std::optional<KeyWord> expected;
    };
    const Case cases[] = {
        {U'a', false, 0x1E61},        {U'A', false, 0x1E41}, {U'1', false, 0x0231},
        {U'!', false, 0x0221},        {U' ', false, 0x3920}, {U'~', false, 0x297E},
        {U'a', true, 0x1E00},         {U'A', true, 0x1E00},  {U'1', true, 0x7800},
        {U'=', true, 0x8300},         {U'[', true, 0x1A00},  {U' ', true, 0x3920},
        {0x01, false, 0x1E01},        {0x03, false, 0x2E03}, {0x1A, false, 0x2C1A},
        {0x00, false, 0x0000},        {0x08, false, 0x0E08}, {0x7F, false, 0x0E08},
        {0x7F, true, 0x0E00},         {0x09, false, 0x0F09}, {0x0D, false, 0x1C0D},
        {0x0A, false, 0x1C0A},        {0x1B, false, 0x011B}, {0x1C, false, 0x2B1C},
        {0x1F, false, 0x0C1F},        {0x01, true, 0x1E00},  {U'é', false, 0x0082},
        {U'░', false, 0x00B0},        {U'☺', false, 0x0001}, {U'€', false, std::nullopt},
        {U'中', false, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pc_character(c.c, c.alt), c.expected)
            << "U+" << std::hex << unsigned(c.c) << (c.alt ? " with Alt" : "");
    }
}

TEST(TerminalKeys, ModifiedKeysTakeAltOverCtrlOverShift) {
    EXPECT_EQ(pc_key(NamedKey::left), 0x4BE0);
    EXPECT_EQ(pc_key(NamedKey::left, {true, false, false}), 0x4BE0);
    EXPECT_EQ(pc_key(NamedKey::left, {true, false, true}), 0x73E0);
    EXPECT_EQ(pc_key(NamedKey::left, {true, true, true}), 0x9B00);
    EXPECT_EQ(pc_key(NamedKey::f1, {true, false, false}), 0x5400);
    EXPECT_EQ(pc_key(NamedKey::f10, {false, false, true}), 0x6700);
    EXPECT_EQ(pc_key(NamedKey::f12, {false, true, false}), 0x8C00);
    EXPECT_EQ(pc_key(NamedKey::page_up, {false, false, true}), 0x84E0);

    // Each named key alone, with Shift, with Ctrl and with Alt.
    struct Row {
        NamedKey key;
        KeyWord plain, shift, ctrl, alt;
    };
    const Row rows[] = {
        {NamedKey::up, 0x48E0, 0x48E0, 0x8DE0, 0x9800},
        {NamedKey::down, 0x50E0, 0x50E0, 0x91E0, 0xA000},
        {NamedKey::insert, 0x52E0, 0x52E0, 0x92E0, 0xA200},
        {NamedKey::del, 0x53E0, 0x53E0, 0x93E0, 0xA300},
        {NamedKey::end, 0x4FE0, 0x4FE0, 0x75E0, 0x9F00},
        {NamedKey::f11, 0x8500, 0x8700, 0x8900, 0x8B00},
        {NamedKey::backspace, 0x0E08, 0x0E08, 0x0E7F, 0x0E00},
        {NamedKey::tab, 0x0F09, 0x0F00, 0x9400, 0xA500},
        {NamedKey::back_tab, 0x0F00, 0x0F00, 0x9400, 0xA500},
        {NamedKey::enter, 0x1C0D, 0x1C0D, 0x1C0A, 0x1C00},
        {NamedKey::escape, 0x011B, 0x011B, 0x011B, 0x0100},
        {NamedKey::ctrl_break, 0x0000, 0x0000, 0x0000, 0x0000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.key));
        EXPECT_EQ(pc_key(row.key), row.plain);
        EXPECT_EQ(pc_key(row.key, {true, false, false}), row.shift);
        EXPECT_EQ(pc_key(row.key, {false, false, true}), row.ctrl);
        EXPECT_EQ(pc_key(row.key, {false, true, false}), row.alt);
    }
}

// What terminals send that their descriptions may not name.
TEST(TerminalKeys, EscapeSequencesOfTheCommonTerminals) {
    struct Case {
        std::u32string_view sent;
        std::string expected;
    };
    const Case cases[] = {
        // xterm and VTE, and tmux with TERM=screen
        {U"\x1b[1;5D", "73E0"},
        {U"\x1b[1;5C", "74E0"},
        {U"\x1b[1;5H", "77E0"},
        {U"\x1b[1;5F", "75E0"},
        {U"\x1b[5;5~", "84E0"},
        {U"\x1b[6;5~", "76E0"},
        {U"\x1b[1;3A", "9800"},
        {U"\x1b[1;2B", "50E0"},
        {U"\x1b[3;5~", "93E0"},
        {U"\x1b[15;2~", "5800"},
        {U"\x1b[24;5~", "8A00"},
        {U"\x1b[1;2P", "5400"},
        {U"\x1b[Z", "0F00"},
        // Home and End in all their forms
        {U"\x1b[H", "47E0"},
        {U"\x1b[F", "4FE0"},
        {U"\x1bOH", "47E0"},
        {U"\x1bOF", "4FE0"},
        {U"\x1b[1~", "47E0"},
        {U"\x1b[4~", "4FE0"},
        {U"\x1b[7~", "47E0"},
        {U"\x1b[8~", "4FE0"},
        // rxvt's modifiers
        {U"\x1b[7^", "77E0"},
        {U"\x1b[8^", "75E0"},
        {U"\x1b[2$", "52E0"},
        {U"\x1bOd", "73E0"},
        {U"\x1b[c", "4DE0"},
        // the Linux console's F1-F5, and the keypad in application mode
        {U"\x1b[[A", "3B00"},
        {U"\x1b[[E", "3F00"},
        // anything else after ESC [ [ is Alt-[ and keys of their own
        {U"\x1b[[x", "1A00 1A5B 2D78"},
        {U"\x1b[[\x1b", "1A00 1A5B 011B"},
        {U"\x1b[[", "1A00 1A5B"},
        {U"\x1bOM", "1C0D"},
        {U"\x1bOq", "0231"},
        // characters with modifiers: fixterms and xterm's modifyOtherKeys
        {U"\x1b[97;3u", "1E00"},
        {U"\x1b[99;5u", "2E03"},
        {U"\x1b[27;5;97~", "1E01"},
        // Esc alone, Esc twice, and Esc as Alt
        {U"\x1b", "011B"},
        {U"\x1b\x1b", "011B 011B"},
        {U"\x1bx", "2D00"},
        {U"\x1b[", "1A00"},
        {U"\x1b\x7f", "0E00"},
        // replies that are no keys vanish, and what follows still counts
        {U"\x1b[<0;12;5M", ""},
        {U"\x1b[I", ""},
        {U"\x1b[99~q", "1071"},
        {U"hi\x1b[Dé€", "2368 1769 4BE0 0082 refused"},
    };
    const TerminalKeyDecoder decoder;
    for (const Case& c : cases) {
        const auto items = characters(c.sent);
        std::string shown;
        for (char32_t ch : c.sent)
            shown += ch == 0x1B ? std::string("ESC") : std::string(1, char(ch));
        EXPECT_EQ(words(decoder.decode(items)), c.expected) << shown;
    }
}

// Nothing in a sequence is an Esc, so an Esc always starts afresh: a batch
// decodes as its pieces cut before each Esc, and a last Esc is the Esc key.
TEST(TerminalKeys, AnEscStartsAfreshWhateverCameBefore) {
    const std::u32string_view heads[] = {
        U"",        U"\x1b",       U"\x1b[",     U"\x1b[[",  U"\x1bO",
        U"\x1b[1;", U"\x1b[27;5;", U"\x1b[<0;1", U"\x1b[1$", U"x",
    };
    const std::u32string_view tails[] = {U"\x1b", U"\x1bx", U"\x1b[A", U"\x1b[[A", U"\x1b\x1b"};
    const TerminalKeyDecoder decoder;
    for (const auto head : heads) {
        for (const auto tail : tails) {
            const auto whole =
                decoder.decode(characters(std::u32string(head) + std::u32string(tail)));
            auto pieces = decoder.decode(characters(head));
            const auto rest = decoder.decode(characters(tail));
            pieces.insert(pieces.end(), rest.begin(), rest.end());
            EXPECT_EQ(words(whole), words(pieces))
                << "head of " << head.size() << ", tail of " << tail.size();
        }
    }
}

TEST(TerminalKeys, BoundKeyCodesWithAltFromAnEscBefore) {
    TerminalKeyDecoder decoder;
    constexpr int kCtrlLeft = 560, kHome = 262;
    decoder.bind(kCtrlLeft, NamedKey::left, {false, false, true});
    decoder.bind(kHome, NamedKey::home);
    const std::vector<TerminalInput> items = {
        {true, kCtrlLeft}, {true, kHome}, {false, 0x1B}, {true, kHome}, {true, 999}, {false, U'z'},
    };
    EXPECT_EQ(words(decoder.decode(items)), "73E0 47E0 9700 2C7A");
}

// Curses hands over UTF-8 as bytes; an ill-formed sequence is one refused
// character and holds back nothing after it.
TEST(TerminalKeys, Utf8BytesAreReadAsTextWhereAsked) {
    struct Case {
        std::string bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"\xC3\xA9", "0082"},                    // é
        {"\xE2\x96\x91x", "00B0 2D78"},          // ░ then x
        {"\xC0\x80\r", "refused refused 1C0D"},  // an overlong NUL, then Enter
        {"\xE0\x80\x83\r", "refused refused refused 1C0D"},
        {"\xE2\x82\r", "refused 1C0D"},  // cut short by Enter
        {"\x1b\xC3\xA9", "0082"},        // Alt with é: é has no Alt form
        {"\xC3\x1b", "refused 011B"},    // cut short by a last Esc
    };
    TerminalKeyDecoder decoder;
    decoder.set_utf8_bytes(true);
    for (const Case& c : cases) {
        std::vector<TerminalInput> items;
        for (unsigned char byte : c.bytes) items.push_back({false, byte});
        EXPECT_EQ(words(decoder.decode(items)), c.expected) << c.expected;
    }
}

// A read that ends inside a character keeps its bytes for the next read;
// one that ends on a whole or an ill-formed sequence keeps nothing.
TEST(TerminalKeys, ACharacterCutOffByTheEndOfAReadIsHeldBack) {
    struct Case {
        std::string bytes;
        std::size_t held;
    };
    const Case cases[] = {
        {"Jos\xC3", 1},
        {"\xE2\x96", 2},
        {"\xF0\x9F\x98", 3},
        {"\xC3\xA9", 0},
        {"abc", 0},
        {"\xC0", 0},  // C0 leads nothing
        {"\xE0\x80", 0},
        {"\xED\xA0", 0},  // overlong, surrogate: ill-formed already
        {"\xF4\x90", 0},
        {"\xA9", 0},  // past U+10FFFF; a lone continuation
        {"\xE2\x96\x91\xE2", 1},
        {"\xF0\x9F\x98\x80", 0},
    };
    TerminalKeyDecoder decoder;
    decoder.set_utf8_bytes(true);
    for (const Case& c : cases) {
        std::vector<TerminalInput> items;
        for (unsigned char byte : c.bytes) items.push_back({false, byte});
        EXPECT_EQ(decoder.incomplete_character(items), c.held) << words(decoder.decode(items));
    }
    // A key code before the last byte ends any character; without UTF-8 bytes nothing is held.
    EXPECT_EQ(
        decoder.incomplete_character(std::vector<TerminalInput>{{false, 0xE2}, {true, 0x104}}), 0u);
    decoder.set_utf8_bytes(false);
    EXPECT_EQ(decoder.incomplete_character(std::vector<TerminalInput>{{false, 0xC3}}), 0u);
}

TEST(TerminalKeys, EightBitMetaOnlyWhereAsked) {
    TerminalKeyDecoder decoder;
    const std::vector<TerminalInput> items = {{false, 0xE1}};
    EXPECT_EQ(words(decoder.decode(items)), "00A0");  // á in code page 437
    decoder.set_eight_bit_meta(true);
    EXPECT_EQ(words(decoder.decode(items)), "1E00");
}

}  // namespace
}  // namespace jibester
