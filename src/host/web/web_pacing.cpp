#include "host/web/web_pacing.hpp"

#include <emscripten.h>

#include <algorithm>
#include <cmath>

namespace jibester::web {

namespace {

// Samples scheduled on the page but not yet played.
EM_JS(double, page_audio_lead, (), { return Module.page.audioLead(); });

EM_JS(void, page_audio_play, (const std::int16_t* samples, int count),
      { Module.page.audioPlay(HEAP16.subarray(samples >> 1, (samples >> 1) + count)); });

// Milliseconds until what was scheduled has played out, after which the
// context rests; -1 once it does.
EM_JS(int, page_audio_rest, (), { return Module.page.audioRest(); });

std::size_t lead() {
    return static_cast<std::size_t>(std::max(0.0, page_audio_lead()));
}

}  // namespace

std::size_t WebAudioPacing::samples_wanted() {
    const std::size_t ahead = lead();
    return ahead >= kLeadSamples ? 0 : kLeadSamples - ahead;
}

int WebAudioPacing::ms_until_wanted() {
    // Back when half the lead has been heard.
    const std::size_t ahead = lead();
    if (ahead <= kLeadSamples / 2) return 0;
    return static_cast<int>(std::ceil(static_cast<double>(ahead - kLeadSamples / 2) * 1000.0 /
                                      WallClockPacing::kSampleRate));
}

int WebAudioPacing::quiet_ms() {
    return page_audio_rest();
}

void WebAudioPacing::take(const std::int16_t* samples, std::size_t count) {
    if (samples && count > 0) page_audio_play(samples, static_cast<int>(count));
}

double WebAudioPacing::wall_seconds() const {
    return emscripten_get_now() / 1000.0;
}

}  // namespace jibester::web
