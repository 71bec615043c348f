#include "host/run.hpp"

#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

#include "frame/frame.hpp"
#include "host/audio_out.hpp"
#include "host/capture/capture.hpp"
#include "host/capture/wav_capture.hpp"
#include "host/display_loss.hpp"
#include "host/stop_signals.hpp"
#include "host/write_failures.hpp"
#include "script/script.hpp"

namespace jibester {

namespace {

// The run's capture files. The screens are saved from the program's thread,
// and the last one also from a forced stop's thread, so one lock keeps them
// in order and the last screen is saved once.
class RunCaptures {
public:
    explicit RunCaptures(CaptureFolder* folder) {
        if (!folder) return;
        screens_.emplace(*folder);
        sound_.emplace(*folder);
    }

    void attach(Machine& machine) {
        if (!screens_) return;
        machine.video.on_erase = [this, &machine](const Video& video) {
            save_screen(video, machine.now(), false);
        };
        machine.on_samples = [this](const std::int16_t* samples, std::size_t count) {
            sound_->append(samples, count);
        };
        machine.on_silence = [this](std::uint64_t count) { sound_->append_silence(count); };
    }

    // The screen as it is at the machine's clock `clocks`. Once the last
    // screen is saved nothing more is: the run is over.
    void save_screen(const Video& video, std::uint64_t clocks, bool last) {
        const std::lock_guard<std::mutex> hold(lock_);
        if (!screens_ || last_saved_) return;
        last_saved_ = last;
        screens_->save(video, SpeakerSound::first_sample_from(clocks));
        if (last) screens_->finish();  // the run ends once every file is written
    }

    // speaker.wav is valid at every moment; this only closes it.
    void close_sound() {
        if (sound_) sound_->close();
    }

    // What can still be finished after the memory ran out.
    void finish_without_memory(const Video& video, std::uint64_t clocks) {
        close_sound();
        try {
            save_screen(video, clocks, true);
        } catch (const std::bad_alloc&) {
        }
    }

private:
    std::optional<ScreenCapture> screens_;
    std::optional<WavCapture> sound_;
    std::mutex lock_;
    bool last_saved_ = false;
};

}  // namespace

int run_program(FrontEnd& front_end, const Options& options, CaptureFolder* capture_folder,
                VideoRecorder& video) {
    MachineStart start;
    start.fast_clock = options.fast;
    start.volume = options.volume / 100.0;
    // A quarter of a megabyte: on the heap, where too little memory is a
    // bad_alloc to tell, not a stack that cannot grow.
    const auto machine_owned = std::make_unique<Machine>(front_end, start);
    Machine& machine = *machine_owned;

    RunCaptures captures(capture_folder);
    captures.attach(machine);
    if (video.recording() || front_end.records_on_request()) {
        front_end.attach_video_recorder(video);
        machine.on_clock_moved = [&video, &machine] {
            video.clock_moved(machine.video, machine.now());
        };
        // The video's sound is speaker.wav's; a quiet wait's silence comes
        // as zeros, which the encoder takes like any other samples.
        machine.on_samples = [&video, to_wav = std::move(machine.on_samples)](
                                 const std::int16_t* samples, std::size_t count) {
            if (to_wav) to_wav(samples, count);
            video.add_samples(samples, count);
        };
        machine.on_silence = nullptr;
    }
    std::unique_ptr<WallClockPacing> pacing;
    if (!options.fast) {
        // Muted, or at volume 0, no device is tried and the wall clock paces alone.
        std::string notice;
        const bool sound = !options.mute && options.volume > 0;
        pacing = sound ? open_audio_out(notice) : std::make_unique<WallClockPacing>();
        if (!notice.empty()) front_end.sound_unavailable(notice);
        machine.set_pacing(*pacing);
    }

    Runtime rt(machine);
    int status = 0;
    {
        // speaker.wav is valid at every moment; the last screen is not saved
        // yet, and the video not ended. A forced stop leaves the video as a
        // killed run does: its fragments up to the moment play.
        const auto save_last_screen = [&] {
            captures.save_screen(machine.video, machine.now(), true);
        };
        const DisplayLossFinish finish_on_loss([&] {
            save_last_screen();
            video.stop(machine.video, machine.now(), true);
        });
        const ForcedStopFinish finish_on_forced_stop(save_last_screen);
        bool started = true;
        try {
            front_end.program_starting(machine);
        } catch (const PowerOff&) {
            started = false;  // stopped before it could start
        }
        try {
            if (started) status = start_program(rt, program_script());
        } catch (const std::bad_alloc&) {
            captures.finish_without_memory(machine.video, machine.now());
            throw;
        }
        // A stop from outside cuts the sound; a normal end lets the last of it be heard.
        machine.finish_audio(stop_signal() != 0);
        captures.close_sound();
        {
            const UnhurriedFinish finishing_the_video;
            video.stop(machine.video, machine.now(), true);
        }
        save_last_screen();
    }
    front_end.program_ended(machine, rt.frame.key_pause_took_key);
    return status;
}

int process_exit_status(int program_status) {
    stop_ended_in_order();
    if (const int number = stop_signal()) {
        std::cerr << "jibester: stopped by signal " << number << "\n";
        return 128 + number;
    }
    // A fault's status says more than the lost output does.
    if (program_status == 0 && write_failed()) return 1;
    return program_status;
}

}  // namespace jibester
