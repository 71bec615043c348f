/*
 * Times the program's number formatting and parsing beside the C library's snprintf and strtof,
 * then times printing text to the emulated screen. Each number benchmark takes a function that
 * returns one of two fixed sets of 4096 floats, calls it before the timed loop and then cycles
 * through the set by index modulo its size. The screen benchmarks build their own machine and
 * runtime over a host that does nothing, and adopt the display before they print.
 */
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "input/convert.hpp"
#include "screen/console.hpp"
#include "screen/display.hpp"

namespace jibester {
namespace {

// A console that is never redirected and never waits.
class QuietHost : public HostLink {
public:
    bool stdin_is_console() const override { return true; }
    bool stdout_is_console() const override { return true; }
    std::optional<std::uint8_t> read_stdin() override { return std::nullopt; }
    bool stdin_ready() override { return true; }
    void write_stdout(std::string_view) override {}
    void idle(Machine&, int) override {}
    void ring_bell(Machine&) override {}
};

// Finite values spread over the whole range, and values of the size a
// dialogue prints.
const std::vector<float>& wide_values() {
    static const std::vector<float> values = [] {
        std::vector<float> v;
        // The fixed seed gives the same values in every run, so timings can be compared.
        std::mt19937 random(20240601);
        while (v.size() < 4096) {
            const float x = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
            // Random bits spread the values evenly over the exponents. About one pattern in 256
            // has the exponent bits all set, which is an infinity or a NaN, so the loop counts
            // values kept and not draws.
            if (std::isfinite(x)) v.push_back(x);
        }
        return v;
    }();
    return values;
}

const std::vector<float>& everyday_values() {
    static const std::vector<float> values = [] {
        std::vector<float> v;
        std::mt19937 random(7);
        std::uniform_int_distribution<int> whole(-1000, 100000);
        for (int i = 0; i < 4096; ++i) {
            const auto n = static_cast<float>(whole(random));
            // Odd places stay whole and even places get a fraction. Dividing by 64 is exact in
            // binary: 100 becomes 1.5625.
            v.push_back(i % 2 ? n : n / 64.0f);
        }
        return v;
    }();
    return values;
}

using ValueSet = const std::vector<float>& (*)();

void BM_FormatSingle(benchmark::State& state, ValueSet set) {
    const auto& values = set();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(format_single(values[i++ % values.size()]));
    }
}
BENCHMARK_CAPTURE(BM_FormatSingle, wide, wide_values);
BENCHMARK_CAPTURE(BM_FormatSingle, everyday, everyday_values);

void BM_SnprintfSevenDigits(benchmark::State& state, ValueSet set) {
    const auto& values = set();
    std::size_t i = 0;
    // The longest text here is of the form -1.234567E-38, 13 characters and the terminator.
    char text[32];
    for (auto _ : state) {
        std::snprintf(text, sizeof text, "%.7G", static_cast<double>(values[i++ % values.size()]));
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK_CAPTURE(BM_SnprintfSevenDigits, wide, wide_values);
BENCHMARK_CAPTURE(BM_SnprintfSevenDigits, everyday, everyday_values);

std::vector<std::string> texts_of(ValueSet set) {
    std::vector<std::string> texts;
    char text[32];
    for (float x : set()) {
        // Nine significant digits are enough to bring back the same binary32 value. Both parsing
        // benchmarks read these texts, so neither has easier input.
        std::snprintf(text, sizeof text, "%.9G", static_cast<double>(x));
        texts.emplace_back(text);
    }
    return texts;
}

void BM_ReadNumberField(benchmark::State& state, ValueSet set) {
    const auto texts = texts_of(set);
    std::size_t i = 0;
    for (auto _ : state) {
        // Each text is read from its first character.
        std::size_t pos = 0;
        benchmark::DoNotOptimize(read_number_field(texts[i++ % texts.size()], pos));
    }
}
BENCHMARK_CAPTURE(BM_ReadNumberField, wide, wide_values);
BENCHMARK_CAPTURE(BM_ReadNumberField, everyday, everyday_values);

void BM_Strtof(benchmark::State& state, ValueSet set) {
    const auto texts = texts_of(set);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::strtof(texts[i++ % texts.size()].c_str(), nullptr));
    }
}
BENCHMARK_CAPTURE(BM_Strtof, wide, wide_values);
BENCHMARK_CAPTURE(BM_Strtof, everyday, everyday_values);

// Console output of one item from column 1 of row 1: 60 characters fit the
// row and go out at once, 200 wrap over three rows character by character.
void BM_PrintText(benchmark::State& state) {
    QuietHost host;
    Machine machine(host);
    Runtime rt(machine);
    adopt_display(rt);
    const std::string text(static_cast<std::size_t>(state.range(0)), 'x');
    for (auto _ : state) {
        // Putting the cursor back makes every pass take the same path; otherwise a text would
        // start where the last one left off and wrap at another place.
        rt.screen.cursor_row = 1;
        rt.screen.cursor_column = 1;
        print_text(rt, text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PrintText)->Arg(60)->Arg(200);

// Lines at the window's bottom, each ending with a scroll.
void BM_PrintLineScrolling(benchmark::State& state) {
    QuietHost host;
    Machine machine(host);
    Runtime rt(machine);
    adopt_display(rt);
    const std::string text(40, 'y');
    // Set once only, because the scroll after each line leaves the cursor on the bottom row.
    rt.screen.cursor_row = rt.screen.window_bottom;
    for (auto _ : state) print_line(rt, text);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 40);
}
BENCHMARK(BM_PrintLineScrolling);

}  // namespace
}  // namespace jibester
