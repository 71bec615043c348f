#include "host/audio_out.hpp"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <vector>

#include "host/modules.hpp"
#include "machine/speaker_sound.hpp"

namespace jibester {

namespace {

constexpr int kDeviceFrames = 1024;       // about 21 ms a callback
constexpr double kPlayOutSeconds = 0.15;  // what the device still holds past the ring
// A reopened device starts with this much silence: a sound server that
// rewinds over the start of a new stream then drops silence, not sound.
constexpr std::size_t kLeadInSamples = SpeakerSound::kSampleRate / 100;  // 10 ms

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

AudioOut::AudioOut(bool sound) {
    if (!sound) return;
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    QuietStderr quiet;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        notice_ = SDL_GetError();
        return;
    }
    audio_up_ = true;
    device_ = open_device();
    if (device_ == 0) {
        notice_ = SDL_GetError();
        return;
    }
    opened_once_ = true;
    state_ = State::open;
}

namespace {

// The count of underruns into the file JIBESTER_UNDERRUN_FILE names, for a
// test that checks a run kept its sound fed; a normal run says nothing, as
// a loaded machine's underruns are nothing its user can act on.
void write_underruns(std::uint64_t count) {
    const char* file = std::getenv("JIBESTER_UNDERRUN_FILE");
    if (!file || !*file) return;
    std::ofstream out(file, std::ios::trunc);
    out << count << "\n";
    out.flush();
    if (!out) std::cerr << "jibester: " << file << ": cannot write the count of underruns\n";
}

}  // namespace

AudioOut::~AudioOut() {
    if (opener_.joinable()) opener_.join();
    check_opening();
    close_device();
    if (audio_up_) write_underruns(underruns_.load());
    // Without a device SDL's audio is left to the end of the process: giving
    // it back waits some 80 ms for its device-detection thread.
    if (audio_up_ && opened_once_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

std::uint32_t AudioOut::open_device() {
    SDL_AudioSpec want{};
    want.freq = SpeakerSound::kSampleRate;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = kDeviceFrames;
    want.callback = audio_callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device != 0) SDL_PauseAudioDevice(device, 0);
    return device;
}

void AudioOut::close_device() {
    if (device_ == 0) return;
    SDL_CloseAudioDevice(device_);  // waits for a callback under way
    device_ = 0;
    ring_.clear();
}

void AudioOut::audio_callback(void* self, std::uint8_t* stream, int bytes) {
    auto* out = static_cast<AudioOut*>(self);
    const auto frames = static_cast<std::size_t>(bytes) / sizeof(std::int16_t);
    auto* samples = reinterpret_cast<std::int16_t*>(stream);
    const std::size_t got = out->ring_.pop(samples, frames);
    if (got < frames) {
        std::memset(samples + got, 0, (frames - got) * sizeof(std::int16_t));
        out->silent_samples_ += frames - got;
        if (out->sound_due_) ++out->underruns_;
    }
}

void AudioOut::start_opening() {
    state_ = State::opening;
    opened_ = false;
    const std::vector<std::int16_t> silence(kLeadInSamples, 0);
    ring_.push(silence.data(), silence.size());
    opener_ = std::thread([this] {
        QuietStderr quiet;
        opened_device_ = open_device();
        opened_ = true;
    });
}

void AudioOut::check_opening() {
    if (state_ != State::opening || !opened_) return;
    if (opener_.joinable()) opener_.join();
    device_ = opened_device_;
    if (device_ != 0) {
        state_ = State::open;
    } else {
        state_ = State::none;  // gone since: the wall clock paces alone
        ring_.clear();
    }
}

std::size_t AudioOut::lead() {
    // An open device is heard at the rate it takes samples; otherwise (while it
    // opens, say) the wall clock stands in for it.
    if (state_ == State::open) return ring_.size();
    return WallClockPacing::lead();
}

std::size_t AudioOut::samples_wanted() {
    check_opening();
    close_at_ = -1;
    if (state_ == State::closed) start_opening();
    return WallClockPacing::samples_wanted();
}

void AudioOut::take(const std::int16_t* samples, std::size_t count) {
    WallClockPacing::take(samples, count);
    if (samples && (state_ == State::open || state_ == State::opening)) {
        // More than the ring holds is more than anybody is listening for.
        ring_.push(samples, count);
        sound_due_ = true;
    }
}

int AudioOut::quiet_ms() {
    check_opening();
    WallClockPacing::quiet_ms();
    sound_due_ = false;  // what the ring holds plays out, and then nothing is due
    if (state_ != State::open) return -1;
    if (close_at_ < 0) {
        close_at_ = wall_seconds() + static_cast<double>(ring_.size()) / SpeakerSound::kSampleRate +
                    kPlayOutSeconds;
    }
    const double left = close_at_ - wall_seconds();
    if (left > 0) return static_cast<int>(std::ceil(left * 1000));
    // Nothing left to hear: a closed device wakes nobody.
    close_device();
    state_ = State::closed;
    close_at_ = -1;
    return -1;
}

void AudioOut::finish(bool at_once) {
    sound_due_ = false;
    if (opener_.joinable()) opener_.join();
    check_opening();
    if (state_ != State::open) return;
    if (!at_once && ring_.size() > 0) {
        // What was rendered ahead is still heard, but no longer than that.
        using Steady = std::chrono::steady_clock;
        const auto end =
            Steady::now() +
            std::chrono::duration<double>(
                static_cast<double>(ring_.size()) / SpeakerSound::kSampleRate + kPlayOutSeconds);
        while (ring_.size() > 0 && Steady::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The device's own buffer still holds the last callback's samples.
        std::this_thread::sleep_for(
            std::chrono::milliseconds(2 * kDeviceFrames * 1000 / SpeakerSound::kSampleRate));
    }
    close_device();
    state_ = State::closed;
}

std::unique_ptr<WallClockPacing> open_audio_out(std::string& notice) {
    auto audio = std::make_unique<AudioOut>(true);
    if (!audio->audible()) notice = audio->notice();
    return audio;
}

}  // namespace jibester

JIBESTER_MODULE_ENTRY(audio, jibester::open_audio_out);
