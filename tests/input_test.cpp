/*
 * Checks line input from the single key or byte up to the stored value: editing a line, splitting
 * it into fields, converting them, and asking again with Redo from start. The conversion tests
 * redirect both streams, which lets them compare the exact bytes written; the editor tests pass
 * keys through KeyHost, which hands over a batch at each wait. When keys or bytes run out the
 * program ends inside the call, so a flag set behind the call tells an accepted line from a
 * refused one. The last tests feed random input and check the limits.
 */
#include "input/input.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "input/convert.hpp"
#include "input/keys.hpp"
#include "input/strings.hpp"
#include "screen/display.hpp"
#include "test_host.hpp"

namespace jibester {
namespace {

using testing::text_row;

// None of the cases below converts to this value, so finding it in a target proves that nothing
// was stored.
constexpr Single kUntouched = -99;

std::string shown(const Runtime& rt, int row) {
    std::string text = text_row(rt.machine.video, row);
    // A row comes back at its full width, so the blanks behind the text are cut. On a blank row
    // find_last_not_of gives npos, and adding 1 wraps it to 0, which erases the whole string.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// --- conversion, through the whole of input_values with redirected streams ---

struct Answer {
    bool accepted;
    std::string output;  // what went to standard output
};

template <typename Target>
Answer answer(std::string_view typed, Target& target) {
    testing::Rig rig;
    rig.redirect_both();
    rig.host.stdin_bytes.assign(typed.begin(), typed.end());
    // Enter for the one line there is. If that line is refused, the next read finds no bytes left
    // and the program ends, so run returns with accepted still false.
    rig.host.stdin_bytes.push_back('\r');
    bool accepted = false;
    rig.run([&](Runtime& rt) {
        // The braces hold the prompt, whether "? " follows it, whether the cursor stays on the row
        // after Enter, and the targets in order.
        input_values(rt, {"", true, false, {&target}});
        accepted = true;
    });
    return {accepted, rig.host.stdout_bytes};
}

// What a refused line writes before asking again.
std::string refusal(std::string_view typed, std::string_view message) {
    // The first line end closes the typed line and the second leaves an empty row before the
    // message. A malformed line has no message of its own, so Redo from start follows at once.
    std::string text = "? " + std::string(typed) + "\r\n\r\n";
    if (!message.empty()) text += std::string(message) + "\r\n";
    return text + "Redo from start\r\n? ";
}

TEST(NumberFields, AcceptedLines) {
    // Blanks inside a number are skipped and missing parts count as zero: "2 5" is 25, "1E" is 1
    // and "E5" is 0. Hexadecimal and octal digits that fit in 16 bits are read as a signed 16-bit
    // value, so &H8000 gives -32768, while &H10000 needs 32 bits and gives 65536. The & suffix
    // asks for 32 bits at once, which makes &HFFFF& 65535 and not -1.
    struct Case {
        const char* typed;
        Single value;
    } cases[] = {
        {"", 0},
        {"25", 25},
        {"  25  ", 25},
        {"025", 25},
        {"+25", 25},
        {"25.", 25},
        {"25!", 25},
        {"25#", 25},
        {"25%", 25},
        {"25&", 25},
        {"2 5", 25},
        {"25 %", 25},
        {"-3", -3},
        {".5", 0.5f},
        {"1e3", 1000},
        {"1E3", 1000},
        {"1d3", 1000},
        {"1E+3", 1000},
        {"1 e 3", 1000},
        {"1E-3", 0.001f},
        {"1E", 1},
        {"-", 0},
        {"+", 0},
        {".", 0},
        {"E5", 0},
        {"&H1F", 31},
        {"&h1f", 31},
        {"&O17", 15},
        {"&17", 15},
        {"&HFFFF", -1},
        {"&H8000", -32768},
        {"&H10000", 65536},
        {"&H", 0},
        {"&", 0},
        {"&HFFFF&", 65535},
        {"&H-1", -1},
        {"&HFFFFFFFF", -1},
        {"&H7FFF%", 32767},
        {"123456789", 123456792},
        {"1E-50", 0},
        {"-1E-50", 0},
        {"32767%", 32767},
        {"-32768%", -32768},
        {"-2147483648&", -2147483648.0f},
        {"1.5E38", 1.5E38f},
        {"3.4028235E38", FLT_MAX},
        // Digits past the eighteenth are dropped, not rounded, but keep their place.
        {"1234567890123456789012", static_cast<float>(1.23456789012345678e21)},
        {"0.000000000000000000001", static_cast<float>(1e-21)},
        // Just above the midpoint of 1 and the next Single: the double on the
        // midpoint ties to even, where rounding straight to a Single goes up.
        {"1.00000005960464477539062500001", 1},
        {"1.0000000596046448", 1},
        // Past a double's midpoint only in the digits after the eighteenth: they
        // are dropped, so the double stays on the Single's midpoint.
        {"1.000000059604644886412928", 1},
    };
    for (const Case& c : cases) {
        Single value = kUntouched;
        const Answer a = answer(c.typed, value);
        EXPECT_TRUE(a.accepted) << c.typed << ": " << a.output;
        EXPECT_EQ(value, c.value) << c.typed;
        // Negative zero equals 0 in a comparison, so the sign bit is tested as well: "-" and
        // "-1E-50" must give plain zero.
        EXPECT_FALSE(std::signbit(value) && value == 0) << c.typed;
        EXPECT_TRUE(a.output.starts_with("? " + std::string(c.typed) + "\r\n")) << a.output;
    }
}

TEST(NumberFields, SubnormalsAndTheSmallestMagnitudes) {
    // Small numbers are rounded into the subnormal range and are no error: 1E-46 is less than half
    // the smallest Single, about 1.4E-45, and becomes 0. Numbers too large are refused in the next
    // test.
    Single value = kUntouched;
    ASSERT_TRUE(answer("1.401298E-45", value).accepted);
    EXPECT_EQ(value, std::numeric_limits<float>::denorm_min());
    ASSERT_TRUE(answer("-1E-40", value).accepted);
    EXPECT_EQ(value, -1E-40f);
    ASSERT_TRUE(answer("1E-46", value).accepted);
    EXPECT_EQ(value, 0);
}

TEST(NumberFields, RefusedLinesLeaveTheTargetAndSayWhy) {
    // The message tells the reasons apart. Overflow is for a number too large for a Single or, in
    // hexadecimal and octal, for 32 bits. Type mismatch is for a number that does not suit its %
    // or & suffix, either out of range or written with a point or exponent, so "1E2%" fails
    // although 100 would fit. A line of the wrong form gets no message.
    struct Case {
        const char* typed;
        const char* message;
    } cases[] = {
        {"1E39", "Overflow"},
        {"1E400", "Overflow"},
        {"1E99999", "Overflow"},
        {"-1E39", "Overflow"},
        {"3.4028236E38", "Overflow"},
        {"1E308", "Overflow"},
        {"&H100000000", "Overflow"},
        {"&O77777777777777", "Overflow"},
        {"7.5%", "Type mismatch"},
        {"1E2%", "Type mismatch"},
        {"40000%", "Type mismatch"},
        {"7.5&", "Type mismatch"},
        {"25.%", "Type mismatch"},
        {"-32769%", "Type mismatch"},
        {"2147483648&", "Type mismatch"},
        {"&H10000%", "Type mismatch"},
        {"&HFFFFFFFF&", "Type mismatch"},
        {"abc", ""},
        {"12abc", ""},
        {"1,000", ""},
        {"1+2", ""},
        {"--5", ""},
        {"1.2.3", ""},
        {"$5", ""},
        {"&H1G", ""},
        {"&O8", ""},
        {"&H 1F", ""},
        {"25 !x", ""},
        {"5,", ""},
        {"\"5\"", ""},
    };
    for (const Case& c : cases) {
        Single value = kUntouched;
        const Answer a = answer(c.typed, value);
        EXPECT_FALSE(a.accepted) << c.typed;
        EXPECT_EQ(value, kUntouched) << c.typed;
        EXPECT_TRUE(a.output.starts_with(refusal(c.typed, c.message)))
            << c.typed << ": " << a.output;
    }
}

TEST(TextFields, StoredValues) {
    // Without quotes, blanks at both ends go and those in the middle stay. A quote that opens the
    // field keeps blanks and commas up to the closing quote, which may be missing at the end of
    // the line; a quote further in is an ordinary character.
    struct Case {
        const char* typed;
        const char* value;
    } cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"  abc  ", "abc"},
        {"heavy  metal", "heavy  metal"},
        {"Rock", "Rock"},
        {"\"a, b\"", "a, b"},
        {"\"\"", ""},
        {"\"abc", "abc"},
        {"x\"y", "x\"y"},
        {"  \"  spaced  \"  ", "  spaced  "},
        {"\x01\x1A", "\x01\x1A"},
    };
    for (const Case& c : cases) {
        ByteString value = "untouched";
        const Answer a = answer(c.typed, value);
        EXPECT_TRUE(a.accepted) << c.typed;
        EXPECT_EQ(value, c.value) << c.typed;
    }
}

TEST(TextFields, RefusedLines) {
    // An unquoted comma starts another field, for which there is no target here, and behind a
    // closing quote nothing but blanks may come before the end.
    for (const char* typed : {"a,b", "\"abc\" x", "abc,", ","}) {
        ByteString value = "untouched";
        const Answer a = answer(typed, value);
        EXPECT_FALSE(a.accepted) << typed;
        EXPECT_EQ(value, "untouched");
        EXPECT_TRUE(a.output.starts_with(refusal(typed, ""))) << a.output;
    }
}

TEST(Fields, SeveralTargetsNeedCommasBetweenAndTheEndBehind) {
    struct Case {
        const char* typed;
        bool accepted;
    } cases[] = {{"7, \"a,b\"", true}, {"7 ,x", true}, {"7", false},
                 {"7,x,9", false},     {"7 x", false}, {",x", true}};
    for (const Case& c : cases) {
        testing::Rig rig;
        rig.redirect_both();
        rig.host.stdin_bytes.assign(c.typed, c.typed + std::strlen(c.typed));
        rig.host.stdin_bytes.push_back('\r');
        Single number = kUntouched;
        ByteString text = "untouched";
        bool accepted = false;
        rig.run([&](Runtime& rt) {
            input_values(rt, {"", true, false, {&number, &text}});
            accepted = true;
        });
        EXPECT_EQ(accepted, c.accepted) << c.typed;
        // All fields have to be good before the first target is written: "7,x,9" has a usable
        // number and text, yet its third field leaves both targets as they were.
        if (!c.accepted) {
            EXPECT_EQ(number, kUntouched);
            EXPECT_EQ(text, "untouched");
        }
    }
}

TEST(Fields, ReadersStopAtTheSeparator) {
    // The reader moves pos up to the comma and leaves it there; the caller checks the separator
    // and steps over it before reading the next field. Blanks inside the number are skipped, so "
    // 12 e2 " is 1200.
    std::size_t pos = 0;
    const std::string_view line = " 12 e2 , next";
    EXPECT_EQ(read_number_field(line, pos).value, 1200);
    EXPECT_EQ(separator_at(line, pos), Separator::comma);
    ++pos;
    EXPECT_EQ(read_text_field(line, pos), "next");
    EXPECT_EQ(separator_at(line, pos), Separator::end);
}

// --- comparing strings ---

TEST(Strings, EqualityAndOrderAreByteByByte) {
    // Bytes count as unsigned, so E9h comes after "z". Nothing is trimmed, a string comes after
    // its own beginning, and a zero byte is a character like others; the explicit length keeps the
    // view from ending at it.
    struct Case {
        std::string_view a, b;
        int order;
    } cases[] = {
        {"rock", "rock", 0}, {"rock", "Rock", 1}, {"", "", 0},
        {"", "a", -1},       {"ab", "abc", -1},   {"abc", "abd", -1},
        {"\xE9", "z", 1},    {"a ", "a", 1},      {std::string_view("a\0b", 3), "a", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compare_strings(c.a, c.b), c.order) << c.a << " | " << c.b;
        EXPECT_EQ(compare_strings(c.b, c.a), -c.order);
        EXPECT_EQ(strings_equal(c.a, c.b), c.order == 0);
    }
}

// --- the line editor, with keys from the keyboard ---

// Hands keys over in batches, one batch per wait: a batch of one is typing
// speed, a longer batch is type-ahead. Notes the cursor at each wait.
class KeyHost : public testing::TestHost {
public:
    std::deque<std::vector<KeyWord>> batches;
    std::vector<Video::CursorReport> cursor_at_wait;

