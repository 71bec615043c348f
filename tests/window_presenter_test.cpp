// The window's frames as its own thread draws and shows them on an X display
// without a graphics processor: the very pixels SDL's software renderer makes
// of the same screen, at whole multiples, in a border, through the linear
// step of the text mode, and in each phase of the blink.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "frame/frame.hpp"
#include "host/render.hpp"
#include "host/window/window.hpp"
#include "x_display.hpp"

namespace jibester {
namespace {

using namespace std::chrono_literals;

void draw_picture(Video& video) {
    video.set_video_mode(0x12);
    for (int i = 0; i < 40; ++i) {
        const auto colour = static_cast<std::uint8_t>(1 + i % 15);
        video.write_horizontal_run(8 * i, 639 - 8 * i, 6 * i, colour);
        video.write_vertical_run(8 * i, 6 * i, 479 - 6 * i, colour);
    }
    video.set_colour_register(4, {63, 32, 0});
}

void draw_text(Video& video) {
    video.set_cursor_shape({0x20, 0});  // no cursor
    std::uint8_t* cells = video.text_buffer();
    const std::string_view line = "\xC9\xCD\xCD JIBESTER \xCD\xCD\xBB \xB0\xB1\xB2\xDB";
    for (int i = 0; i < 80 * 25; ++i) {
        cells[2 * i] = static_cast<std::uint8_t>(line[i % line.size()]);
        // Every seventh cell blinks.
        cells[2 * i + 1] = static_cast<std::uint8_t>(i % 128 | (i % 7 == 0 ? 0x80 : 0));
    }
    video.mark_written();
}

long wrong_pixels(const std::vector<std::uint32_t>& shown, const std::vector<std::uint32_t>& want) {
    if (shown.size() != want.size()) return -1;
    long wrong = 0;
    for (std::size_t i = 0; i < shown.size(); ++i) wrong += shown[i] != want[i];
    return wrong;
}

TEST(WindowPresenter, ItsFramesAreTheSoftwareRenderersPixelForPixel) {
    testing::XServer x("1920x1080x24");
    if (!x.running()) GTEST_SKIP() << "no Xvfb to start";
    ::setenv("DISPLAY", x.name().c_str(), 1);
    for (const char* name : {"SDL_VIDEODRIVER", "SDL_RENDER_DRIVER", "WAYLAND_DISPLAY"})
        ::unsetenv(name);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    struct Case {
        const char* name;
        int scale;
        int width, height;  // resized to, when not 0
        void (*draw)(Video&);
        bool blinks;
    };
    const Case cases[] = {
        {"mode 12h at 2x", 2, 0, 0, draw_picture, false},
        {"mode 12h in a border", 1, 900, 700, draw_picture, false},
        {"text at 2x", 2, 0, 0, draw_text, true},
        {"text in a border, shrunk", 1, 700, 500, draw_text, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StdioStreams streams;
        Options options;
        options.scale = c.scale;
        std::string why;
        auto window = WindowFrontEnd::open(streams, options, why);
        ASSERT_TRUE(window) << why;
        ASSERT_TRUE(window->presents_on_its_own_thread());
        Machine machine(*window);
        c.draw(machine.video);
        if (c.width > 0) SDL_SetWindowSize(window->sdl_window(), c.width, c.height);
        const auto rendered = window->present_and_read(machine, 0);
        const Window shown = x.find_window("JIBESTER", 10s);
        ASSERT_NE(shown, 0u);
        x.fill(shown, 0xFF00FF);  // so that only the presenter's frame can be there
        window->present_and_wait(machine, 0, true);
        EXPECT_EQ(wrong_pixels(x.pixels(shown), rendered.argb), 0);
        // The next phase of the blink: only the blinking cells are drawn again.
        const std::uint64_t next = BlinkPhase::kTextMs;
        window->present_and_wait(machine, next, false);
        const auto presented = x.pixels(shown);
        EXPECT_EQ(wrong_pixels(presented, window->present_and_read(machine, next).argb), 0);
        if (c.blinks) {
            EXPECT_GT(wrong_pixels(presented, rendered.argb), 1000);
        }
        // And back: the first phase's cells as they were kept.
        window->present_and_wait(machine, 2 * next, false);
        EXPECT_EQ(wrong_pixels(x.pixels(shown), rendered.argb), 0);
    }
}

}  // namespace
}  // namespace jibester
