// The page's key translator, built natively, fed arbitrary key and text
// events. A key pressed gives at most one key word or one refused character,
// a key let go at most one key word; a text gives one key word or one refusal
// for each character read from it, and never a break; the same events
// translate the same in a second translator.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_rig.hpp"
#include "host/cp437.hpp"
#include "host/web/web_keys.hpp"
#include "input/keys.hpp"

using namespace jibester;
using namespace jibester::web;

namespace {

// Key codes the page sees, and some it never should.
constexpr std::array<std::string_view, 32> kCodes = {
    "KeyA",        "KeyC",       "KeyZ",      "Digit1",      "Numpad0",   "Numpad5",     "Numpad9",
    "NumpadEnter", "Enter",      "Backspace", "Tab",         "Escape",    "ArrowLeft",   "ArrowUp",
    "Home",        "End",        "Delete",    "Insert",      "F1",        "F10",         "F12",
    "Pause",       "ScrollLock", "AltLeft",   "AltRight",    "ShiftLeft", "ControlLeft", "Space",
    "Slash",       "NumLock",    "",          "Unidentified"};

// Named values of .key; anything else comes from the input's bytes.
constexpr std::array<std::string_view, 8> kNamedKeys = {
    "Enter", "Dead", "Alt", "Shift", "ArrowLeft", "Unidentified", "", "Process"};

struct PageEvent {
    enum Kind { down, up, text, reset } kind;
    BrowserKey key;
    std::string_view text_bytes;
};

// Each step starts with two bytes: the kind in the low two bits of the
// first, the modifiers (Shift, Ctrl, Alt, AltGr, repeat) in its next five and
// the length of a text or .key (0 to 7) in the second's low three bits; its
// upper five bits pick the code. Then come the text's or .key's bytes (for a
// key, a length of 0 picks a named .key by the code byte).
std::vector<PageEvent> steps_of(const std::uint8_t* data, std::size_t size) {
    std::vector<PageEvent> steps;
    std::size_t i = 0;
    while (i + 2 <= size) {
        const std::uint8_t op = data[i], pick = data[i + 1];
        i += 2;
        const std::size_t length = std::min<std::size_t>(pick & 7, size - i);
        const std::string_view bytes(reinterpret_cast<const char*>(data + i), length);
        i += length;
        PageEvent step{static_cast<PageEvent::Kind>(op & 3), {}, {}};
        if (step.kind == PageEvent::text) {
            step.text_bytes = bytes;
        } else if (step.kind != PageEvent::reset) {
            step.key.code = kCodes[pick >> 3 & 31];
            step.key.key = length == 0 ? kNamedKeys[pick >> 5] : bytes;
            step.key.shift = op & 4;
            step.key.ctrl = op & 8;
            step.key.alt = op & 16;
            step.key.alt_graph = op & 32;
            step.key.repeat = op & 64;
        }
        steps.push_back(step);
    }
    return steps;
}

std::size_t characters_in(std::string_view utf8) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < utf8.size(); ++count) next_code_point(utf8, at);
    return count;
}

std::vector<KeyInput> translate(const std::vector<PageEvent>& steps, bool enhanced) {
    KeyTranslator translator;
    translator.set_enhanced(enhanced);
    std::vector<KeyInput> outputs;
    for (const PageEvent& step : steps) {
        KeyInput out;
        switch (step.kind) {
            case PageEvent::down:
                translator.key_down(step.key, out);
                fuzzing::require(out.keys.size() + static_cast<std::size_t>(out.refused) <= 1,
                                 "a key pressed gives one key word or one refusal at most");
                break;
            case PageEvent::up:
                translator.key_up(step.key, out);
                fuzzing::require(out.keys.size() <= 1 && out.refused == 0,
                                 "a key let go gives one key word at most");
                break;
            case PageEvent::text:
                translator.text(step.text_bytes, out);
                fuzzing::require(out.keys.size() + static_cast<std::size_t>(out.refused) ==
                                     characters_in(step.text_bytes),
                                 "a text gives one key word or refusal for each character");
                fuzzing::require(
                    std::find(out.keys.begin(), out.keys.end(), keys::kCtrlBreak) == out.keys.end(),
                    "a text never gives a break");
                break;
            case PageEvent::reset:
                translator.reset();
                break;
        }
        outputs.push_back(out);
    }
    return outputs;
}

bool same(const std::vector<KeyInput>& a, const std::vector<KeyInput>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].keys != b[i].keys || a[i].refused != b[i].refused) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::vector<PageEvent> steps = steps_of(data + 1, size - 1);
    const bool enhanced = data[0] & 1;
    fuzzing::require(same(translate(steps, enhanced), translate(steps, enhanced)),
                     "the same events translate the same");
    return 0;
}
