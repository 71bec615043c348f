// The title's sound, played by the fast clock and rendered as the capture
// has it: for every record, the error of its edges in samples and of its
// frequency in hertz, against the exact values.

#include <cmath>
#include <cstdio>
#include <vector>

#include "script/title.hpp"
#include "test_host.hpp"

namespace {

using namespace jibester;

struct Record {
    std::uint64_t start, end;  // timer clocks
    std::uint32_t divisor;
};

// Where the wave first crosses `level` going the given way, searched near `around`.
double crossing(const std::vector<std::int16_t>& s, double around, double level, bool rising) {
    // Close before the exact place, so that the wave's own last edge is not taken.
    const auto from = static_cast<std::size_t>(std::max(0.0, around - 2));
    for (std::size_t n = from; n + 1 < s.size() && n < from + 12; ++n) {
        const double a = s[n] - level, b = s[n + 1] - level;
        if (rising ? (a < 0 && b >= 0) : (a > 0 && b <= 0))
            return static_cast<double>(n) + a / (a - b);
    }
    return NAN;
}

}  // namespace

int main() {
    testing::Rig rig(testing::fast_machine());
    std::vector<std::int16_t> samples;
    rig.machine.on_samples = [&](const std::int16_t* s, std::size_t n) {
        samples.insert(samples.end(), s, s + n);
    };
    std::vector<Record> records;
    rig.machine.timer().on_speaker_change = [&](std::uint64_t at, bool on, std::uint32_t count) {
        if (!records.empty() && records.back().end == 0) records.back().end = at;
        if (on) records.push_back({at, 0, count});
    };
    rig.host.stdout_console = false;
    rig.run([](Runtime& rt) {
        run_title_sequence(rt);
        rt.machine.wait_until([&] { return !rt.sound.player.running; });
    });
    rig.machine.finish_audio();

    const double half = 0.5 * 0.25 * 32767;
    double worst_edge = 0, worst_hz = 0;
    std::printf("| %3s | %7s | %12s | %10s | %10s | %9s | %8s |\n", "rec", "divisor",
                "start sample", "start err", "end err", "exact Hz", "Hz err");
    std::printf(
        "|-----|---------|--------------|------------|------------|-----------|----------|\n");
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Record& r = records[i];
        if (r.divisor == 18) continue;  // the gaps are silence
        const double start = SpeakerSound::clocks_to_samples(static_cast<double>(r.start));
        const double end = SpeakerSound::clocks_to_samples(static_cast<double>(r.end));
        const bool after_silence = i == 0 || records[i - 1].divisor == 18;
        const double start_error =
            after_silence ? crossing(samples, start, half, true) - start : NAN;
        // The wave ends at its record's end when silence follows: it falls or rises to rest.
        double end_error = NAN;
        if (i + 1 < records.size() && records[i + 1].divisor == 18) {
            const double up = crossing(samples, end, -half, true);
            const double down = crossing(samples, end, half, false);
            end_error = (std::isnan(up) ? down : up) - end;
        }
        // Frequency from the rising crossings of zero inside the record.
        std::vector<double> rises;
        for (auto n = static_cast<std::size_t>(start + 40);
             n + 1 < static_cast<std::size_t>(end - 40); ++n) {
            if (samples[n] < 0 && samples[n + 1] >= 0) {
                rises.push_back(static_cast<double>(n) +
                                samples[n] / static_cast<double>(samples[n] - samples[n + 1]));
            }
        }
        const double exact = 1193182.0 / r.divisor;
        const double measured = rises.size() > 1 ? 48000.0 * static_cast<double>(rises.size() - 1) /
                                                       (rises.back() - rises.front())
                                                 : NAN;
        std::printf("| %3zu | %7u | %12.3f | %10.3f | %10.3f | %9.3f | %8.3f |\n", i + 1, r.divisor,
                    start, start_error, end_error, exact, measured - exact);
        if (!std::isnan(start_error)) worst_edge = std::max(worst_edge, std::fabs(start_error));
        if (!std::isnan(end_error)) worst_edge = std::max(worst_edge, std::fabs(end_error));
        worst_hz = std::max(worst_hz, std::fabs(measured - exact));
    }
    std::printf("\n%zu records; worst edge error %.3f samples; worst frequency error %.3f Hz\n",
                records.size(), worst_edge, worst_hz);
    return 0;
}
