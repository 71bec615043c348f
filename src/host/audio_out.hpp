#pragma once
// The speaker through SDL audio, paced on the program's thread. The machine
// renders its samples a little ahead into a ring that the device's callback
// only copies from. While the program waits for a key in silence the device is
// closed; it opens again, on a thread of its own so that the program never
// waits for it, at the next sound. Without a device (or with `sound` false)
// this is the wall-clock pacing and the samples go nowhere.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "host/sample_ring.hpp"
#include "machine/pacing.hpp"

namespace jibester {

class AudioOut : public WallClockPacing {
public:
    // With `sound` false no device is tried (--mute). When none opens, the
    // reason is in notice() and the wall clock paces alone.
    explicit AudioOut(bool sound);
    ~AudioOut() override;
    AudioOut(const AudioOut&) = delete;
    AudioOut& operator=(const AudioOut&) = delete;

    bool audible() const { return state_ != State::none; }
    bool device_open() const { return state_ == State::open; }
    const std::string& notice() const { return notice_; }
    // Samples of silence the callback played because the ring was empty.
    std::uint64_t silent_samples() const { return silent_samples_.load(); }
    // Callbacks that found the ring short while sound was still due: not the
    // silence before the first samples, nor the play-out of a quiet wait or
    // of the end. When the environment's JIBESTER_UNDERRUN_FILE names a file,
    // the count is written there when the device is given back.
    std::uint64_t underruns() const { return underruns_.load(); }

    std::size_t samples_wanted() override;
    void take(const std::int16_t* samples, std::size_t count) override;
    bool listening() const override { return audible(); }
    int quiet_ms() override;
    void finish(bool at_once) override;

protected:
    std::size_t lead() override;

private:
    enum class State { none, open, opening, closed };
    static void audio_callback(void* self, std::uint8_t* stream, int bytes);
    // Opens the device and starts it; 0 when none opens.
    std::uint32_t open_device();
    void close_device();
    void start_opening();
    void check_opening();

    State state_ = State::none;
    bool audio_up_ = false;  // SDL's audio is started, even if no device opened
    bool opened_once_ = false;
    std::uint32_t device_ = 0;
    std::thread opener_;
    std::atomic<bool> opened_{false};
    std::atomic<std::uint32_t> opened_device_{0};
    SampleRing ring_;
    std::atomic<std::uint64_t> silent_samples_{0};
    std::atomic<bool> sound_due_{false};  // samples were given and the program has not gone quiet
    std::atomic<std::uint64_t> underruns_{0};
    double close_at_ = -1;  // wall seconds, while a quiet device plays out
    std::string notice_;
};

// The speaker's device for a run, as AudioOut(true) makes it; when it is not
// audible, `notice` says why.
std::unique_ptr<WallClockPacing> open_audio_out(std::string& notice);

}  // namespace jibester
