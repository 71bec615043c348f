#pragma once
// Keys typed faster than the PC's buffer takes them: a long insertion (an
// on-screen keyboard's suggestion, dictation, an input method's commit) or a
// paste. They wait here in order and go into the buffer as the program makes
// room, so none is lost to the buffer's 15 free slots.

#include <cstddef>
#include <deque>

#include "machine/keyboard.hpp"

namespace jibester {

class KeyBacklog {
public:
    // Far more than anyone types ahead; past it a key is refused.
    static constexpr std::size_t kLimit = 4096;

    // False when the backlog is full and the key is lost.
    bool add(KeyWord key) {
        if (keys_.size() >= kLimit) return false;
        keys_.push_back(key);
        return true;
    }

    // Moves keys into the buffer while it has room (it keeps one slot free);
    // true when any moved.
    bool deliver(Keyboard& keyboard) {
        bool delivered = false;
        while (!keys_.empty() && keyboard.size() < Keyboard::kCapacity - 1) {
            keyboard.push(keys_.front());
            keys_.pop_front();
            delivered = true;
        }
        return delivered;
    }

    bool empty() const { return keys_.empty(); }

private:
    std::deque<KeyWord> keys_;
};

}  // namespace jibester
