// The window's text input: only well-formed UTF-8 types characters.

#include "host/window/window_keys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace jibester {
namespace {

KeyInput typed(const std::string& utf8) {
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    event.text.type = SDL_TEXTINPUT;
    SDL_strlcpy(event.text.text, utf8.c_str(), sizeof event.text.text);
    KeyTranslator translator;
    KeyInput input;
    translator.take(event, input);
    translator.end_batch(input);
    return input;
}

TEST(WindowText, IllFormedSequencesAreRefusedAndTheBytesAfterThemStillCount) {
    struct Case {
        const char* what;
        std::string utf8;
        std::vector<KeyWord> keys;
        int refused;
    };
    const Case cases[] = {
        // overlong forms of U+0000 and U+0003, which would be Ctrl-Break and Ctrl-C
        {"overlong NUL", "\xC0\x80", {}, 2},
        {"overlong NUL, five bytes", "\xF8\x80\x80\x80", {}, 4},
        {"overlong U+0003", "\xE0\x80\x83", {}, 3},
        {"overlong U+0003, four bytes", "\xF0\x80\x80\x83", {}, 4},
        {"C1 lead", "\xC1\xBF", {}, 2},
        {"surrogate", "\xED\xA0\x80", {}, 3},
        {"past U+10FFFF", "\xF4\x90\x80\x80", {}, 4},
        {"lone continuation", "\x80", {}, 1},
        // a sequence cut short gives one refusal, and the byte that cut it counts
        {"cut short before a letter",
         "\xE2\x82"
         "a",
         {0x0061},
         1},
        {"cut short at the end", "a\xF0\x9F\x98", {0x0061}, 1},
        {"between letters",
         "a\xC0\x80"
         "b",
         {0x0061, 0x0062},
         2},
        // well-formed text, at the edges of each length
        {"U+0080 has no form", "\xC2\x80", {}, 1},
        {"U+00FF", "\xC3\xBF", {0x0098}, 0},
        {"U+2302", "\xE2\x8C\x82", {0x007F}, 0},
        {"U+10FFFF has no form", "\xF4\x8F\xBF\xBF", {}, 1},
        // control characters are keys, never text
        {"ETX", "\x03", {}, 1},
        {"DEL", "\x7F", {}, 1},
    };
    for (const Case& c : cases) {
        const KeyInput input = typed(c.utf8);
        EXPECT_EQ(input.keys, c.keys) << c.what;
        EXPECT_EQ(input.refused, c.refused) << c.what;
    }
}

}  // namespace
}  // namespace jibester
