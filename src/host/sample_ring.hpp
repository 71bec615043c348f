#pragma once
// Samples handed from the program's thread to the audio device's callback:
// one writer, one reader, no lock. Each side owns its own index.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace jibester {

class SampleRing {
public:
    static constexpr std::size_t kCapacity = 1 << 15;  // about 0.68 s

    // Writer: appends what fits; returns how many samples went in.
    std::size_t push(const std::int16_t* samples, std::size_t count) {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        const std::size_t tail = tail_.load(std::memory_order_acquire);
        const std::size_t n = std::min(count, kCapacity - (head - tail));
        for (std::size_t i = 0; i < n; ++i) slots_[(head + i) % kCapacity] = samples[i];
        head_.store(head + n, std::memory_order_release);
        return n;
    }
    // Reader: takes up to `count` samples; returns how many it took.
    std::size_t pop(std::int16_t* out, std::size_t count) {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        const std::size_t head = head_.load(std::memory_order_acquire);
        const std::size_t n = std::min(count, head - tail);
        for (std::size_t i = 0; i < n; ++i) out[i] = slots_[(tail + i) % kCapacity];
        tail_.store(tail + n, std::memory_order_release);
        return n;
    }
    // Either side: samples written and not yet read.
    std::size_t size() const {
        return head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_acquire);
    }
    // Only while no reader runs (the device is closed).
    void clear() { tail_.store(head_.load(std::memory_order_relaxed), std::memory_order_release); }

private:
    std::array<std::int16_t, kCapacity> slots_{};
    std::atomic<std::size_t> head_{0};
    std::atomic<std::size_t> tail_{0};
};

}  // namespace jibester
