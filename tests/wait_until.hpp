#pragma once
// Polls for something a program under test does in its own time.

#include <chrono>
#include <functional>
#include <thread>

namespace jibester::testing {

// Whether `done` came to hold within `limit`, looked at every 20 ms.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace jibester::testing
