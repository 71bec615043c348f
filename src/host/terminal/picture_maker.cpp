/*
 * A single worker thread draws ordered screens into cells and, when asked, an image. Under lock_,
 * a job passes from order_ to made_, and both must be empty before another is accepted, so take()
 * has to collect each result. changed_ wakes the worker for an order and finish() for its
 * completion.
 */
#include "host/terminal/picture_maker.hpp"

#include <unistd.h>

#include "host/background_thread.hpp"

namespace jibester {

// worker_ is declared last, so its thread starts with the other members already built.
PictureMaker::PictureMaker(SymbolSet symbols, bool bright_backgrounds, int wake_fd)
    : picture_(symbols, bright_backgrounds), wake_fd_(wake_fd), worker_([this] { work(); }) {}

PictureMaker::~PictureMaker() {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        // Set under the lock, or the worker could miss the wake between its test and its sleep.
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

bool PictureMaker::busy() {
    const std::lock_guard<std::mutex> hold(lock_);
    return order_.has_value() || made_.has_value();
}

bool PictureMaker::order(Order order) {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        if (order_ || made_) return false;
        order.video.on_erase = nullptr;  // a copy to draw from, nothing more
        order_ = std::move(order);
    }
    changed_.notify_all();
    return true;
}

std::optional<PictureMaker::Made> PictureMaker::take() {
    const std::lock_guard<std::mutex> hold(lock_);
    std::optional<Made> made = std::move(made_);
    // A moved-from optional still holds a value: without this, busy() would stay true.
    made_.reset();
    return made;
}

void PictureMaker::finish() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return !order_ || stopping_; });
}

TerminalGrid PictureMaker::cells_now(const Video& video, int columns, int rows) {
    return picture_.cells(video, columns, rows);
}

void PictureMaker::work() {
    give_way_to_the_program();
    std::unique_lock<std::mutex> hold(lock_);
    while (true) {
        changed_.wait(hold, [this] { return order_ || stopping_; });
        // A stop drops an order not yet begun; one under way is completed before the join returns.
        if (stopping_) return;
        const Order& order = *order_;  // stays put while it is made
        // Drawing runs unlocked, so busy() and take() need not wait for it.
        hold.unlock();
        Made made{
            order.video.generation(), picture_.cells(order.video, order.columns, order.rows), {}};
        if (order.image) {
            made.image =
                picture_.image(order.video, order.kind, order.terminal, order.image_columns,
                               order.image_rows, order.cell_width, order.cell_height);
        }
        hold.lock();
        made_ = std::move(made);
        order_.reset();
        changed_.notify_all();
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(wake_fd_, &one, sizeof one);
    }
}

}  // namespace jibester
