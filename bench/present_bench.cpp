// What presenting a screen costs the program's thread when the window's own
// thread draws the frame: the picture at the screen's size, whatever the
// window's size.

#include <benchmark/benchmark.h>

#include "host/render.hpp"
#include "machine/video.hpp"

namespace {

using namespace jibester;

void BM_PictureForThePresenter(benchmark::State& state) {
    Video video;
    if (state.range(0) == 12) {
        video.set_video_mode(0x12);
        for (int i = 0; i < 40; ++i)
            video.write_horizontal_run(8 * i, 639 - 8 * i, 6 * i,
                                       static_cast<std::uint8_t>(1 + i % 15));
    } else {
        std::uint8_t* cells = video.text_buffer();
        for (int i = 0; i < 80 * 25; ++i) {
            cells[2 * i] = static_cast<std::uint8_t>('A' + i % 26);
            cells[2 * i + 1] = static_cast<std::uint8_t>(i % 256);
        }
        video.mark_written();
    }
    for (auto _ : state) {
        IndexedPicture picture = render_indexed(video, true);
        draw_text_cursor(picture, video);
        benchmark::DoNotOptimize(to_argb(picture, video));
    }
}
BENCHMARK(BM_PictureForThePresenter)->Arg(3)->Arg(12)->Unit(benchmark::kMillisecond);

}  // namespace
