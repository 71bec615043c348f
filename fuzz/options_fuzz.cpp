// The command-line parser fed arbitrary argument lists (the input's bytes cut
// at NUL). Parsing is deterministic, also with another command line parsed in
// between (getopt keeps its place in globals); an accepted command line holds
// values in their ranges; a refusal is one line of printable text, whatever
// the arguments it quotes hold.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_rig.hpp"
#include "host/options.hpp"

using namespace jibester;

namespace {

bool same(const ParsedOptions& a, const ParsedOptions& b) {
    const Options &x = a.options, &y = b.options;
    return a.error == b.error && x.front_end == y.front_end && x.fast == y.fast &&
           x.mute == y.mute && x.volume == y.volume && x.scale == y.scale &&
           x.fullscreen == y.fullscreen && x.capture_dir == y.capture_dir && x.help == y.help &&
           x.version == y.version;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> arguments(1);
    for (std::size_t i = 0; i < size && arguments.size() <= 32; ++i) {
        if (data[i] == 0) {
            arguments.emplace_back();
        } else {
            arguments.back() += static_cast<char>(data[i]);
        }
    }
    const std::vector<std::string> given = arguments;
    const ParsedOptions parsed = parse_options(arguments);
    fuzzing::require(arguments == given, "the arguments stay as they were");

    if (parsed.error.empty()) {
        const Options& o = parsed.options;
        fuzzing::require(o.volume >= 0 && o.volume <= 100, "a volume from 0 to 100");
        fuzzing::require(o.scale >= 0 && o.scale <= 8, "a scale from 1 to 8, or none");
        fuzzing::require(!o.capture_dir || !o.capture_dir->empty(), "a capture folder has a name");
    } else {
        const bool printable = std::all_of(parsed.error.begin(), parsed.error.end(), [](char c) {
            return static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
        });
        fuzzing::require(printable, "a refusal is one line of printable text");
    }

    {
        // Another command line in between, one that stops the parser inside a
        // word of short options; its words are gone before the next parse.
        const std::vector<std::string> other = {"-zh" + given.front()};
        (void)parse_options(other);
    }
    fuzzing::require(same(parse_options(arguments), parsed),
                     "the same command line parses the same");
    return 0;
}
