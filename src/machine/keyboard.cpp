#include "machine/keyboard.hpp"

namespace jibester {

bool Keyboard::push(KeyWord key) {
    const int next = (tail_ + 1) % kCapacity;
    if (next == head_) return false;
    ring_[tail_] = key;
    tail_ = next;
    return true;
}

KeyWord Keyboard::as_seen(KeyWord key, bool enhanced) {
    // Only a grey key (E0h with its scan code) changes; E0h typed with Alt and
    // the keypad (scan code 0) is the character alpha.
    if (!enhanced && key_char(key) == 0xE0 && key_scan(key) != 0) return key_word(key_scan(key), 0);
    return key;
}

std::optional<KeyWord> Keyboard::peek(bool enhanced) const {
    if (empty()) return std::nullopt;
    return as_seen(ring_[head_], enhanced);
}

std::optional<KeyWord> Keyboard::take(bool enhanced) {
    auto key = peek(enhanced);
    if (key) head_ = (head_ + 1) % kCapacity;
    return key;
}

}  // namespace jibester