    void idle(Machine& machine, int) override {
        // idle may be called when no key is wanted. Such a call must not use up a batch or count
        // in waits, or the recorded cursors would no longer match the keys.
        if (!machine.key_wanted()) return;
        // Noted before the batch is handed over, so entry n shows the cursor as it stood after n
        // batches.
        cursor_at_wait.push_back(machine.video.read_cursor());
        ++waits;
        // Leaves the program from inside the wait, which is how scripts that loop for ever come to
        // an end here.
        if (batches.empty()) throw PowerOff{};
        for (KeyWord key : batches.front()) machine.keyboard.push(key);
        batches.pop_front();
    }
};

struct EditRig {
    explicit EditRig(MachineStart start = {}) : machine(host, start), rt(machine) {}
    // The members are built in this order and destroyed in the reverse: the machine is built from
    // the host and the runtime from the machine, so each must be declared before the next one.
    KeyHost host;
    Machine machine;
    Runtime rt;
    ByteString line;
    bool finished = false;

    // Each character and each key becomes a batch of its own, so the editor waits before every one
    // and handles them singly.
    template <typename... Parts>
    void type(Parts... parts) {
        (add(parts), ...);
    }
    template <typename... Parts>
    void type_ahead(Parts... parts) {
        host.batches.emplace_back();
        (add_to_last(parts), ...);
    }

