#pragma once
// Points and rectangle outlines on the 640x480 graphics screen, clipped to
// the viewport, in the current foreground colour.

#include <cstdint>

#include "frame/runtime.hpp"

namespace jibester {

void plot_point(Runtime& rt, std::int16_t x, std::int16_t y);
// The outline of the rectangle with opposite corners (x1, y1) and (x2, y2);
// coordinates round to the nearest pixel, halves to even.
void draw_box(Runtime& rt, float x1, float y1, float x2, float y2);

}  // namespace jibester
