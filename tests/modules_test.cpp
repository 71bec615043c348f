// The front ends' libraries are loaded only by the runs that use them, and a
// module that cannot be found is named.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "pty_program.hpp"
#include "scratch_files.hpp"
#include "wait_until.hpp"
#include "x_display.hpp"

namespace jibester {
namespace {

using namespace std::chrono_literals;

const std::vector<std::string> kModuleLibraries = {
    "libSDL2-2.0.so", "libX11.so",      "libncursesw.so", "libchafa.so",  "libpng16.so",
    "libavcodec.so",  "libavformat.so", "libavutil.so",   "libswscale.so"};

bool maps_library(pid_t pid, const std::string& library) {
    return testing::read_all("/proc/" + std::to_string(pid) + "/maps").find(library) !=
           std::string::npos;
}

// The program on the terminal, its standard output a pipe to it as in pipe
// mode (where the headless run writes its lines), under its own process id.
std::vector<std::string> with_piped_output(const std::string& binary,
                                           const std::vector<std::string>& arguments) {
    std::string command = "exec '" + binary + "'";
    for (const std::string& a : arguments) command += " '" + a + "'";
    return {"/bin/bash", "-c", command + " > >(cat) 2>&1"};
}

using testing::wait_until;

TEST(Modules, EachRunMapsTheLibrariesOfItsOwnFrontEndAlone) {
    testing::XServer server;
    ASSERT_TRUE(server.running());
    const std::filesystem::path dir = testing::fresh_dir("modules-maps");
    std::filesystem::create_directories(dir);
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        std::vector<std::string> loaded;  // waited for; every other one must stay out
    };
    const std::vector<Case> cases = {
        {"headless, fast", {"--headless", "--fast"}, {}, {}},
        {"headless, recording",
         {"--headless", "--video", (dir / "run.mp4").string(), "--fast"},
         {},
         {"libavcodec.so", "libavformat.so", "libavutil.so", "libx264.so", "libX11.so",
          "libpng16.so"}},  // Debian's FFmpeg brings Xlib and libpng with it
        {"headless with sound",
         {"--headless"},
         {"SDL_AUDIODRIVER=dummy"},
         {"libSDL2-2.0.so", "libX11.so"}},  // SDL's audio brings Xlib with it
        {"terminal", {"--terminal", "--fast"}, {}, {"libncursesw.so", "libchafa.so"}},
        {"window",
         {"--window", "--fast"},
         {"DISPLAY=" + server.name()},
         {"libSDL2-2.0.so", "libX11.so"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool headless = c.arguments[0] == "--headless";
        std::vector<std::string> argv{JIBESTER_BINARY};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        testing::PtyProgram program(
            headless ? with_piped_output(JIBESTER_BINARY, c.arguments) : argv, "xterm-256color",
            c.environment);
        ASSERT_TRUE(program.running());
        for (const std::string& library : c.loaded) {
            EXPECT_TRUE(wait_until([&] { return maps_library(program.pid(), library); }, 15s))
                << library;
        }
        // At the first question every module the run needs is in.
        if (c.arguments[0] != "--window" && c.arguments.back() == "--fast") {
            // The title's pause takes a key first.
            bool asked = false;
            for (int tries = 0; tries < 15 && !asked; ++tries) {
                program.send("\r");
                asked = program.read_until("how old are you?", 1s);
            }
            ASSERT_TRUE(asked) << program.received();
        } else {
            std::this_thread::sleep_for(1s);
        }
        for (const std::string& library : kModuleLibraries) {
            if (std::find(c.loaded.begin(), c.loaded.end(), library) != c.loaded.end()) continue;
            EXPECT_FALSE(maps_library(program.pid(), library)) << library;
        }
    }
    std::filesystem::remove_all(dir);
}

TEST(Modules, AMissingModuleIsNamedAndWhatCanGoOnGoesOn) {
    // The program alone, with neither its modules beside it nor a lib/jibester.
    const std::filesystem::path dir = testing::fresh_dir("modules");
    std::filesystem::create_directories(dir / "bin");
    const std::filesystem::path binary = dir / "bin" / "jibester";
    std::filesystem::copy_file(JIBESTER_BINARY, binary);
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        std::string told;
        int status;  // -1: the run goes on, and the test ends it
    };
    const std::string capture = (dir / "capture").string();
    const std::vector<Case> cases = {
        {"window", {"--window"}, {"DISPLAY=:0"}, "jibester-window.so is missing", 1},
        {"terminal", {"--terminal"}, {}, "jibester-terminal.so is missing", 1},
        {"sound",
         {"--headless"},
         {"SDL_AUDIODRIVER=dummy"},
         "no sound (the module jibester-audio.so is missing",
         -1},
        {"capture",
         {"--headless", "--fast", "--capture", capture},
         {},
         "jibester-png.so is missing",
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A run that ends at once writes to the terminal itself: a piped copy
        // could lose the race with the terminal's hang-up when it exits.
        std::vector<std::string> argv{binary.string()};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        testing::PtyProgram program(
            c.status >= 0 ? argv : with_piped_output(binary.string(), c.arguments),
            "xterm-256color", c.environment);
        ASSERT_TRUE(program.read_until(c.told, 15s)) << program.received();
        if (c.status >= 0) {
            const int status = program.wait();
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << status;
        } else {
            std::this_thread::sleep_for(500ms);
            EXPECT_FALSE(program.wait_for_end(0ms)) << program.received();
        }
    }
    // The capture goes on without its pictures.
    EXPECT_TRUE(std::filesystem::exists(dir / "capture" / "speaker.wav"));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace jibester
