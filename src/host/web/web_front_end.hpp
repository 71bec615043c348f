#pragma once
// The web page's front end: the machine's screen on the page's canvas, its
// keyboard from the page's key events and on-screen keyboard, its speaker
// through the page's audio. The page is the console; the program's waits
// yield to the browser until a key, the next blink or the pacing's timeout.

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
    bool stdin_ready() override { return true; }
    void write_stdout(std::string_view) override {}

    void idle(Machine& machine, int timeout_ms) override;
    void ring_bell(Machine& machine) override { machine.ring_bell(); }

    // Puts what changed of the screen on the canvas.
    void present(const Video& video);
    // The screen as the program left it, with blinking characters visible
    // and no cursor, as the capture saves it.
    void present_final(const Video& video);

private:
    void show(const std::optional<Box>& box);
    void take_events(Machine& machine);

    ScreenPicture picture_;
    KeyTranslator keys_;
};

// One run of the program on the page; returns its exit status.
int run_on_page(bool with_audio);

}  // namespace jibester::web
