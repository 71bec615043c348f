#include "host/run.hpp"

#include <optional>

#include "frame/frame.hpp"
#include "host/capture.hpp"
#include "script/script.hpp"

namespace jibester {

int run_program(FrontEnd& front_end, const Options& options) {
    Machine machine(front_end);
    std::optional<ScreenCapture> capture;
    if (options.capture_dir) {
        capture.emplace(*options.capture_dir);
        machine.video.on_erase = [&capture](const Video& video) { capture->save(video); };
    }
    Runtime rt(machine);
    const int status = start_program(rt, program_script());
    if (capture) capture->save(machine.video);
    front_end.program_ended(machine, rt.frame.key_pause_took_key);
    return status;
}

}  // namespace jibester
