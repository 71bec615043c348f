/*
 * Checks points and box outlines pixel by pixel on a simulated 640 by 480 screen. Each case gets a
 * fresh machine, so lit_pixels starts from a black screen and its total shows up stray pixels that
 * checks of single places would miss.
 */
#include "screen/graphics.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "screen/display.hpp"
#include "test_host.hpp"

namespace jibester {
namespace {

using testing::Rig;

int lit_pixels(const Video& v) {
    int lit = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) lit += v.pixel(x, y) != 0;
    return lit;
}

// Runs `draw` on a fresh graphics screen in colour 14.
template <typename Draw>
void on_graphics_screen(Draw draw) {
    Rig rig;
    rig.host.stdout_console = false;
    rig.run([&](Runtime& rt) {
        set_screen_mode(rt, 12);
        set_colors(rt, 14, {}, {});
        draw(rt, rt.machine.video);
    });
}

TEST(Points, InsideAreDrawnOutsideAreClippedAndAllMoveTheCursor) {
    on_graphics_screen([](Runtime& rt, const Video& v) {
        plot_point(rt, 0, 0);
        plot_point(rt, 639, 479);
        EXPECT_EQ(v.pixel(0, 0), 14);
        EXPECT_EQ(v.pixel(639, 479), 14);
        // One step past the right, left and bottom edges.
        for (auto [x, y] : {std::pair<std::int16_t, std::int16_t>{640, 0}, {-1, 5}, {0, 480}}) {
            plot_point(rt, x, y);
            EXPECT_EQ(rt.screen.last_point, (Point{x, y}));
        }
        EXPECT_EQ(lit_pixels(v), 2);
    });
}

TEST(Boxes, OutlinesClipAndRound) {
    // A w by h outline has 2w + 2h - 4 pixels, as the corners belong to two sides: 1280 + 960 - 4
    // = 2236 for the whole screen. Corners round to the nearest whole number, ties to even, before
    // drawing: 2.5 becomes 2 and 3.5 becomes 4. A box reaching off the screen shows just the sides
    // that lie on it, so -10 to 10 leaves two runs of 11 sharing one corner.
    struct Case {
        float x1, y1, x2, y2;
        int pixels;
        std::vector<std::pair<int, int>> lit, dark;
    } cases[] = {
        {0, 0, 639, 479, 2236, {{0, 0}, {639, 479}, {0, 240}, {320, 479}}, {{1, 1}, {320, 240}}},
        {639, 479, 0, 0, 2236, {{0, 0}, {639, 479}}, {{1, 1}}},
        {-10, -10, 10, 10, 11 + 11 - 1, {{10, 0}, {0, 10}, {10, 10}}, {{0, 0}, {5, 5}}},
        {700, 10, 800, 20, 0, {}, {}},
        {100, 50, 100, 60, 11, {{100, 50}, {100, 60}}, {{101, 55}}},
        {100, 50, 100, 50, 1, {{100, 50}}, {}},
        {2.5f, 3.5f, 10, 10, 2 * 9 + 2 * 7 - 4, {{2, 4}, {10, 10}}, {{3, 3}, {2, 3}}},
        {-0.5f, 0, 5, 5, 6 * 4 - 4, {{0, 0}, {0, 5}}, {}},
    };
    for (const Case& c : cases) {
        on_graphics_screen([&](Runtime& rt, const Video& v) {
            draw_box(rt, c.x1, c.y1, c.x2, c.y2);
            EXPECT_EQ(lit_pixels(v), c.pixels) << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
            for (auto [x, y] : c.lit) EXPECT_EQ(v.pixel(x, y), 14) << x << "," << y;
            for (auto [x, y] : c.dark) EXPECT_EQ(v.pixel(x, y), 0) << x << "," << y;
            EXPECT_EQ(rt.screen.last_point.x, static_cast<std::int16_t>(std::nearbyint(c.x2)));
            EXPECT_EQ(rt.screen.line_style, 0xFFFF);
        });
    }
}

TEST(Boxes, TheTunnelsRectanglesHaveTheirPixelCounts) {
    on_graphics_screen([](Runtime& rt, const Video& v) {
        int total = 0;
        // Each rectangle lies 5 pixels inside the one before, so none share pixels and the counts
        // add up. The last, at 195, is 250 by 90 and has 676.
        for (int k = 0; k < 40; ++k) {
            const auto f = static_cast<float>(5 * k);
            draw_box(rt, f, f, 639 - f, 479 - f);
            const int expected = 2 * (640 - 10 * k) + 2 * (480 - 10 * k) - 4;
            total += expected;
            ASSERT_EQ(lit_pixels(v), total) << "rectangle " << k;
        }
    });
}

TEST(Drawing, RefusedInTextMode) {
    Rig rig;
    rig.host.stdout_console = false;
    rig.run([](Runtime& rt) {
        EXPECT_THROW(plot_point(rt, 1, 1), ProgramStop);
        EXPECT_EQ(rt.frame.error_code, error::kIllegalFunctionCall);
        // Cleared so that the next check sees the second call's own error.
        rt.frame.error_code = 0;
        EXPECT_THROW(draw_box(rt, 0, 0, 5, 5), ProgramStop);
        EXPECT_EQ(rt.frame.error_code, error::kIllegalFunctionCall);
        EXPECT_EQ(rt.screen.last_point, (Point{320, 240}));
    });
}

}  // namespace
}  // namespace jibester
