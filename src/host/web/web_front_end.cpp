#include "host/web/web_front_end.hpp"

#include <emscripten.h>

#include <algorithm>

#include "frame/frame.hpp"
#include "host/screen_text.hpp"
#include "host/web/web_pacing.hpp"
#include "script/script.hpp"

namespace jibester::web {

namespace {

// The page's side of things: `Module.page`, which web/page.js hands over.

// Puts a box of a picture on one of the page's layers: 0, the screen with
// blinking characters hidden; 1, the same with them shown, which the page
// shows and hides at the blink's pace.
EM_JS(void, page_present,
      (int layer, const std::uint8_t* rgba, int width, int height, int x, int y, int box_width,
       int box_height),
      {
          Module.page.present(layer, new Uint8ClampedArray(HEAPU8.buffer, rgba, width * height * 4),
                              width, height, x, y, box_width, box_height);
      });

// What the page blinks by itself: the layer of blinking characters (or
// none), and the cursor's box of picture pixels in its colour (0xRRGGBB), or
// a width of 0 for none.
EM_JS(void, page_blink, (int text_blinks, int x, int y, int width, int height, int rgb),
      { Module.page.blink(text_blinks != 0, x, y, width, height, rgb); });

// Until a key event, a change of the tab's visibility or `ms` (-1: no limit);
// `for_key` tells whether the program waits for a key.
EM_ASYNC_JS(void, page_wait, (int ms, int for_key), { await Module.page.wait(ms, for_key); });

EM_JS(int, page_hidden, (), { return Module.page.hidden() ? 1 : 0; });

// The next of the page's key events: its kind and modifiers, or -1 when none
// is waiting. KeyboardEvent.code and .key (or the text typed) go into the buffers.
EM_JS(int, page_next_event, (char* code, int code_size, char* key, int key_size), {
    const event = Module.page.nextEvent();
    if (!event) return -1;
    stringToUTF8(event.code || "", code, code_size);
    stringToUTF8(event.key || "", key, key_size);
    return event.kind | event.mods << 4;
});

// What the screen says, for the page's screen-reader mirror: the text
// screen's rows and the cursor's place, or an empty text and -1 for the
// graphics screen.
EM_JS(void, page_describe, (const char* text, int cursor_row, int cursor_column),
      { Module.page.describe(UTF8ToString(text), cursor_row, cursor_column); });

enum EventKind { kKeyDown = 0, kKeyUp = 1, kText = 2, kFocusLost = 3 };
enum EventMods { kShift = 1, kCtrl = 2, kAlt = 4, kAltGraph = 8, kRepeat = 16 };

}  // namespace

void WebFrontEnd::present(const Video& video) {
    show(0, still_, still_.update_still(video, false));
    if (still_.has_blinking()) show(1, shown_blinking_, shown_blinking_.update_still(video, true));
    Blink blink{still_.has_blinking(), {}, 0};
    if (const auto mark = text_cursor_mark(video, still_.width())) {
        blink.cursor = mark->box;
        blink.cursor_rgb = shown_argb(video, mark->colour) & 0xFFFFFF;
    }
    if (blink_ == blink) return;
    blink_ = blink;
    page_blink(blink.text ? 1 : 0, blink.cursor.x, blink.cursor.y, blink.cursor.width,
               blink.cursor.height, static_cast<int>(blink.cursor_rgb));
}

void WebFrontEnd::present_final(const Video& video) {
    show(0, still_, still_.update_final(video));
    blink_ = Blink{};
    page_blink(0, 0, 0, 0, 0, 0);
}

void WebFrontEnd::show(int layer, const ScreenPicture& picture, const std::optional<Box>& box) {
    if (!box) return;
    page_present(layer, picture.rgba().data(), picture.width(), picture.height(), box->x, box->y,
                 box->width, box->height);
}

void WebFrontEnd::describe(const Video& video, bool program_waits) {
    constexpr std::uint8_t kGraphicsMode = 0x12;
    if (video.video_mode() == kGraphicsMode) {
        if (described_ && described_->graphics) return;
        described_ = Described{true, video.generation(), 0, 0};
        page_describe("", -1, -1);
        return;
    }
    // Text is told when the program waits: what it wrote is then whole.
    if (!program_waits) return;
    const auto cursor = video.read_cursor();
    const Described now{false, video.generation(), cursor.row, cursor.column};
    if (described_ == now) return;
    described_ = now;
    page_describe(screen_text(video).c_str(), cursor.row, cursor.column);
}

void WebFrontEnd::take_events(Machine& machine) {
    keys_.set_enhanced((machine.keyboard_flags_96 & 0x10) != 0);
    KeyInput input;
    char code[32], key[64];
    for (int event; (event = page_next_event(code, sizeof code, key, sizeof key)) >= 0;) {
        const int mods = event >> 4;
        BrowserKey browser_key{code,
                               key,
                               (mods & kShift) != 0,
                               (mods & kCtrl) != 0,
                               (mods & kAlt) != 0,
                               (mods & kAltGraph) != 0,
                               (mods & kRepeat) != 0};
        switch (event & 15) {
            case kKeyDown:
                keys_.key_down(browser_key, input);
                break;
            case kKeyUp:
                keys_.key_up(browser_key, input);
                break;
            case kText:
                keys_.text(key, input);
                break;
            case kFocusLost:
                keys_.reset();
                break;
            default:
                break;
        }
    }
    bool lost = input.refused > 0;
    for (const KeyWord word : input.keys) lost |= !typed_ahead_.add(word);
    if (lost) machine.ring_bell();
    typed_ahead_.deliver(machine.keyboard);
}

void WebFrontEnd::idle(Machine& machine, int timeout_ms) {
    const double called_ms = emscripten_get_now();
    take_events(machine);
    present(machine.video);
    if (machine.key_wanted() && !machine.keyboard.empty()) return;
    describe(machine.video, machine.key_wanted());
    // The page blinks the screen by itself, so only sound sets a timeout. It
    // counts from the call: a new screen can take longer to put on the page
    // than the sound's lead has left, which would then run dry in the wait.
    int wait = timeout_ms;
    if (wait > 0) {
        wait = std::max(0, wait - static_cast<int>(emscripten_get_now() - called_ms));
    }
    // Nobody sees the page: the clock waits until it shows again.
    do {
        page_wait(page_hidden() ? kIdleForever : wait, machine.key_wanted() ? 1 : 0);
        take_events(machine);
    } while (page_hidden());
    present(machine.video);
}

int run_on_page() {
    WebFrontEnd front_end;
    Machine machine(front_end);
    WebAudioPacing pacing;
    machine.set_pacing(pacing);
    Runtime rt(machine);
    const int status = start_program(rt, program_script());
    machine.finish_audio();
    front_end.present_final(machine.video);
    front_end.describe(machine.video, true);
    return status;
}

}  // namespace jibester::web