    // Runs the editor after "? " written at (row, column) of a cleared screen;
    // `after` sees the machine before the program's end restores the display.
    void edit(int row = 1, int column = 1, std::function<void(Runtime&)> before = {},
              std::function<void(Runtime&)> after = {}) {
        start_program(rt, Script{[&](Runtime& r) {
                                     clear_screen(r);
                                     locate_cursor(r, row, column);
                                     if (before) before(r);
                                     print_text(r, "? ");
                                     line = edit_line(r);
                                     if (after) after(r);
                                     // Stays false when the script is left early, as after a Break
                                     // or when the keys run out.
                                     finished = true;
                                 },
                                 {}});
    }

private:
    void add(std::string_view text) {
        for (char ch : text)
            host.batches.push_back({keys::character(static_cast<std::uint8_t>(ch))});
    }
    void add(KeyWord key) { host.batches.push_back({key}); }
    void add_to_last(std::string_view text) {
        for (char ch : text) {
            host.batches.back().push_back(keys::character(static_cast<std::uint8_t>(ch)));
        }
    }
    void add_to_last(KeyWord key) { host.batches.back().push_back(key); }
};

struct KeySequence {
    std::vector<KeyWord> keys;
};

template <typename... Parts>
KeySequence seq(Parts... parts) {
    KeySequence s;
    auto add = [&s](auto part) {
        // Decided at compile time because each branch compiles for one kind of part only: a string
        // literal cannot be cast to KeyWord.
        if constexpr (std::is_convertible_v<decltype(part), std::string_view>) {
            for (char ch : std::string_view(part)) {
                s.keys.push_back(keys::character(static_cast<std::uint8_t>(ch)));
            }
        } else {
            s.keys.push_back(static_cast<KeyWord>(part));
        }
    };
    (add(parts), ...);
    return s;
}

// The edited line; the bells rung and the first row of the screen at Enter.
ByteString edited(const KeySequence& keys, int* bells = nullptr, std::string* screen = nullptr) {
    EditRig rig;
    for (KeyWord key : keys.keys) rig.type(key);
    rig.type(keys::kEnter);
    rig.edit(1, 1, {}, [screen](Runtime& rt) {
        if (screen) *screen = shown(rt, 1);
    });
    EXPECT_TRUE(rig.finished);
    if (bells) *bells = rig.host.bells;
    return rig.line;
}

using namespace keys;

TEST(Editor, EditingKeys) {
    const KeyWord ctrl_bracket = key_word(0x1B, 0x1D);    // Ctrl-]: left
    const KeyWord ctrl_backslash = key_word(0x2B, 0x1C);  // Ctrl-\: right
    // Typing overwrites until Insert or Ctrl-R turns insert mode on. With "abc" and two Lefts the
    // cursor is on b, so X gives "aXc", or "aXbc" in insert mode. Tab goes to the next multiple of
    // 8, counted from the start of the line and not of the row: 5 blanks behind "abc", 8 behind
    // "abcdefgh". Right at the end of the line appends a blank, while Delete there does nothing.
    struct Case {
        KeySequence keys;
        const char* line;
    } cases[] = {
        {seq("abc", kLeft, kLeft, "X"), "aXc"},
        {seq("abc", kLeft, kLeft, kInsert, "X"), "aXbc"},
        {seq("abc", kLeft, kLeft, ctrl('r'), "XY"), "aXYbc"},
        {seq("abc", kInsert, kLeft, "X"), "abX"},  // Left turned insert mode off
        {seq("abc", ctrl_bracket, ctrl_bracket, "X"), "aXc"},
        {seq("abc", kHome, ctrl_backslash, "X"), "aXc"},
        {seq("ab", kRight), "ab "},
        {seq("ab", ctrl_backslash, "c"), "ab c"},
        {seq("abc", kHome, kBackspace), "bc"},
        {seq("abc", kBackspace), "ab"},
        {seq("abc", kLeft, ctrl('h')), "ac"},
        {seq(kBackspace, kDelete), ""},
        {seq("abc", kHome, kDelete), "bc"},
        {seq("abc", kDelete), "abc"},
        {seq("abc", kTab, "x"), "abc     x"},
        {seq("abcdefgh", kTab, "x"), "abcdefgh        x"},
        {seq("abc", kHome, kInsert, kTab), "        abc"},
        {seq("abcdefghij", kHome, kTab), "        ij"},  // overwrite mode types over
        {seq("abcdef", kLeft, kLeft, kLeft, kCtrlEnd, "x"), "abcx"},
        {seq("abcdef", kHome, ctrl('e')), ""},
        {seq("abc", kEscape, "x"), "x"},
        {seq("abc", ctrl('u')), ""},
        {seq("abc", kHome, "X"), "Xbc"},
        {seq("abc", ctrl('k'), "X"), "Xbc"},
        {seq("abc", kHome, kEnd, "X"), "abcX"},
        {seq("abc", kHome, ctrl('n'), "X"), "abcX"},
        {seq("one two  three", kCtrlLeft, "X"), "one two  Xhree"},
        {seq("one two  three", kCtrlLeft, kCtrlLeft, "X"), "one Xwo  three"},
        {seq("one two  three", ctrl('b'), ctrl('b'), ctrl('b'), ctrl('b'), "X"), "Xne two  three"},
        {seq("one two", kHome, kCtrlRight, "X"), "one Xwo"},
        {seq("one, two", kHome, ctrl('f'), ctrl('f'), "X"), "one, twoX"},
        {seq("a-b", kCtrlLeft, "X"), "a-X"},
        {seq("ab", kHome, kInsert, ctrl('j'), "X"), "Xb"},  // Ctrl-J: insert off, nothing else
        // The second group leaves insert mode on: each X goes in, overwriting nothing.
        {seq("abc", kLeft, kInsert, kBackspace, "X"), "aXc"},
        {seq("abc", kLeft, kLeft, kInsert, kDelete, "X"), "aXc"},
        {seq("abc", kHome, kInsert, kTab, "X"), "        Xabc"},
        {seq("abc", kLeft, kLeft, kInsert, ctrl('t'), "X"), "aXbc"},
        {seq(ctrl('a'), ctrl('z'), key_word(0x18, 0x0F), "\xE9\xFF"), "\x01\x1A\x0F\xE9\xFF"},
    };
    for (const Case& c : cases) {
        // -1 cannot be a real count, so the check on 0 also proves that it was filled in.
        int bells = -1;
        std::string screen;
        EXPECT_EQ(edited(c.keys, &bells, &screen), c.line);
        EXPECT_EQ(bells, 0) << c.line;
        // The screen shows the line as it is, nothing of what was typed over or taken out.
        std::string expected = "? " + std::string(c.line);
        // shown cuts trailing blanks from the row, so the expected text has to lose them too; an
        // empty line leaves just the question mark.
        expected.erase(expected.find_last_not_of(' ') + 1);
        EXPECT_EQ(screen, expected) << c.line;
    }
}

TEST(Editor, RefusedKeysRingTheBellAndChangeNothing) {
    const KeyWord refused[] = {
        ctrl('g'),
        ctrl('l'),
        key_word(0x07, 0x1E),
        key_word(0x0C, 0x1F),
        kCtrlHome,
        kUp,
        kDown,
        kCtrlPageDown,
        kPageUp,
        kPageDown,
        kCtrlPageUp,
        kShiftTab,
        kCtrl2,
        kCtrlPrintScreen,
        alt_letter('a'),
        alt_letter('q'),
        alt_letter('m'),
        alt_digit('1'),
        alt_digit('0'),
        shift_function_key(1),
        ctrl_function_key(10),
        alt_function_key(5),
        extended(0x87),
        extended(0x8C),
        grey(scan::kUp),
        grey(scan::kPageDown),
    };
    // Insert mode with the cursor on c makes a change visible: b goes in before c and gives "abc",
    // whereas a key that turned the mode off would make b replace c and give "ab".
    for (KeyWord key : refused) {
        int bells = 0;
        // The key comes in insert mode, which it leaves on.
        EXPECT_EQ(edited(seq("ac", kLeft, kInsert, key, "b"), &bells), "abc") << std::hex << key;
        EXPECT_EQ(bells, 1) << std::hex << key;
    }
}

TEST(Editor, IgnoredKeysDoNothingAtAll) {
    const KeyWord ignored[] = {function_key(1),
                               function_key(10),
                               kF11,
                               kF12,
                               extended(0x0E) /* Alt-Backspace */,
                               extended(0x01) /* Alt-Esc */,
                               extended(0x8D) /* Ctrl-Up */,
                               extended(0x82) /* Alt-minus */,
                               extended(0x83) /* Alt-= */,
                               extended(0x1C) /* Alt-Enter */};
    for (KeyWord key : ignored) {
        int bells = 0;
        EXPECT_EQ(edited(seq("ac", kLeft, kInsert, key, "b"), &bells), "abc") << std::hex << key;
        EXPECT_EQ(bells, 0) << std::hex << key;
    }
}

TEST(Editor, EnhancedKeyboardSendsGreyKeysWithE0) {
    EditRig enhanced;
    // Both forms of grey Left move the cursor: from behind c it goes to b, X replaces b, and the
    // character E0h, which has no scan code, then replaces c.
    enhanced.type("abc", grey(scan::kLeft), key_word(scan::kLeft, 0xF0), "X",
                  key_word(0x00, 0xE0) /* typed with Alt on the keypad */, kEnter);
    enhanced.edit();
    EXPECT_EQ(enhanced.line, "aX\xE0");

    MachineStart plain_keyboard;
    plain_keyboard.enhanced_keyboard = false;
    EditRig plain(plain_keyboard);
    // The plain functions show grey keys with character 0; F0h stays a character.
    plain.type("abc", grey(scan::kLeft), "X", key_word(scan::kLeft, 0xF0), kEnter);
    plain.edit();
    EXPECT_EQ(plain.line, "abX\xF0");
}

TEST(Editor, TheLineHoldsAtMost255Characters) {
    EditRig rig;
    // Tab from 254 goes to 256, two blanks of which one would fit, but neither goes in. b is then
    // the 255th character, c and Right's blank are refused, and Backspace makes room for z.
    rig.type(std::string(254, 'a'), kTab, "bc", kRight, kEnd, kBackspace, "z", kEnter);
    rig.edit();
    EXPECT_EQ(rig.line, std::string(254, 'a') + "z");
    EXPECT_EQ(rig.host.bells, 3);  // Tab's two blanks, "c" and Right's blank: each too many

    EditRig overwrite;  // overwriting inside a full line is no growth
    overwrite.type(std::string(255, 'a'), kHome, "xy", kEnter);
    overwrite.edit();
    EXPECT_EQ(overwrite.line, "xy" + std::string(253, 'a'));
    EXPECT_EQ(overwrite.host.bells, 0);
}

TEST(Editor, TypeAheadGoesInAsGroupsOfSixteen) {
    EditRig rig;
    // These 240 characters leave room for 15. The b's typed one at a time would fill it; as a
    // group of 16 they are refused together with one bell, and the remaining 4 go in to make 244.
    for (int i = 0; i < 24; ++i) rig.type_ahead(std::string(10, 'a'));
    // 20 waiting characters are a group of 16, refused whole, and one of 4.
    rig.type_ahead(std::string(20, 'b'));
    rig.type_ahead("cd", kLeft, "e");  // a key that is not a character ends the group
    rig.type(kEnter);
    rig.edit();
    // Left put the cursor on d, which e then replaced, so the line ends in "ce".
    EXPECT_EQ(rig.line, std::string(240, 'a') + "bbbbce");
    EXPECT_EQ(rig.host.bells, 1);
    EXPECT_EQ(rig.host.waits, 24 + 2 + 1);
}

TEST(Editor, CursorShapeWhileWaitingAndHiddenOtherwise) {
    EditRig rig;
    rig.type("ab", kInsert, "c", kLeft, kEnter);
    bool hidden_after_enter = false;
    rig.edit(3, 10, {}, [&](Runtime& rt) {
        hidden_after_enter = rt.machine.video.read_cursor().shape.hidden();
    });
    // Entry 0 is the wait for a, entry 3 the one after Insert, entry 5 the one after Left. The
    // line starts at column 11 from 0; three characters take it to 14 and Left back to 13.
    const auto& at = rig.host.cursor_at_wait;
    ASSERT_EQ(at.size(), 6u);
    EXPECT_EQ(at[0].shape, (CursorShape{7, 7}));
    EXPECT_EQ(at[0].row, 2);  // from 0: row 3, behind "? " at column 12
    EXPECT_EQ(at[0].column, 11);
    EXPECT_EQ(at[3].shape, (CursorShape{4, 7}));  // insert mode
    EXPECT_EQ(at[5].shape, (CursorShape{7, 7}));  // Left turned it off
    EXPECT_EQ(at[5].column, 13);
    EXPECT_TRUE(hidden_after_enter);
}

TEST(Editor, LongLinesWrapAndAreRewrittenAcrossRows) {
    std::string text;
    for (int i = 0; i < 100; ++i) text += static_cast<char>('a' + i % 26);
    EditRig rig;
    rig.type(text, kHome, kInsert, "XY", kEnter);
    rig.edit(5, 1);
    // The prompt leaves 78 columns on the first row. The inserted XY pushes the last characters
    // on, so 24 of the 102 stand on the second row.
    const std::string line = "XY" + text;
    EXPECT_EQ(rig.line, line);
    EXPECT_EQ(shown(rig.rt, 5), "? " + line.substr(0, 78));
    EXPECT_EQ(shown(rig.rt, 6), line.substr(78));
    EXPECT_EQ(rig.rt.screen.cursor_row, 5);  // the cursor stays where Enter came
    EXPECT_EQ(rig.rt.screen.cursor_column, 5);

    EditRig erased;  // blanks go over what a shorter line leaves
    erased.type(text, kEscape, "short", kEnter);
    erased.edit(5, 1);
    EXPECT_EQ(shown(erased.rt, 5), "? short");
    EXPECT_EQ(shown(erased.rt, 6), "");
}

TEST(Editor, ALineRunningPastTheWindowScrollsIt) {
    EditRig rig;
    const std::string text(200, 'w');
    // Left at the start of the line does nothing, so v replaces the first w.
    rig.type(text, kHome, kLeft, "v", kEnd, kEnter);
    rig.edit(24, 1, [](Runtime& rt) { write_cells(rt, 20, 1, "older"); });
    EXPECT_EQ(rig.line, "v" + text.substr(1));
    // "? " + 200 characters take three rows: the window scrolled twice.
    EXPECT_EQ(shown(rig.rt, 18), "older");
    EXPECT_EQ(shown(rig.rt, 22), "? v" + text.substr(0, 77));
    EXPECT_EQ(shown(rig.rt, 23), text.substr(0, 80));
    // 202 columns are two rows of 80 and 42 on the third, so the cursor ends at column 43.
    EXPECT_EQ(shown(rig.rt, 24), text.substr(0, 42));
    EXPECT_EQ(rig.rt.screen.cursor_row, 24);
    EXPECT_EQ(rig.rt.screen.cursor_column, 43);
}

TEST(Editor, PendingPlacesBecomeTheStartOfTheNextRow) {
    // The prompt fills the row: the line starts on the next one.
    EditRig rig;
    rig.type("ab", kEnter);
    rig.edit(3, 79);
    EXPECT_EQ(shown(rig.rt, 4), "ab");
    EXPECT_EQ(rig.rt.screen.cursor_row, 4);
    EXPECT_EQ(rig.rt.screen.cursor_column, 3);

    // A line that ends in the last column puts the cursor at column 1 below,
    // and Left from there goes back to the last column.
    EditRig full;
    full.type(std::string(78, 'f'), kLeft, kEnter);
    full.edit(24, 1);
    // Entry 78 follows the last f and entry 79 follows Left.
    const auto& at = full.host.cursor_at_wait;
    EXPECT_EQ(at[78].row, 23);  // row 24 from 0, after one scroll
    EXPECT_EQ(at[78].column, 0);
    EXPECT_EQ(at[79].row, 22);
    EXPECT_EQ(at[79].column, 79);
    EXPECT_EQ(shown(full.rt, 23), "? " + std::string(78, 'f'));
}

TEST(Editor, CtrlTSwitchesTheKeyLineAndLeavesTheLine) {
    EditRig rig;
    rig.type("ab", ctrl('t'), "c", kEnter);
    rig.edit(1, 1, {}, [](Runtime& rt) {
        EXPECT_TRUE(rt.screen.key_line_shown);
        EXPECT_EQ(text_row(rt.machine.video, 25).substr(0, 10), "1       2 ");
        // Behind "? abc": switching the key line must not move the cursor off the line.
        EXPECT_EQ(rt.screen.cursor_column, 6);
    });
    EXPECT_EQ(rig.line, "abc");
    EXPECT_EQ(shown(rig.rt, 1), "? abc");
}

TEST(Editor, CtrlTOnTheLastRowKeepsThePromptAndTheLine) {
    EditRig rig;
    // Three presses turn the key line on, off and on again, so it is shown at Enter, on the same
    // row as the prompt. The typed line lies over the first label, and the second, from column 9,
    // stays visible.
    rig.type("ab", ctrl('t'), "c", ctrl('t'), ctrl('t'), "d", kEnter);
    rig.edit(25, 1, {}, [](Runtime& rt) {
        EXPECT_TRUE(rt.screen.key_line_shown);
        const std::string row = text_row(rt.machine.video, 25);
        EXPECT_EQ(row.substr(0, 6), "? abcd");
        EXPECT_EQ(row.substr(8, 2), "2 ");  // the labels go on past the line
        EXPECT_EQ(rt.screen.cursor_row, 25);
        EXPECT_EQ(rt.screen.cursor_column, 7);
    });
    EXPECT_EQ(rig.line, "abcd");
}

TEST(Editor, BreakKeysEndTheProgramBehindTheTypedText) {
    for (KeyWord key : {ctrl('c'), kCtrlBreak}) {
        EditRig rig;
        // The cursor is at the start of the line when the break comes, yet *Break* must follow the
        // whole text and not overwrite it.
        rig.type("abc", kHome, key);
        rig.edit(4, 1);
        EXPECT_FALSE(rig.finished);
        EXPECT_EQ(rig.rt.frame.error_code, error::kBreak);
        EXPECT_EQ(shown(rig.rt, 4), "? abc*Break*");
        EXPECT_EQ(rig.rt.frame.input_error_trap, nullptr);
    }
}

// --- input_values on the screen ---

TEST(InputValues, RedoFromStartRowsAndAFreshLine) {
    EditRig rig;
    rig.type("abc", kEnter, "1E39", kEnter, "5", kEnter);
    Single value = kUntouched;
    start_program(rig.rt, Script{[&](Runtime& rt) {
                                     clear_screen(rt);
                                     input_values(rt, {"", true, false, {&value}});
                                     rig.finished = true;
                                 },
                                 {}});
    ASSERT_TRUE(rig.finished);
    EXPECT_EQ(value, 5);
    // A line of the wrong form adds an empty row and Redo from start; an overflow puts its own
    // text between them. The accepted 5 is on row 8, so the cursor ends on row 9.
    const std::vector<std::string> rows = {
        "? abc", "", "Redo from start", "? 1E39", "", "Overflow", "Redo from start", "? 5", ""};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(shown(rig.rt, static_cast<int>(i) + 1), rows[i]) << "row " << i + 1;
    }
    EXPECT_EQ(rig.rt.screen.cursor_row, 9);
}

