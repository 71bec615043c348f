#pragma once
// Drives the machine's clock in real time: from the audio device's callback
// when sound is wanted and a device opens, otherwise from a steady timer.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "machine/machine.hpp"

namespace jibester {

class ClockDriver {
public:
    // With `sound` false no device is tried (--mute). When none opens, the
    // reason is in notice() and the steady timer runs instead.
    ClockDriver(Machine& machine, bool sound);
    ~ClockDriver() { stop(); }
    ClockDriver(const ClockDriver&) = delete;
    ClockDriver& operator=(const ClockDriver&) = delete;

    void stop();
    bool audible() const { return device_ != 0; }
    const std::string& notice() const { return notice_; }

private:
    static void audio_callback(void* self, std::uint8_t* stream, int bytes);
    bool open_device();
    void run_steady();

    Machine& machine_;
    std::uint32_t device_ = 0;
    std::vector<std::int16_t> scratch_;
    std::thread steady_;
    std::atomic<bool> stopping_{false};
    std::string notice_;
};

}  // namespace jibester
