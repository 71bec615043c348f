/*
 * Turns the machine's screen into RGBA bytes and tells which part of them changed. Each update
 * first surveys the screen, which does work only for a new generation, then builds a blink state
 * from the flags found and passes it to show. That picks one of four kept frames and redraws it
 * only if it holds another state.
 */
#include "host/web/web_picture.hpp"

#include <algorithm>

namespace jibester::web {

void ScreenPicture::survey(const Video& video) {
    if (surveyed_ == video.generation()) return;
    surveyed_ = video.generation();
    has_cursor_ = text_cursor_lines(video).has_value();
    // The first box leaves the cursor out, so a cursor alone does not count as blinking text; the
    // second takes it in, as show returns that area.
    blink_box_ = video.graphics() ? Box{} : blink_box(video, false);
    has_blinking_ = !blink_box_.empty();
    if (!video.graphics()) blink_box_ = blink_box(video, has_cursor_);
}

int ScreenPicture::ms_until_blink(std::uint64_t now_ms) const {
    // All ones means nothing blinks and comes back as -1.
    std::uint64_t wait = ~std::uint64_t{0};
    if (has_cursor_) wait = std::min(wait, BlinkPhase::until_cursor_change(now_ms));
    if (has_blinking_) wait = std::min(wait, BlinkPhase::until_text_change(now_ms));
    return wait == ~std::uint64_t{0} ? -1 : static_cast<int>(wait);
}

void ScreenPicture::render(const Video& video, const State& state, Frame& frame) {
    IndexedPicture picture = render_indexed(video, state.text_on);
    if (state.cursor_on) draw_text_cursor(picture, video);
    const std::vector<std::uint32_t> argb = to_argb(picture, video);
    frame.width = picture.width;
    frame.height = picture.height;
    frame.rgba.resize(argb.size() * 4);
    std::uint8_t* out = frame.rgba.data();
    // A pixel 0x00AA5500 goes out as the bytes AA 55 00 FF.
    for (const std::uint32_t pixel : argb) {
        *out++ = static_cast<std::uint8_t>(pixel >> 16);
        *out++ = static_cast<std::uint8_t>(pixel >> 8);
        *out++ = static_cast<std::uint8_t>(pixel);
        *out++ = 0xFF;
    }
    frame.state = state;
}

std::optional<Box> ScreenPicture::update(const Video& video, std::uint64_t now_ms) {
    survey(video);
    // Without blinking text its phase stays on, so a phase change alone redraws nothing.
    const State state{video.generation(), !has_blinking_ || BlinkPhase::text_on(now_ms),
                      has_cursor_ && BlinkPhase::cursor_on(now_ms)};
    return show(video, state);
}

std::optional<Box> ScreenPicture::update_final(const Video& video) {
    survey(video);
    return show(video, {video.generation(), true, false});
}

std::optional<Box> ScreenPicture::update_still(const Video& video, bool blink_visible) {
    survey(video);
    return show(video, {video.generation(), blink_visible || !has_blinking_, false});
}

std::optional<Box> ScreenPicture::show(const Video& video, const State& state) {
    if (shown_ == state) return std::nullopt;
    const bool blink_only = shown_ && shown_->generation == state.generation;
    // Text on with the cursor off gives 2 + 0, frame 2.
    current_ = (state.text_on ? 2 : 0) + (state.cursor_on ? 1 : 0);
    Frame& frame = frames_[current_];
    if (frame.state != state) render(video, state, frame);
    shown_ = state;
    if (blink_only) return blink_box_;
    return Box{0, 0, frame.width, frame.height};
}

}  // namespace jibester::web
