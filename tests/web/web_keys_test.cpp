// The page's keys: browser key events and text as PC key words.

#include "host/web/web_keys.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace jibester::web {
namespace {

using Keys = std::vector<KeyWord>;

enum Mod : unsigned { kNone = 0, kShift = 1, kCtrl = 2, kAlt = 4, kAltGr = 8 };

BrowserKey browser_key(std::string_view code, std::string_view key, unsigned mod = kNone) {
    BrowserKey k;
    k.code = code;
    k.key = key;
    k.shift = mod & kShift;
    k.ctrl = mod & kCtrl;
    k.alt = mod & kAlt;
    k.alt_graph = mod & kAltGr;
    return k;
}

TEST(WebKeys, KeyWordsOfTheEditorsKeys) {
    struct Case {
        std::string_view code, key;
        unsigned mod;
        std::optional<KeyWord> word;
    };
    const Case cases[] = {
        {"Enter", "Enter", kNone, 0x1C0D},
        {"NumpadEnter", "Enter", kNone, 0x1C0D},
        {"Enter", "Enter", kCtrl, 0x1C0A},
        {"Backspace", "Backspace", kNone, 0x0E08},
        {"Backspace", "Backspace", kCtrl, 0x0E7F},
        {"Tab", "Tab", kShift, 0x0F00},
        {"Escape", "Escape", kNone, 0x011B},
        // the grey keys, with character E0h on the enhanced keyboard
        {"ArrowLeft", "ArrowLeft", kNone, 0x4BE0},
        {"ArrowRight", "ArrowRight", kShift, 0x4DE0},
        {"ArrowLeft", "ArrowLeft", kCtrl, 0x73E0},
        {"Home", "Home", kNone, 0x47E0},
        {"End", "End", kCtrl, 0x75E0},
        {"Insert", "Insert", kNone, 0x52E0},
        {"Delete", "Delete", kNone, 0x53E0},
        {"PageUp", "PageUp", kCtrl, 0x84E0},
        {"ArrowUp", "ArrowUp", kAlt, 0x9800},
        // the keypad's cursor keys have no E0h; with Num Lock the browser gives digits
        {"Numpad4", "ArrowLeft", kNone, 0x4B00},
        {"Numpad4", "ArrowLeft", kCtrl, 0x7300},
        {"NumpadDecimal", "Delete", kNone, 0x5300},
        {"Numpad4", "4", kNone, std::nullopt},
        // F-keys
        {"F1", "F1", kNone, 0x3B00},
        {"F10", "F10", kNone, 0x4400},
        {"F1", "F1", kShift, 0x5400},
        {"F3", "F3", kCtrl, 0x6000},
        {"F10", "F10", kAlt, 0x7100},
        {"F12", "F12", kNone, 0x8600},
        {"F11", "F11", kShift, 0x8700},
        {"F12", "F12", kAlt, 0x8C00},
        {"F13", "F13", kNone, std::nullopt},
        // Ctrl-letters, Ctrl-C as a key, Ctrl-Break
        {"KeyA", "a", kCtrl, 0x1E01},
        {"KeyC", "c", kCtrl, 0x2E03},
        {"KeyZ", "Z", kCtrl | kShift, 0x2C1A},
        {"BracketLeft", "[", kCtrl, 0x1A1B},
        {"Digit2", "2", kCtrl, 0x0300},
        {"Pause", "Pause", kCtrl, 0x0000},
        {"Pause", "Cancel", kCtrl, 0x0000},
        {"ScrollLock", "ScrollLock", kCtrl, 0x0000},
        {"Pause", "Pause", kNone, std::nullopt},
        // Alt with letters and digits
        {"KeyX", "x", kAlt, 0x2D00},
        {"Digit1", "1", kAlt, 0x7800},
        {"Digit0", "0", kAlt, 0x8100},
        {"Equal", "=", kAlt, 0x8300},
        // letters follow the layout: AZERTY's A sits where QWERTY has Q
        {"KeyQ", "a", kCtrl, 0x1E01},
        {"Semicolon", "m", kAlt, 0x3200},
        {"KeyM", ",", kCtrl, std::nullopt},
        // a layout without Latin letters uses the key's place
        {"KeyC", "\xD1\x81", kCtrl, 0x2E03},
        // AltGr types the layout's characters: they are text, not Ctrl-Alt keys
        {"KeyQ", "@", kCtrl | kAlt | kAltGr, std::nullopt},
        // keys that type text give no key word
        {"KeyA", "a", kNone, std::nullopt},
        {"Space", " ", kNone, std::nullopt},
        {"ShiftLeft", "Shift", kShift, std::nullopt},
        {"ControlLeft", "Control", kCtrl, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto word = key_word_for(browser_key(c.code, c.key, c.mod), true);
        EXPECT_EQ(word, c.word) << c.code << " '" << c.key << "' mod " << c.mod << " gave "
                                << std::hex << (word ? *word : 0xFFFFFFFFu);
    }
    EXPECT_EQ(key_word_for(browser_key("ArrowLeft", "ArrowLeft"), false), 0x4B00);
}

Keys typed(std::initializer_list<BrowserKey> downs, int* refused = nullptr) {
    KeyTranslator translator;
    KeyInput input;
    for (const BrowserKey& key : downs) translator.key_down(key, input);
    if (refused) *refused = input.refused;
    return input.keys;
}

TEST(WebKeys, TypedCharactersBecomeCodePage437AndTheRestIsRefused) {
    int refused = 0;
    // é is 82h; € has no form; dead keys and keys held with Ctrl type nothing
    EXPECT_EQ(
        typed({browser_key("KeyA", "a"), browser_key("Digit2", "\xC3\xA9"),
               browser_key("KeyE", "\xE2\x82\xAC", kAltGr), browser_key("BracketLeft", "Dead"),
               browser_key("KeyQ", "@", kCtrl | kAlt | kAltGr), browser_key("Numpad7", "7"),
               browser_key("KeyB", "B", kShift)},
              &refused),
        (Keys{0x0061, 0x0082, 0x0040, 0x0037, 0x0042}));
    EXPECT_EQ(refused, 1);

    KeyTranslator translator;
    KeyInput input;
    translator.text("ok\xCE\xB1\xE2\x96\x91\xF0\x9F\x98\x80", input);  // α ░ and an emoji
    EXPECT_EQ(input.keys, (Keys{0x006F, 0x006B, 0x00E0, 0x00B0}));
    EXPECT_EQ(input.refused, 1);

    // Ill-formed text is refused, and never becomes 0000h, a break.
    KeyInput broken;
    translator.text("\xC0\x80x\xF8\x80\x80\x80", broken);
    EXPECT_EQ(std::count(broken.keys.begin(), broken.keys.end(), KeyWord{0}), 0);
    EXPECT_EQ(std::count(broken.keys.begin(), broken.keys.end(), KeyWord{0x0078}), 1);
    EXPECT_GE(broken.refused, 2);
}

TEST(WebKeys, AltWithKeypadDigitsComposesACodeSentWhenAltIsLetGo) {
    auto compose = [](std::string_view digits) {
        KeyTranslator translator;
        KeyInput input;
        translator.key_down(browser_key("AltLeft", "Alt", kAlt), input);
        for (char d : digits) {
            const std::string code = std::string("Numpad") + d;
            translator.key_down(browser_key(code, std::string_view(&d, 1), kAlt), input);
            translator.key_up(browser_key(code, std::string_view(&d, 1), kAlt), input);
        }
        translator.key_up(browser_key("AltLeft", "Alt"), input);
        return input.keys;
    };
    EXPECT_EQ(compose("130"), Keys{0x0082});
    EXPECT_EQ(compose("321"), Keys{0x0041});  // mod 256
    EXPECT_EQ(compose("224"), Keys{0x00E0});  // a character, not an extended key
    EXPECT_EQ(compose("0"), Keys{});          // would read as Ctrl-Break
    EXPECT_EQ(compose("256"), Keys{});
    EXPECT_EQ(compose(""), Keys{});

    // another key spoils the code: Alt-X goes, the code does not
    KeyTranslator translator;
    KeyInput input;
    translator.key_down(browser_key("Numpad6", "6", kAlt), input);
    translator.key_down(browser_key("KeyX", "x", kAlt), input);
    translator.key_up(browser_key("AltLeft", "Alt"), input);
    EXPECT_EQ(input.keys, Keys{0x2D00});
}

}  // namespace
}  // namespace jibester::web
