#pragma once
// The page's picture of the machine's screen: RGBA bytes at the screen's own
// size (640x480 in mode 12h, 720x400 in text mode), for the canvas's
// putImageData, with the blink and the text cursor of a VGA.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "host/render.hpp"
#include "machine/video.hpp"

namespace jibester::web {

using Box = PictureBox;

class ScreenPicture {
public:
    // Brings the picture up to the screen as it shows at `now_ms`; returns
    // the pixels that changed, or nothing when none did. A blink alone
    // changes only the cells that blink and the cursor's.
    std::optional<Box> update(const Video& video, std::uint64_t now_ms);
    // The screen with blinking characters visible and no cursor.
    std::optional<Box> update_final(const Video& video);
    // The screen without its cursor and, unless `blink_visible`, with the
    // blinking characters hidden, for a page that blinks them itself; the
    // whole picture whenever the screen changed.
    std::optional<Box> update_still(const Video& video, bool blink_visible);
    // Whether the screen as last updated has blinking characters.
    bool has_blinking() const { return has_blinking_; }
    // Milliseconds until the blink next changes the picture; -1 when nothing
    // on it blinks.
    int ms_until_blink(std::uint64_t now_ms) const;
    // Shows the whole picture again at the next update (a new canvas, say).
    void invalidate() { shown_.reset(); }

    int width() const { return frames_[current_].width; }
    int height() const { return frames_[current_].height; }
    const std::vector<std::uint8_t>& rgba() const { return frames_[current_].rgba; }

private:
    struct State {
        std::uint64_t generation;
        bool text_on, cursor_on;
        bool operator==(const State&) const = default;
    };
    // The picture of one phase of the blink, kept while the screen's memory
    // stays as it is, so that blinking costs no drawing.
    struct Frame {
        std::optional<State> state;
        int width = 0, height = 0;
        std::vector<std::uint8_t> rgba;
    };
    void survey(const Video& video);
    static void render(const Video& video, const State& state, Frame& frame);
    std::optional<Box> show(const Video& video, const State& state);

    std::optional<State> shown_;
    // What the screen's memory holds at `surveyed_`: whether anything blinks,
    // and where.
    std::optional<std::uint64_t> surveyed_;
    bool has_blinking_ = false;
    bool has_cursor_ = false;
    Box blink_box_;
    std::array<Frame, 4> frames_;
    int current_ = 0;
};

}  // namespace jibester::web
