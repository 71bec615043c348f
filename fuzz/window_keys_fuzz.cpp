// The window's key translator fed arbitrary key, text and focus events. Each
// key event and each character of text gives at most one key word; the same
// events translate the same, also after a reset; text never gives a break,
// and the keys of a text are those of its well-formed UTF-8 alone.

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_rig.hpp"
#include "host/cp437.hpp"
#include "host/window/window_keys.hpp"
#include "input/keys.hpp"

using namespace jibester;

namespace {

struct Event {
    enum Kind { down, up, text, end_batch, reset } kind;
    SDL_Event event{};
};

// The well-formed byte sequences of UTF-8, as the range of each byte.
struct Form {
    int length;
    std::uint8_t low[4], high[4];
};
constexpr Form kForms[] = {
    {1, {0x00}, {0x7F}},
    {2, {0xC2, 0x80}, {0xDF, 0xBF}},
    {3, {0xE0, 0xA0, 0x80}, {0xE0, 0xBF, 0xBF}},
    {3, {0xE1, 0x80, 0x80}, {0xEC, 0xBF, 0xBF}},
    {3, {0xED, 0x80, 0x80}, {0xED, 0x9F, 0xBF}},
    {3, {0xEE, 0x80, 0x80}, {0xEF, 0xBF, 0xBF}},
    {4, {0xF0, 0x90, 0x80, 0x80}, {0xF0, 0xBF, 0xBF, 0xBF}},
    {4, {0xF1, 0x80, 0x80, 0x80}, {0xF3, 0xBF, 0xBF, 0xBF}},
    {4, {0xF4, 0x80, 0x80, 0x80}, {0xF4, 0x8F, 0xBF, 0xBF}},
};

// The key words the well-formed characters of `text` stand for; bytes that
// begin no well-formed sequence give nothing.
std::vector<KeyWord> expected_keys(const std::string& text) {
    std::vector<KeyWord> keys;
    std::size_t i = 0;
    while (i < text.size()) {
        const Form* found = nullptr;
        for (const Form& form : kForms) {
            bool fits = i + form.length <= text.size();
            for (int k = 0; fits && k < form.length; ++k) {
                const auto byte = static_cast<std::uint8_t>(text[i + k]);
                fits = byte >= form.low[k] && byte <= form.high[k];
            }
            if (fits) found = &form;
        }
        if (!found) {
            ++i;
            continue;
        }
        char32_t c = static_cast<std::uint8_t>(text[i]) & (0xFF >> (found->length + 1));
        if (found->length == 1) c = static_cast<std::uint8_t>(text[i]);
        for (int k = 1; k < found->length; ++k) c = c << 6 | (text[i + k] & 0x3F);
        i += found->length;
        const bool control = c < 0x20 || c == 0x7F;
        if (const auto code = unicode_to_cp437(c); code && !control) {
            keys.push_back(keys::character(*code));
        }
    }
    return keys;
}

SDL_Event key_event(Uint32 type, const std::uint8_t* p, bool repeat) {
    SDL_Event event{};
    event.type = type;
    event.key.type = type;
    event.key.repeat = repeat ? 1 : 0;
    event.key.keysym.scancode = static_cast<SDL_Scancode>(p[0]);
    // A letter or punctuation of the person's layout, or the key's own code.
    event.key.keysym.sym = (p[1] & 0x80) ? SDL_SCANCODE_TO_KEYCODE(p[0]) : p[1];
    event.key.keysym.mod = static_cast<std::uint16_t>(p[2] << 8 | p[3]);
    return event;
}

SDL_Event text_event(const std::string& text) {
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    event.text.type = SDL_TEXTINPUT;
    SDL_strlcpy(event.text.text, text.c_str(), sizeof event.text.text);
    return event;
}

// Each event starts with a byte: its kind in the low three bits (key down,
// key up, text, end of a batch, reset), a repeat in bit 3, and the length of
// a text in the high four bits. A key event has four bytes more: the scan
// code, the key code (bit 7: the scan code's own), and the modifiers.
std::vector<Event> steps_of(const std::uint8_t* data, std::size_t size) {
    std::vector<Event> steps;
    std::size_t i = 0;
    while (i < size) {
        const std::uint8_t op = data[i++];
        switch (op & 7) {
            case 0:
            case 1: {
                if (i + 4 > size) return steps;
                const bool down = (op & 7) == 0;
                steps.push_back(
                    {down ? Event::down : Event::up,
                     key_event(down ? SDL_KEYDOWN : SDL_KEYUP, data + i, (op & 8) != 0)});
                i += 4;
                break;
            }
            case 2: {
                const std::size_t length = std::min<std::size_t>(op >> 4, size - i);
                std::string text(reinterpret_cast<const char*>(data + i), length);
                text = text.substr(0, text.find('\0'));  // SDL's text is a C string
                steps.push_back({Event::text, text_event(text)});
                i += length;
                break;
            }
            case 3:
                steps.push_back({Event::end_batch, {}});
                break;
            default:
                steps.push_back({Event::reset, {}});
                break;
        }
    }
    return steps;
}

bool is_break_key(const SDL_Event& event) {
    const SDL_Scancode scancode = event.key.keysym.scancode;
    return event.type == SDL_KEYDOWN && (event.key.keysym.mod & KMOD_CTRL) &&
           (scancode == SDL_SCANCODE_PAUSE || scancode == SDL_SCANCODE_SCROLLLOCK);
}

std::size_t character_leads(const char* text) {
    std::size_t leads = 0;
    for (; *text; ++text) leads += (*text & 0xC0) != 0x80;
    return leads;
}

KeyInput translate(KeyTranslator& translator, const std::vector<Event>& steps, bool check) {
    KeyInput out;
    std::size_t bound = 0, bytes = 0;
    for (const Event& step : steps) {
        const std::size_t before = out.keys.size();
        switch (step.kind) {
            case Event::down:
            case Event::up:
                translator.take(step.event, out);
                ++bound;
                break;
            case Event::text:
                translator.take(step.event, out);
                bound += character_leads(step.event.text.text);
                bytes += std::char_traits<char>::length(step.event.text.text);
                break;
            case Event::end_batch:
                translator.end_batch(out);
                break;
            case Event::reset:
                translator.reset();
                break;
        }
        if (!check) continue;
        fuzzing::require(out.keys.size() <= bound,
                         "at most one key word for each key or character");
        fuzzing::require(out.refused >= 0 && static_cast<std::size_t>(out.refused) <= bytes,
                         "at most one refusal for each byte of text");
        for (std::size_t k = before; k < out.keys.size(); ++k) {
            fuzzing::require(out.keys[k] != keys::kCtrlBreak || is_break_key(step.event),
                             "a break only from Ctrl with Pause or Scroll Lock");
        }
    }
    translator.end_batch(out);
    return out;
}

bool same(const KeyInput& a, const KeyInput& b) {
    return a.keys == b.keys && a.refused == b.refused && a.hotkey == b.hotkey;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::vector<Event> steps = steps_of(data + 1, size - 1);
    KeyTranslator translator;
    translator.set_enhanced((data[0] & 1) != 0);
    const KeyInput first = translate(translator, steps, true);

    translator.reset();
    fuzzing::require(same(translate(translator, steps, false), first),
                     "after a reset the same events translate the same");
    KeyTranslator fresh;
    fresh.set_enhanced((data[0] & 1) != 0);
    fuzzing::require(same(translate(fresh, steps, false), first),
                     "the same events translate the same");

    for (const Event& step : steps) {
        if (step.kind != Event::text) continue;
        KeyTranslator alone;
        KeyInput out;
        alone.take(step.event, out);
        fuzzing::require(out.keys == expected_keys(step.event.text.text),
                         "text types its well-formed characters alone");
    }
    return 0;
}
