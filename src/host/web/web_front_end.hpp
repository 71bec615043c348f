#pragma once
// The web page's front end: the machine's screen on the page's canvas, its
// keyboard from the page's key events and on-screen keyboard, its speaker
// through the page's audio. The page is the console; the program's waits
// yield to the browser until a key or the pacing's timeout. The page blinks
// the cursor and the blinking characters by itself, so a wait for a key
// costs the program nothing.

#include "host/key_backlog.hpp"
#include "host/web/web_keys.hpp"
#include "host/web/web_picture.hpp"
#include "machine/host_link.hpp"
#include "machine/machine.hpp"

namespace jibester::web {

class WebFrontEnd : public HostLink {
public:
    // The page is the console: standard input and output are never redirected.
    bool stdin_is_console() const override { return true; }
    bool stdout_is_console() const override { return true; }
    std::optional<std::uint8_t> read_stdin() override { return std::nullopt; }
    void write_stdout(std::string_view) override {}

    void idle(Machine& machine, int timeout_ms) override;
    void ring_bell(Machine& machine) override { machine.ring_bell(); }

    // Puts what changed of the screen on the page: the picture without the
    // cursor, with the blinking characters hidden and shown, and the cursor.
    void present(const Video& video);
    // The screen as the program left it, with blinking characters visible
    // and no cursor, as the capture saves it.
    void present_final(const Video& video);
    // Tells the page what the screen says: the graphics screen once, the
    // text screen when the program waits and it changed.
    void describe(const Video& video, bool program_waits);

private:
    void show(int layer, const ScreenPicture& picture, const std::optional<Box>& box);
    void take_events(Machine& machine);

    // The screen without its cursor, blinking characters hidden and shown.
    ScreenPicture still_, shown_blinking_;
    // What the page blinks by itself.
    struct Blink {
        bool text = false;
        Box cursor;
        std::uint32_t cursor_rgb = 0;
        bool operator==(const Blink&) const = default;
    };
    Blink blink_;
    KeyTranslator keys_;
    KeyBacklog typed_ahead_;
    struct Described {
        bool graphics;
        std::uint64_t generation;
        std::uint8_t cursor_row, cursor_column;
        bool operator==(const Described&) const = default;
    };
    std::optional<Described> described_;
};

// One run of the program on the page, paced by the page's audio clock (its
// own clock while there is no sound); returns its exit status.
int run_on_page();

}  // namespace jibester::web
