#include "host/display_loss.hpp"

#include <atomic>

namespace jibester {

namespace {

// The handler of a lost display takes no context, so the run it finishes is found here.
std::atomic<const DisplayLossFinish*> finish_for_loss{nullptr};

}  // namespace

DisplayLossFinish::DisplayLossFinish(std::function<void()> finish)
    : finish_(std::move(finish)), outer_(finish_for_loss.load()) {
    finish_for_loss.store(this);
}

DisplayLossFinish::~DisplayLossFinish() {
    finish_for_loss.store(outer_);
}

void DisplayLossFinish::run() const {
    finish_();
    if (outer_) outer_->run();
}

const DisplayLossFinish* DisplayLossFinish::innermost() {
    return finish_for_loss.load();
}

}  // namespace jibester
