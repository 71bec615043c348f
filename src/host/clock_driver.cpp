/*
 * Runs the machine by asking it for audio samples, so the number asked for sets its pace. The
 * constructor tries the SDL device first and starts the steady thread only if that is skipped or
 * fails, so one source alone fills scratch_, which has no lock. stop() ends whichever is running,
 * and a second call finds nothing left to end.
 */
#include "host/clock_driver.hpp"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace jibester {

namespace {
constexpr int kDeviceFrames = 512;  // about 10.7 ms a callback
constexpr auto kSteadyStep = std::chrono::milliseconds(20);  // nothing is heard: no hurry
}  // namespace

ClockDriver::ClockDriver(Machine& machine, bool sound) : machine_(machine) {
    if (!sound || !open_device()) steady_ = std::thread([this] { run_steady(); });
}

namespace {

// Sound libraries tried on the way to a device print their own complaints on
// standard error; the one notice that matters is ours.
class QuietStderr {
public:
    QuietStderr() : saved_(::dup(STDERR_FILENO)) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, STDERR_FILENO);
            ::close(null);
        }
    }
    ~QuietStderr() {
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
        }
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_;
};

}  // namespace

bool ClockDriver::open_device() {
    // Set before SDL starts, or SDL would put its own handlers on SIGINT and SIGTERM.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    QuietStderr quiet;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        notice_ = SDL_GetError();
        return false;
    }
    SDL_AudioSpec want{};
    want.freq = SpeakerSound::kSampleRate;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = kDeviceFrames;
    want.callback = audio_callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    // The device opens paused, so no callback runs until scratch_ is reserved below. The final 0
    // allows no changes: SDL converts if the hardware differs, and the callback can count on mono
    // 16-bit samples.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) {
        notice_ = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    scratch_.reserve(4 * kDeviceFrames);
    SDL_PauseAudioDevice(device_, 0);
    return true;
}

void ClockDriver::audio_callback(void* self, std::uint8_t* stream, int bytes) {
    auto* driver = static_cast<ClockDriver*>(self);
    const auto frames = static_cast<std::size_t>(bytes) / sizeof(std::int16_t);
    driver->scratch_.clear();
    driver->machine_.run_audio(frames, driver->scratch_);
    // Silence first, so that a render shorter than asked leaves no stale samples at the end; a
    // longer one is cut to fit.
    std::memset(stream, 0, static_cast<std::size_t>(bytes));
    std::memcpy(stream, driver->scratch_.data(),
                std::min(driver->scratch_.size(), frames) * sizeof(std::int16_t));
}

void ClockDriver::run_steady() {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    std::uint64_t rendered = 0;
    auto next = start;
    while (!stopping_) {
        next += kSteadyStep;
        std::this_thread::sleep_until(next);
        const auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        // Counted from the start, not from the last wake, so rounding and late wakes do not add
        // up. At 48,000 samples a second, a wake at 50 ms makes 2,400 due; with 960 rendered,
        // 1,440 are asked for.
        const auto due = static_cast<std::uint64_t>(elapsed * SpeakerSound::kSampleRate);
        if (due > rendered) {
            scratch_.clear();
            machine_.run_audio(due - rendered, scratch_);
            rendered = due;
        }
    }
}

void ClockDriver::stop() {
    if (device_ != 0) {
        SDL_CloseAudioDevice(device_);  // waits for a callback under way
        device_ = 0;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    stopping_ = true;
    if (steady_.joinable()) steady_.join();
}

}  // namespace jibester
