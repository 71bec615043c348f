#pragma once
// The page's pacing: the machine keeps a lead on what the page's AudioContext
// has played, by its own clock. The samples go to the page, which schedules
// them back to back; while the tab is hidden the page suspends the context,
// its clock stands still, and so does the machine's. In a silent wait for a
// key the context is suspended once it has played out, since a running one
// keeps the browser's audio busy; the next sound resumes it. Without sound
// the page's clock is the wall clock and the samples go nowhere, so sound
// that starts later (the page's "Try sound again") takes over at once.

#include "machine/pacing.hpp"

namespace jibester::web {

class WebAudioPacing : public Pacing {
public:
    static constexpr std::size_t kLeadSamples = 4800;  // 100 ms: the page's timers are coarse

    std::size_t samples_wanted() override;
    int ms_until_wanted() override;
    void take(const std::int16_t* samples, std::size_t count) override;
    bool listening() const override { return true; }
    int quiet_ms() override;
    double wall_seconds() const override;
};

}  // namespace jibester::web