TEST(InputValues, PromptKeepLineAndEnterInTheMiddle) {
    EditRig rig;
    // Enter in the middle of the line takes all of it, not just the part before the cursor.
    rig.type("abcdef", kLeft, kLeft, kLeft, kEnter, "xyz", kEnter);
    ByteString first, second;
    start_program(rig.rt, Script{[&](Runtime& rt) {
                                     clear_screen(rt);
                                     input_values(rt, {"Name", false, false, {&first}});
                                     // The third value is true here, so the cursor stays behind
                                     // xyz and the next output goes on from there. The first call
                                     // has false for both flags: no question mark, and a new row
                                     // after Enter.
                                     input_values(rt, {"Again", true, true, {&second}});
                                     print_text(rt, "!");
                                     rig.finished = true;
                                 },
                                 {}});
    ASSERT_TRUE(rig.finished);
    EXPECT_EQ(first, "abcdef");
    EXPECT_EQ(second, "xyz");
    EXPECT_EQ(shown(rig.rt, 1), "Nameabcdef");
    EXPECT_EQ(shown(rig.rt, 2), "Again? xyz!");
}

TEST(InputValues, EnterEndsTheRowItCameOnEvenInsideALongerLine) {
    // "? " and 100 characters take one row and 22 columns of the next.
    std::string text;
    for (int i = 0; i < 100; ++i) text += static_cast<char>('a' + i % 26);
    const std::string first = "? " + text.substr(0, 78), second = text.substr(78);
    struct Case {
        int row;
        KeyWord move;  // where the cursor stands when Enter comes
        int cr_row;
        std::vector<std::pair<int, std::string>> rows;  // after "!" is printed
    } cases[] = {
        // On the first row the CR goes to the line's own second row, and the
        // next output overwrites it from column 1.
        {5, kHome, 6, {{5, first}, {6, "!" + text.substr(79)}, {7, ""}}},
        {5, kEnd, 7, {{5, first}, {6, second}, {7, "!"}}},
        {23, kHome, 24, {{23, first}, {24, "!" + text.substr(79)}}},
        // From the window's last row the CR scrolls it.
        {23, kEnd, 24, {{22, first}, {23, second}, {24, "!"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "row " << c.row << ", key " << std::hex << c.move);
        EditRig rig;
        rig.type(text, c.move, kEnter);
        ByteString answer;
        int cr_row = 0, cr_column = 0;
        start_program(rig.rt, Script{[&](Runtime& rt) {
                                         clear_screen(rt);
                                         locate_cursor(rt, c.row, 1);
                                         input_values(rt, {"", true, false, {&answer}});
                                         // Saved before the output below moves the cursor.
                                         cr_row = rt.screen.cursor_row;
                                         cr_column = rt.screen.cursor_column;
                                         print_text(rt, "!");
                                         rig.finished = true;
                                     },
                                     {}});
        ASSERT_TRUE(rig.finished);
        EXPECT_EQ(answer, text);
        EXPECT_EQ(cr_row, c.cr_row);
        EXPECT_EQ(cr_column, 1);
        for (const auto& [row, shown_text] : c.rows)
            EXPECT_EQ(shown(rig.rt, row), shown_text) << row;
    }
}

TEST(InputValues, TheTrapHoldsOnlyWhileFieldsAreConverted) {
    testing::Rig rig;
    rig.redirect_both();
    // The trap catches the type mismatch of the first line, so the script goes on to ask again and
    // 8 is stored. The later overflow is raised with the trap removed and ends the program with a
    // report.
    for (char ch : std::string_view("7.5%\r8\r")) rig.host.stdin_bytes.push_back(ch);
    Single value = kUntouched;
    rig.run([&](Runtime& rt) {
        input_values(rt, {"", true, false, {&value}});
        EXPECT_EQ(rt.frame.input_error_trap, nullptr);
        raise_error(rt, error::kOverflow);  // outside line input: reported
    });
    EXPECT_EQ(value, 8);
    EXPECT_EQ(rig.rt.frame.error_code, error::kOverflow);
    EXPECT_TRUE(rig.host.stdout_bytes.ends_with(
        "\r\nOverflow in module JIBSTER7 at address 0000:0000\r\n"));
}

TEST(InputValues, NoTargetIsRefused) {
    testing::Rig rig;
    rig.redirect_both();
    rig.run([](Runtime& rt) { input_values(rt, {"", true, false, {}}); });
    EXPECT_EQ(rig.rt.frame.error_code, error::kIllegalFunctionCall);
}

// --- redirected streams ---

TEST(RedirectedInput, CrLfAndCrLfEndLinesAlike) {
    testing::Rig rig;
    rig.host.stdin_console = false;
    // An LF directly behind a CR belongs to the same line end. The final LF follows a CR and LF
    // that are already used up, so it ends a line of its own, which is the empty fifth answer.
    for (char ch : std::string_view("12\r34\n56\r\n78\r\n\n")) rig.host.stdin_bytes.push_back(ch);
    std::vector<ByteString> answers;
    rig.run([&](Runtime& rt) {
        clear_screen(rt);
        // The loop has no exit of its own: the sixth call finds no bytes, raises Input past end of
        // file and leaves the lambda.
        for (;;) {
            ByteString answer;
            input_values(rt, {"", true, false, {&answer}});
            answers.push_back(answer);
        }
    });
    EXPECT_EQ(answers, (std::vector<ByteString>{"12", "34", "56", "78", ""}));
    EXPECT_EQ(rig.rt.frame.error_code, error::kInputPastEnd);
    EXPECT_EQ(shown(rig.rt, 1), "? 12");  // still echoed on the screen
    EXPECT_EQ(shown(rig.rt, 5), "?");
}

// Notes the cursor at every byte the editor reads.
class CursorNotingHost : public testing::TestHost {
public:
    // Filled in after the machine exists, as the machine itself needs the host to be built; until
    // then reads are passed on without a note.
    Machine* machine = nullptr;
    std::vector<Video::CursorReport> at_read;
    std::optional<std::uint8_t> read_stdin() override {
        if (machine) at_read.push_back(machine->video.read_cursor());
        return TestHost::read_stdin();
    }
};

TEST(RedirectedInput, TheCursorShowsUnlessOutputIsRedirectedToo) {
    for (bool stdout_redirected : {false, true}) {
        SCOPED_TRACE(stdout_redirected ? "both redirected" : "input redirected");
        CursorNotingHost host;
        Machine machine(host);
        host.machine = &machine;
        Runtime rt(machine);
        host.stdin_console = false;
        host.stdout_console = !stdout_redirected;
        for (char ch : std::string_view("abc\r")) host.stdin_bytes.push_back(ch);
        start_program(rt, Script{[](Runtime& r) {
                                     ByteString answer;
                                     input_values(r, {"", true, false, {&answer}});
                                 },
                                 {}});
        // One read for each of the three characters and one for the CR.
        ASSERT_EQ(host.at_read.size(), 4u);
        for (const Video::CursorReport& at : host.at_read) {
            EXPECT_EQ(at.shape.hidden(), stdout_redirected);
            if (!stdout_redirected) {
                EXPECT_EQ(at.shape.first, 7);  // the overwrite shape
            }
        }
    }
}

TEST(RedirectedInput, ControlBytesActAsTheirKeys) {
    // Control bytes come without a scan code and still act as keys: 08h takes back a character,
    // 1Dh goes left, 0Bh goes to the start, 12h turns insert mode on. A zero byte rings the bell,
    // and its case needs an explicit length to reach past the zero. The literals are split because
    // a hexadecimal escape takes in each hexadecimal digit that follows, so "\x08" and "c" in one
    // piece would be a single escape.
    struct Case {
        std::string_view bytes;
        const char* line;
        int bells;
    } cases[] = {
        {"ab\x08"
         "c\r",
         "ac", 0},
        {"abc\x1B"
         "d\r",
         "d", 0},
        {"abc\x1D\x1D"
         "X\r",
         "aXc", 0},
        {"ab\x07\x0C\x1E\x1F"
         "c\r",
         "abc", 4},
        {std::string_view("a\0b\r", 4), "ab", 1},
        {"a\x09"
         "b\r",
         "a"
         "       "
         "b",
         0},
        {"\x01\x1A\r", "\x01\x1A", 0},
        {"ab\x0B"
         "X\r",
         "Xb", 0},
        {"abc\x1D\x1D\x12"
         "XY\r",
         "aXYbc", 0},  // Ctrl-R: insert mode
    };
    for (const Case& c : cases) {
        testing::Rig rig;
        rig.host.stdin_console = false;
        rig.host.stdin_bytes.assign(c.bytes.begin(), c.bytes.end());
        ByteString answer = "untouched";
        rig.run([&](Runtime& rt) { input_values(rt, {"", true, false, {&answer}}); });
        EXPECT_EQ(answer, c.line);
        EXPECT_EQ(rig.host.bells, c.bells) << c.line;
    }
}

TEST(RedirectedInput, OverlongLinesKeep255AndCtrlCBreaks) {
    testing::Rig rig;
    rig.host.stdin_console = false;
    // 255 of the 300 characters fit and each of the other 45 rings the bell, as bytes from
    // standard input are taken singly and not in groups of sixteen. 03h breaks off the second
    // line, so its target is not written.
    const std::string bytes = std::string(300, 'a') + "\r" + "xy\x03";
    rig.host.stdin_bytes.assign(bytes.begin(), bytes.end());
    ByteString first, second = "untouched";
    rig.run([&](Runtime& rt) {
        input_values(rt, {"", true, false, {&first}});
        input_values(rt, {"", true, false, {&second}});
    });
    EXPECT_EQ(first, std::string(255, 'a'));
    EXPECT_EQ(rig.host.bells, 45);
    EXPECT_EQ(second, "untouched");
    EXPECT_EQ(rig.rt.frame.error_code, error::kBreak);
}

TEST(RedirectedOutput, TheTypedLineGoesOutOnEnter) {
    EditRig rig;
    rig.host.stdout_console = false;
    // The x goes in and out again before Enter, and the output below has no trace of it: the line
    // is written when Enter comes, not key by key.
    rig.type("x", kBackspace, "abc", kEnter, "5", kEnter);
    Single value = kUntouched;
    start_program(rig.rt, Script{[&](Runtime& rt) {
                                     input_values(rt, {"Age", true, false, {&value}});
                                     rig.finished = true;
                                 },
                                 {}});
    ASSERT_TRUE(rig.finished);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(rig.host.stdout_bytes, "Age? abc\r\n\r\nRedo from start\r\nAge? 5\r\n");
    EXPECT_EQ(rig.rt.console.output_column, 1);
    // The echo stayed on the screen, one answer to a row.
    EXPECT_EQ(shown(rig.rt, 1), "abc");
    EXPECT_EQ(shown(rig.rt, 2), "5");
}

}  // namespace
}  // namespace jibester

