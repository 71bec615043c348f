/*
 * Draws points and box outlines in the current foreground colour, clipped to the viewport in
 * rt.screen. The drawing calls prepare the display, refuse any mode but 12, and record the last
 * point before painting.
 */
#include "screen/graphics.hpp"

#include <algorithm>
#include <cmath>

#include "frame/frame.hpp"
#include "screen/display.hpp"

namespace jibester {

namespace {

void refuse_in_text_mode(Runtime& rt) {
    if (rt.screen.mode != 12) raise_error(rt, error::kIllegalFunctionCall);
}

// Nearest pixel, halves to even (the default rounding). Coordinates that far
// off the screen clip the same as the nearest 16-bit value.
std::int16_t to_pixel(Runtime& rt, float coordinate) {
    // NaN has to be caught here because clamping would let it through to the integer conversion.
    // Infinities clamp to the ends of the range; 2.5 gives 2, 3.5 gives 4 and 40000 gives 32767.
    if (std::isnan(coordinate)) raise_error(rt, error::kIllegalFunctionCall);
    const double rounded = std::nearbyint(static_cast<double>(coordinate));
    return static_cast<std::int16_t>(std::clamp(rounded, -32768.0, 32767.0));
}

void horizontal_edge(Runtime& rt, int xa, int xb, int y) {
    const Viewport& v = rt.screen.viewport;
    if (xa > xb) std::swap(xa, xb);
    // An edge wholly outside must leave here: with a viewport of 0 to 639, clipping 700 to 800
    // would give a reversed run from 700 to 639.
    if (y < v.top || y > v.bottom || xb < v.left || xa > v.right) return;
    rt.machine.video.write_horizontal_run(std::max<int>(xa, v.left), std::min<int>(xb, v.right), y,
                                          rt.screen.foreground);
}

void vertical_edge(Runtime& rt, int x, int ya, int yb) {
    const Viewport& v = rt.screen.viewport;
    if (ya > yb) std::swap(ya, yb);
    if (x < v.left || x > v.right || yb < v.top || ya > v.bottom) return;
    rt.machine.video.write_vertical_run(x, std::max<int>(ya, v.top), std::min<int>(yb, v.bottom),
                                        rt.screen.foreground);
}

}  // namespace

void plot_point(Runtime& rt, std::int16_t x, std::int16_t y) {
    prepare_display(rt);
    refuse_in_text_mode(rt);
    // The last point moves even when the pixel is outside the viewport and is not painted.
    rt.screen.last_point = {x, y};
    const Viewport& v = rt.screen.viewport;
    if (x >= v.left && x <= v.right && y >= v.top && y <= v.bottom) {
        rt.machine.video.write_pixel(x, y, rt.screen.foreground);
    }
}

void draw_box(Runtime& rt, float x1f, float y1f, float x2f, float y2f) {
    prepare_display(rt);
    // All four coordinates are converted before the state changes, so a NaN leaves the last point
    // and line style alone.
    const std::int16_t x1 = to_pixel(rt, x1f), y1 = to_pixel(rt, y1f);
    const std::int16_t x2 = to_pixel(rt, x2f), y2 = to_pixel(rt, y2f);
    refuse_in_text_mode(rt);
    rt.screen.last_point = {x2, y2};
    rt.screen.line_style = 0xFFFF;
    // Each edge is clipped by itself, so a box partly off the viewport shows no line along the
    // viewport's border.
    horizontal_edge(rt, x1, x2, y2);
    horizontal_edge(rt, x1, x2, y1);
    vertical_edge(rt, x2, y1, y2);
    vertical_edge(rt, x1, y1, y2);
}

}  // namespace jibester
