#pragma once
// The command line.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace jibester {

enum class FrontEndChoice { automatic, window, terminal, headless };

struct Options {
    FrontEndChoice front_end = FrontEndChoice::automatic;
    bool fast = false;
    bool mute = false;
    int volume = 50;  // percent of the loudest, which leaves headroom
    int scale = 0;    // window: whole-number zoom; 0 fits the screen
    bool fullscreen = false;
    std::optional<std::filesystem::path> capture_dir;
    std::optional<std::filesystem::path> video_file;  // .mp4 or .mkv
    bool help = false;
    bool version = false;
};

struct ParsedOptions {
    Options options;
    std::string error;  // empty when the command line was understood
};

ParsedOptions parse_options(const std::vector<std::string>& arguments);
std::string usage_text();
std::string version_text();  // the version, the copyright and the licence

}  // namespace jibester
