// The program's side of each module's edge. The program is linked with these
// in place of the functions the modules hold: each loads its module at its
// first call and hands on to the module's own function. Tests and tools link
// the modules' functions themselves.

#include "host/audio_out.hpp"
#include "host/capture/capture.hpp"
#include "host/front_ends.hpp"
#include "host/modules.hpp"
#include "host/video/video_encoder.hpp"

namespace jibester {

std::unique_ptr<FrontEnd> make_window_front_end(StdioStreams& streams, const Options& options,
                                                std::string& why) {
    const auto make = module_entry<decltype(&make_window_front_end)>("window", why);
    return make ? make(streams, options, why) : nullptr;
}

std::unique_ptr<FrontEnd> make_terminal_front_end(StdioStreams& streams, const Options& options,
                                                  std::string& why) {
    const auto make = module_entry<decltype(&make_terminal_front_end)>("terminal", why);
    return make ? make(streams, options, why) : nullptr;
}

// Without its module the speaker is paced by the wall clock, unheard.
std::unique_ptr<WallClockPacing> open_audio_out(std::string& notice) {
    const auto open = module_entry<decltype(&open_audio_out)>("audio", notice);
    return open ? open(notice) : std::make_unique<WallClockPacing>();
}

// Every screen of a capture is encoded here, so the module is looked up once.
std::optional<std::string> encode_png(int width, int height, const std::vector<std::uint32_t>& argb,
                                      const std::vector<PngText>& texts, std::string& error) {
    static std::string load_failure;
    static const auto encode = module_entry<decltype(&encode_png)>("png", load_failure);
    if (!encode) {
        error = load_failure;
        return std::nullopt;
    }
    return encode(width, height, argb, texts, error);
}

const VideoModule* video_module(std::string& error) {
    const auto get = module_entry<decltype(&video_module)>("video", error);
    return get ? get(error) : nullptr;
}

}  // namespace jibester
