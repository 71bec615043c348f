// The page's picture: the cursor's scan lines and what a blink redraws.

#include "host/web/web_picture.hpp"

#include <gtest/gtest.h>

namespace jibester::web {
namespace {

TEST(WebPicture, CursorShapesOfEightLinesCoverTheSamePartOfTheCell) {
    struct Case {
        CursorShape shape;
        int first, last;  // lines painted, or first > last for none
    };
    const Case cases[] = {
        {{7, 7}, 14, 15},   {{4, 7}, 8, 15},   {{6, 7}, 12, 15}, {{0, 7}, 0, 15},
        {{14, 15}, 14, 15}, {{0x26, 7}, 1, 0}, {{5, 2}, 1, 0},   {{12, 31}, 12, 15},
    };
    for (const Case& c : cases) {
        Video video;
        video.set_cursor_position(2, 5);
        video.set_cursor_shape(c.shape);
        video.text_buffer()[(2 * 80 + 5) * 2 + 1] = 0x1E;  // yellow on blue
        IndexedPicture picture = render_indexed(video, true);
        // The picture without the cursor is the baseline, so only pixels the cursor itself
        // recolours count as changed.
        const IndexedPicture before = picture;
        draw_text_cursor(picture, video);
        int changed = 0;
        for (int y = 0; y < picture.height; ++y) {
            for (int x = 0; x < picture.width; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * picture.width + x;
                if (picture.pixels[i] == before.pixels[i]) continue;
                ++changed;
                const int line = y - 2 * 16;
                // Column 5 of 9-pixel cells spans x 45 to 53; row 2 starts at y 32.
                EXPECT_TRUE(x >= 45 && x < 54 && line >= c.first && line <= c.last)
                    << "pixel " << x << "," << y;
                // The cursor takes the cell's foreground, the low four bits of 1Eh.
                EXPECT_EQ(picture.pixels[i], 0x0E);
            }
        }
        const int lines = c.first <= c.last ? c.last - c.first + 1 : 0;
        // The loop catches only stray pixels; the count catches missing ones. {4, 7} needs 9 * 8 =
        // 72.
        EXPECT_EQ(changed, 9 * lines) << int(c.shape.first) << ".." << int(c.shape.last);
    }
}

TEST(WebPicture, RgbaOfTheScreensOwnSize) {
    Video video;
    video.set_video_mode(0x12);
    video.write_pixel(3, 1, 15);
    ScreenPicture picture;
    ASSERT_EQ(picture.update(video, 0), (Box{0, 0, 640, 480}));
    ASSERT_EQ(picture.width(), 640);
    ASSERT_EQ(picture.height(), 480);
    const std::uint8_t* pixel = picture.rgba().data() + (1 * 640 + 3) * 4;
    EXPECT_EQ(std::vector<std::uint8_t>(pixel, pixel + 4),
              (std::vector<std::uint8_t>{255, 255, 255, 255}));
    EXPECT_EQ(picture.rgba()[3], 255);                     // black is opaque too
    EXPECT_EQ(picture.update(video, 1000), std::nullopt);  // graphics never blink
    EXPECT_EQ(picture.ms_until_blink(0), -1);

    // The time stays at 1000, so the mode change alone brings the full redraw, now 80 * 9 by 25 *
    // 16.
    video.set_video_mode(0x03);
    EXPECT_EQ(picture.update(video, 1000), (Box{0, 0, 720, 400}));
}

TEST(WebPicture, WhileNothingChangesOnlyTheBlinkRedrawsAndOnlyItsCells) {
    Video video;
    video.set_cursor_shape({0x20, 0});  // hidden
    ScreenPicture picture;
    EXPECT_TRUE(picture.update(video, 0));
    EXPECT_EQ(picture.ms_until_blink(0), -1);
    EXPECT_EQ(picture.update(video, 5000), std::nullopt);

    // A blinking character at row 3, column 10, and the cursor at row 5, column 2.
    video.text_buffer()[(3 * 80 + 10) * 2] = 'X';
    // Bit 7 makes the character blink; the rest is light red on black.
    video.text_buffer()[(3 * 80 + 10) * 2 + 1] = 0x8C;
    video.mark_written();
    video.set_cursor_shape({6, 7});
    video.set_cursor_position(5, 2);
    EXPECT_EQ(picture.update(video, 0), (Box{0, 0, 720, 400}));
    EXPECT_EQ(picture.ms_until_blink(0), static_cast<int>(BlinkPhase::kCursorMs));
    EXPECT_EQ(picture.update(video, BlinkPhase::kCursorMs - 1), std::nullopt);
    // One box spans both blinking cells: columns 2 to 10 and rows 3 to 5, so x 18, y 48, 81 wide
    // and 48 high. It comes back whole even when just one of the two changes.
    const Box cells{2 * 9, 3 * 16, 9 * 9, 3 * 16};
    EXPECT_EQ(picture.update(video, BlinkPhase::kCursorMs), cells);  // the cursor went off
    EXPECT_EQ(picture.update(video, BlinkPhase::kTextMs), cells);    // the text went off
    const std::uint8_t* glyph_row = picture.rgba().data() + ((3 * 16 + 5) * 720 + 10 * 9) * 4;
    // Only the red byte is compared, which is enough to tell light red from black.
    for (int x = 0; x < 9; ++x) EXPECT_EQ(glyph_row[4 * x], 0) << x;  // only background
}

}  // namespace
}  // namespace jibester::web
