#include "host/run.hpp"

#include <iostream>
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

int run_program(FrontEnd& front_end, const Options& options, CaptureFolder* capture_folder) {
    MachineStart start;
    start.fast_clock = options.fast;
    start.volume = options.volume / 100.0;
    Machine machine(front_end, start);

    std::optional<ScreenCapture> capture;
    std::optional<WavCapture> wav;
    if (capture_folder) {
        capture.emplace(*capture_folder);
        machine.video.on_erase = [&capture](const Video& video) { capture->save(video); };
        wav.emplace(*capture_folder);
        machine.on_samples = [&wav](const std::int16_t* samples, std::size_t count) {
            wav->append(samples, count);
        };
    }
    std::unique_ptr<WallClockPacing> pacing;
    if (!options.fast) {
        // Muted, no device is tried and the wall clock paces alone.
        std::string notice;
        pacing = options.mute ? std::make_unique<WallClockPacing>() : open_audio_out(notice);
        if (!notice.empty()) front_end.sound_unavailable(notice);
        machine.set_pacing(*pacing);
    }

    Runtime rt(machine);
    int status = 0;
    {
        // speaker.wav is valid at every moment; the last screen is not saved yet.
        const DisplayLossFinish finish_on_loss([&] {
            if (!capture) return;
            capture->save(machine.video);
            capture->finish();
        });
        bool started = true;
        try {
            front_end.program_starting(machine);
        } catch (const PowerOff&) {
            started = false;  // stopped before it could start
        }
        if (started) status = start_program(rt, program_script());
        // A stop from outside cuts the sound; a normal end lets the last of it be heard.
        machine.finish_audio(stop_signal() != 0);
        if (wav) wav->close();
        if (capture) {
            capture->save(machine.video);
            capture->finish();  // the run ends once every file is written
        }
    }
    front_end.program_ended(machine, rt.frame.key_pause_took_key);
    return status;
}

int process_exit_status(int program_status) {
    if (const int number = stop_signal()) {
        std::cerr << "jibester: stopped by signal " << number << "\n";
        return 128 + number;
    }
    // A fault's status says more than the lost output does.
    if (program_status == 0 && write_failed()) return 1;
    return program_status;
}

}  // namespace jibester
