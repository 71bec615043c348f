#pragma once
// Mode 12h's picture for the terminal, made by chafa on a thread of its own:
// a picture takes chafa 15 ms and more of processor time, which the program's
// thread cannot spare while sound plays. The program's thread orders a picture
// with a copy of the screen and shows it once it is made; the maker writes to
// `wake_fd` (an eventfd) when it is, so that a waiting program looks.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "host/terminal/terminal_screen.hpp"
#include "machine/video.hpp"

namespace jibester {

class PictureMaker {
public:
    struct Order {
        Video video;
        int columns = 0, rows = 0;  // the symbols' cells
        // A sixel or kitty image too, in `image_columns` x `image_rows` cells.
        bool image = false;
        TerminalPicture::PixelKind kind = TerminalPicture::PixelKind::sixels;
        void* terminal = nullptr;  // ChafaTermInfo*, only read
        int image_columns = 0, image_rows = 0, cell_width = 0, cell_height = 0;
    };
    struct Made {
        std::uint64_t generation = 0;
        TerminalGrid symbols;
        std::string image;  // empty without one
    };

    // `bright_backgrounds` as TerminalPicture takes it.
    PictureMaker(SymbolSet symbols, bool bright_backgrounds, int wake_fd);
    ~PictureMaker();
    PictureMaker(const PictureMaker&) = delete;
    PictureMaker& operator=(const PictureMaker&) = delete;

    // Whether an order is being made (another waits until it is taken).
    bool busy();
    // Takes `order` when not busy; false when busy.
    bool order(Order order);
    // The picture last made, once.
    std::optional<Made> take();
    // Returns once the order under way is made.
    void finish();
    // Made on the caller's thread, for the end; only once finish() returned.
    TerminalGrid cells_now(const Video& video, int columns, int rows);

private:
    void work();

    TerminalPicture picture_;
    int wake_fd_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::optional<Order> order_;  // ordered, being made
    std::optional<Made> made_;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace jibester
