#pragma once
// The firmware's keyboard buffer: key words of scan code (high byte) and
// character (low byte), filled by the front end, taken by the program.

#include <array>
#include <cstdint>
#include <optional>

namespace jibester {

using KeyWord = std::uint16_t;

constexpr KeyWord key_word(std::uint8_t scan, std::uint8_t character) {
    return static_cast<KeyWord>(scan << 8 | character);
}
constexpr std::uint8_t key_scan(KeyWord key) {
    return static_cast<std::uint8_t>(key >> 8);
}
constexpr std::uint8_t key_char(KeyWord key) {
    return static_cast<std::uint8_t>(key & 0xFF);
}

class Keyboard {
public:
    static constexpr int kCapacity = 32;

    // Returns false when the buffer is full and the key is lost, as on the PC.
    bool push(KeyWord key);
    // The enhanced functions hand extended keys over as they are (character E0h);
    // the plain ones show them with character 00h.
    std::optional<KeyWord> peek(bool enhanced) const;
    std::optional<KeyWord> take(bool enhanced);
    void flush() { head_ = tail_ = 0; }
    bool empty() const { return head_ == tail_; }
    int size() const { return (tail_ - head_ + kCapacity) % kCapacity; }

private:
    static KeyWord as_seen(KeyWord key, bool enhanced);
    std::array<KeyWord, kCapacity> ring_{};
    int head_ = 0, tail_ = 0;  // one slot stays free to tell full from empty
};

}  // namespace jibester