namespace jibester {
namespace {

// Checks the editor's record and the cursor at every wait.
class CheckingHost : public KeyHost {
public:
    // Null until the runtime exists, because the machine has to be built from this host first; the
    // check is skipped until then.
    Runtime* rt = nullptr;
    int broken = 0;
    void idle(Machine& machine, int timeout_ms) override {
        // Checked before the base class hands over the next batch, when the editor has dealt with
        // the one before. The index may equal the line's length, which is the place behind the
        // last character; rows and columns count from 1.
        if (rt && machine.key_wanted()) {
            const ScreenState& s = rt->screen;
            const InputState& in = rt->input;
            if (in.line.size() > kMaxLineLength || in.index > in.line.size() || s.cursor_row < 1 ||
                s.cursor_row > s.rows || s.cursor_column < 1 || s.cursor_column > s.columns) {
                ++broken;
            }
        }
        KeyHost::idle(machine, timeout_ms);
    }
};

TEST(BadInput, RandomKeysKeepTheLineWhole) {
    for (bool plain_keyboard : {false, true}) {
        CheckingHost host;
        MachineStart start;
        start.enhanced_keyboard = !plain_keyboard;
        Machine machine(host, start);
        Runtime rt(machine);
        host.rt = &rt;
        // The fixed seeds give the same keys in each run, so a failure can be repeated.
        std::mt19937 random(plain_keyboard ? 11 : 12);
        for (int i = 0; i < 20000; ++i) {
            auto key = static_cast<KeyWord>(random());
            if (random() % 2) key = key_word(0, static_cast<std::uint8_t>(key));  // characters
            // A quarter are replaced by F1's scan code plus 0 to 4Fh, which brings in the function
            // and cursor keys far more often than 16 random bits would.
            if (random() % 4 == 0) {
                key = static_cast<KeyWord>(keys::function_key(1) + (random() % 0x50 << 8));
            }
            // Break keys would end the run; Enter comes now and then.
            if (key == keys::kCtrlBreak || key_char(key) == 0x03) continue;
            // About one key in 64 becomes Enter, some 300 lines in 20000 keys, well above the 50
            // asked for below.
            if (random() % 64 == 0) key = keys::kEnter;
            host.batches.push_back({key});
        }
        std::vector<ByteString> answers;
        start_program(rt, Script{[&](Runtime& r) {
                                     // Runs until KeyHost has no batch left and throws PowerOff,
                                     // which is not an error of the program, so error_code stays
                                     // 0.
                                     for (;;) {
                                         ByteString answer;
                                         input_values(r, {"", true, false, {&answer}});
                                         answers.push_back(answer);
                                         EXPECT_LE(answer.size(), kMaxLineLength);
                                     }
                                 },
                                 {}});
        EXPECT_EQ(host.broken, 0);
        EXPECT_GT(answers.size(), 50u);
        EXPECT_EQ(rt.frame.error_code, 0);
    }
}

TEST(BadInput, RandomBytesFromStandardInput) {
    testing::Rig rig;
    rig.host.stdin_console = false;
    std::mt19937 random(5);
    for (int i = 0; i < 50000; ++i) {
        const auto byte = static_cast<std::uint8_t>(random());
        // 03h would act as Ctrl-C and end the run before the other bytes were read.
        if (byte != 0x03) rig.host.stdin_bytes.push_back(byte);
    }
    int answers = 0;
    rig.run([&](Runtime& rt) {
        for (;;) {
            // Two targets of different kinds bring both field readers and the separator check into
            // play.
            Single number = 0;
            ByteString text;
            input_values(rt, {"", true, false, {&number, &text}});
            ++answers;
            EXPECT_LE(rt.input.line.size(), kMaxLineLength);
        }
    });
    // The run has to end because the bytes are used up, not through some other error on the way.
    EXPECT_EQ(rig.rt.frame.error_code, error::kInputPastEnd);
    EXPECT_TRUE(rig.host.stdin_bytes.empty());
}

}  // namespace
}  // namespace jibester
