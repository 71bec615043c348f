// Checks format_single against the library reference: by default many
// millions of random values and the values around every place where the
// rounding or the form changes; with --all every finite binary32 value.
// Prints "N values checked, M mismatches" and fails on any mismatch.

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "format_reference.hpp"
#include "screen/console.hpp"

namespace {

struct Tally {
    std::atomic<std::uint64_t> checked{0};
    std::atomic<std::uint64_t> mismatches{0};
    std::mutex report;
};

void check(float x, Tally& tally, std::uint64_t& checked) {
    if (!std::isfinite(x)) return;
    ++checked;
    const std::string ours = jibester::format_single(x);
    const std::string reference = jibester::testing::reference_format(x);
    if (ours == reference) return;
    if (tally.mismatches++ < 20) {
        const std::lock_guard lock(tally.report);
        std::printf("%08X (%.9g): %s, reference %s\n", std::bit_cast<std::uint32_t>(x),
                    static_cast<double>(x), ours.c_str(), reference.c_str());
    }
}

// The values next to x, on both sides, and their negatives.
void around(float x, int steps, Tally& tally, std::uint64_t& checked) {
    float up = x, down = x;
    for (int i = 0; i < steps; ++i) {
        check(up, tally, checked);
        check(-up, tally, checked);
        check(down, tally, checked);
        check(-down, tally, checked);
        up = std::nextafter(up, INFINITY);
        down = std::nextafter(down, 0.0f);
    }
}

// Part `part` of `parts` of the edge values.
void edges(unsigned part, unsigned parts, Tally& tally, std::uint64_t& checked) {
    // Both ends of every binade's mantissa range.
    for (std::uint32_t exponent = part; exponent < 255; exponent += parts) {
        for (std::uint32_t m = 0; m < 4096; ++m) {
            check(std::bit_cast<float>(exponent << 23 | m), tally, checked);
            check(std::bit_cast<float>(exponent << 23 | (0x7FFFFF - m)), tally, checked);
        }
    }
    // Powers of ten, the last value before each carries through seven nines,
    // and the midpoints of the 7-digit rounding for random 7-digit numbers.
    std::mt19937_64 random(part * 7919 + 1);
    std::uniform_int_distribution<int> seven(1000000, 9999999);
    for (int k = -46 + static_cast<int>(part); k <= 39; k += static_cast<int>(parts)) {
        const double power = std::pow(10.0, k);
        around(static_cast<float>(power), 64, tally, checked);
        around(static_cast<float>(power * (1 - 5e-8)), 64, tally, checked);
        for (int i = 0; i < 20000; ++i) {
            const double midpoint = (seven(random) + 0.5) * power / 1e6;
            around(static_cast<float>(midpoint), 3, tally, checked);
        }
    }
}

void random_values(std::uint64_t count, unsigned seed, Tally& tally, std::uint64_t& checked) {
    std::mt19937 random(seed);
    for (std::uint64_t i = 0; i < count; ++i) {
        check(std::bit_cast<float>(static_cast<std::uint32_t>(random())), tally, checked);
    }
}

void every_value(unsigned part, unsigned parts, Tally& tally, std::uint64_t& checked) {
    const std::uint64_t size = (std::uint64_t{1} << 32) / parts;
    const std::uint64_t first = size * part;
    const std::uint64_t last = part + 1 == parts ? std::uint64_t{1} << 32 : first + size;
    for (std::uint64_t bits = first; bits < last; ++bits) {
        check(std::bit_cast<float>(static_cast<std::uint32_t>(bits)), tally, checked);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool all = argc > 1 && std::strcmp(argv[1], "--all") == 0;
    const std::uint64_t random_count = 40'000'000;
    const unsigned parts = std::max(1u, std::thread::hardware_concurrency());

    Tally tally;
    std::vector<std::thread> workers;
    for (unsigned part = 0; part < parts; ++part) {
        workers.emplace_back([&, part] {
            std::uint64_t checked = 0;
            if (all) {
                every_value(part, parts, tally, checked);
            } else {
                edges(part, parts, tally, checked);
                random_values(random_count / parts, part + 1, tally, checked);
            }
            tally.checked += checked;
        });
    }
    for (auto& worker : workers) worker.join();

    std::printf("%llu values checked, %llu mismatches\n",
                static_cast<unsigned long long>(tally.checked.load()),
                static_cast<unsigned long long>(tally.mismatches.load()));
    return tally.mismatches == 0 ? 0 : 1;
}
