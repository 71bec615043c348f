#include "host/web/web_picture.hpp"

#include <algorithm>

namespace jibester::web {

namespace {

constexpr int kShapeLines = 8;  // the scan lines of the PC's text-mode cursor shapes

bool cursor_shows(const Video& video) {
    if (video.graphics()) return false;
    const auto cursor = video.read_cursor();
    const int first = cursor.shape.first & 0x1F, last = cursor.shape.last & 0x1F;
    return !cursor.shape.hidden() && first <= last && first < Video::kCellHeight &&
           cursor.row < video.rows() && cursor.column < video.columns();
}

bool blinks(const Video& video, int row, int column) {
    return (video.text_buffer()[2 * (row * video.columns() + column) + 1] & 0x80) != 0;
}

// The text cells that change with the blink: the blinking characters and the
// cursor's cell, as a box of picture pixels (empty when there are none).
Box blink_box(const Video& video, bool with_cursor) {
    int left = video.columns(), top = video.rows(), right = -1, bottom = -1;
    const auto take = [&](int column, int row) {
        left = std::min(left, column);
        right = std::max(right, column);
        top = std::min(top, row);
        bottom = std::max(bottom, row);
    };
    const int rows = std::min(video.rows(), Video::kTextBufferBytes / 2 / video.columns());
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < video.columns(); ++column) {
            if (blinks(video, row, column)) take(column, row);
        }
    }
    if (with_cursor) {
        const auto cursor = video.read_cursor();
        take(cursor.column, cursor.row);
    }
    if (right < 0) return {};
    return {left * kTextCellWidth, top * Video::kCellHeight, (right - left + 1) * kTextCellWidth,
            (bottom - top + 1) * Video::kCellHeight};
}

// Milliseconds from `now_ms` to the next multiple of `period`.
std::uint64_t until_change(std::uint64_t now_ms, std::uint64_t period) {
    return period - now_ms % period;
}

}  // namespace

void draw_text_cursor(IndexedPicture& picture, const Video& video) {
    if (!cursor_shows(video)) return;
    const auto cursor = video.read_cursor();
    int first = cursor.shape.first & 0x1F;
    int last = cursor.shape.last & 0x1F;
    if (last < kShapeLines) {
        // An 8-line shape covers the same part of the taller cell.
        const int lines_per_line = Video::kCellHeight / kShapeLines;
        first *= lines_per_line;
        last = last * lines_per_line + lines_per_line - 1;
    }
    last = std::min(last, Video::kCellHeight - 1);
    const int cell_width = picture.width / video.columns();
    const std::uint8_t attribute =
        video.text_buffer()[(cursor.row * video.columns() + cursor.column) * 2 + 1];
    const auto colour = static_cast<std::uint8_t>(attribute & 0x0F);
    for (int y = first; y <= last; ++y) {
        std::uint8_t* line =
            picture.pixels.data() +
            static_cast<std::size_t>(cursor.row * Video::kCellHeight + y) * picture.width +
            static_cast<std::size_t>(cursor.column) * cell_width;
        std::fill(line, line + cell_width, colour);
    }
}

void ScreenPicture::survey(const Video& video) {
    if (surveyed_ == video.generation()) return;
    surveyed_ = video.generation();
    has_cursor_ = cursor_shows(video);
    blink_box_ = video.graphics() ? Box{} : blink_box(video, false);
    has_blinking_ = !blink_box_.empty();
    if (!video.graphics()) blink_box_ = blink_box(video, has_cursor_);
}

int ScreenPicture::ms_until_blink(std::uint64_t now_ms) const {
    std::uint64_t wait = ~std::uint64_t{0};
    if (has_cursor_) wait = std::min(wait, until_change(now_ms, kCursorBlinkMs));
    if (has_blinking_) wait = std::min(wait, until_change(now_ms, kTextBlinkMs));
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
    const State state{video.generation(), !has_blinking_ || (now_ms / kTextBlinkMs) % 2 == 0,
                      has_cursor_ && (now_ms / kCursorBlinkMs) % 2 == 0};
    return show(video, state);
}

std::optional<Box> ScreenPicture::update_final(const Video& video) {
    survey(video);
    return show(video, {video.generation(), true, false});
}

std::optional<Box> ScreenPicture::show(const Video& video, const State& state) {
    if (shown_ == state) return std::nullopt;
    const bool blink_only = shown_ && shown_->generation == state.generation;
    current_ = (state.text_on ? 2 : 0) + (state.cursor_on ? 1 : 0);
    Frame& frame = frames_[current_];
    if (frame.state != state) render(video, state, frame);
    shown_ = state;
    if (blink_only) return blink_box_;
    return Box{0, 0, frame.width, frame.height};
}

}  // namespace jibester::web
