/*
 * Times the title's drawing calls in a loop that sits inside the callback given to the rig, so
 * that the mode is set once, before timing starts.
 */
#include <benchmark/benchmark.h>

#include "screen/display.hpp"
#include "screen/graphics.hpp"
#include "test_host.hpp"

namespace jibester {
namespace {

// The title's drawing: 21 points, the clear, and the tunnel of 40 rectangles.
void BM_TitleDrawing(benchmark::State& state) {
    testing::Rig rig(testing::fast_machine());
    rig.run([&](Runtime& rt) {
        set_screen_mode(rt, 12);
        for (auto _ : state) {
            for (int i = 0; i < 21; ++i) {
                plot_point(rt, static_cast<std::int16_t>(20 * i),
                           static_cast<std::int16_t>(10 * i));
            }
            clear_screen(rt);
            for (int k = 0; k < 40; ++k) {
                // The last inset is 195, giving corners (195, 195) and (444, 284), still in the
                // right order.
                const auto f = static_cast<float>(5 * k);
                draw_box(rt, f, f, 639 - f, 479 - f);
            }
        }
    });
}
BENCHMARK(BM_TitleDrawing);

}  // namespace
}  // namespace jibester
