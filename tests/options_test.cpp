// The command line as users of GNU/Linux programs write it.

#include "host/options.hpp"

#include <gtest/gtest.h>

namespace jibester {
namespace {

// A command line that must parse without error, with the settings it should give. Those it does
// not mention are expected at their defaults: volume 50 and scale 0, a value that cannot be typed
// since the option takes 1 to 8.
struct Accepted {
    std::vector<std::string> arguments;
    int volume, scale;
    bool fast, fullscreen;
    const char* capture;  // nullptr: no capture
};

TEST(Options, FormsThatAreAccepted) {
    // A name may be shortened while it fits just one option, and a value may follow "=" or come as
    // the next argument, even one that begins with a dash. When an option is repeated the last one
    // wins, so --volume=100 and then --volume=7 gives 7.
    const Accepted cases[] = {
        {{}, 50, 0, false, false, nullptr},
        {{"--volume=40", "--scale=2"}, 40, 2, false, false, nullptr},
        {{"--volume", "40", "--scale", "2"}, 40, 2, false, false, nullptr},
        {{"--vol=0", "--sc", "8"}, 0, 8, false, false, nullptr},
        {{"--fa", "--full"}, 50, 0, true, true, nullptr},
        {{"--capture=out"}, 50, 0, false, false, "out"},
        {{"--capture", "-dash"}, 50, 0, false, false, "-dash"},
        {{"--capture=--fast"}, 50, 0, false, false, "--fast"},
        {{"--fast", "--"}, 50, 0, true, false, nullptr},
        {{"--volume=100", "--volume=7"}, 7, 0, false, false, nullptr},
    };
    for (const Accepted& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const ParsedOptions parsed = parse_options(c.arguments);
        // Checked first and fatal, because the settings mean nothing for a refused command line.
        ASSERT_EQ(parsed.error, "");
        EXPECT_EQ(parsed.options.volume, c.volume);
        EXPECT_EQ(parsed.options.scale, c.scale);
        EXPECT_EQ(parsed.options.fast, c.fast);
        EXPECT_EQ(parsed.options.fullscreen, c.fullscreen);
        // An absent folder and a given one are told apart by the optional itself, not by an empty
        // path.
        EXPECT_EQ(parsed.options.capture_dir.has_value(), c.capture != nullptr);
        if (c.capture) {
            EXPECT_EQ(parsed.options.capture_dir->string(), c.capture);
        }
    }
}

TEST(Options, FrontEndsHelpAndVersion) {
    EXPECT_EQ(parse_options({"--window"}).options.front_end, FrontEndChoice::window);
    EXPECT_EQ(parse_options({"--term"}).options.front_end, FrontEndChoice::terminal);
    EXPECT_EQ(parse_options({"--headless"}).options.front_end, FrontEndChoice::headless);
    EXPECT_TRUE(parse_options({"-h"}).options.help);
    // One letter less, "--he", would also fit --headless and is refused as ambiguous.
    EXPECT_TRUE(parse_options({"--hel"}).options.help);
    EXPECT_EQ(parse_options({"--vid=out/run.mkv"}).options.video_file, "out/run.mkv");
    EXPECT_TRUE(parse_options({"--volume=40", "--scale=2", "--version"}).options.version);
}

TEST(Options, RefusalsNameWhatWasWrong) {
    // Messages about a known option give its full name even when it was shortened: "--vol ten" is
    // reported as '--volume'. An unknown option is quoted without its "=" part, and control
    // characters are escaped, so a newline shows as \n. After "--" even '--fast' is a plain
    // argument. A video name needs something before its ending, so '.mkv' alone is refused.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--bogus"}, "unrecognized option '--bogus'"},
        {{"--bogus=1"}, "unrecognized option '--bogus'"},
        {{"-x"}, "invalid option '-x'"},
        {{"--f"}, "option '--f' is ambiguous"},
        {{"--he"}, "option '--he' is ambiguous"},
        {{"--fast=1"}, "option '--fast' takes no value"},
        {{"--volume"}, "option '--volume' needs a value"},
        {{"--capture"}, "option '--capture' needs a value"},
        {{"--capture="}, "option '--capture' needs a folder"},
        {{"--volume=101"}, "option '--volume' needs a whole number from 0 to 100"},
        {{"--volume=-1"}, "option '--volume' needs a whole number from 0 to 100"},
        {{"--vol", "ten"}, "option '--volume' needs a whole number from 0 to 100"},
        {{"--scale=0"}, "option '--scale' needs a whole number from 1 to 8"},
        {{"--scale="}, "option '--scale' needs a whole number from 1 to 8"},
        {{"--scale=99999"}, "option '--scale' needs a whole number from 1 to 8"},
        {{"answers.txt"}, "unexpected argument 'answers.txt'"},
        {{"--", "--fast"}, "unexpected argument '--fast'"},
        {{"--bo\ngus"}, "unrecognized option '--bo\\ngus'"},
        {{"a\tb\x1b"}, "unexpected argument 'a\\tb\\x1b'"},
        {{"--video"}, "option '--video' needs a value"},
        {{"--video=run.avi"},
         "option '--video' needs a file ending in .mp4 or .mkv, not 'run.avi'"},
        {{"--video", "mp4"}, "option '--video' needs a file ending in .mp4 or .mkv, not 'mp4'"},
        {{"--video=.mkv"}, "option '--video' needs a file ending in .mp4 or .mkv, not '.mkv'"},
    };
    for (const auto& [arguments, error] : cases) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        // The whole message is compared, so any change to its wording has to be made here as well.
        EXPECT_EQ(parse_options(arguments).error, error);
    }
}

}  // namespace
}  // namespace jibester
