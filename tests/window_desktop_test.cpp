// The real program in a window on an X server of the test's own, started the
// way a desktop's launcher starts it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "x_display.hpp"

namespace jibester {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::XServer;

constexpr unsigned long kBlue = 0x0000AA;   // the banner's colour
constexpr unsigned long kWhite = 0xFFFFFF;  // the questions' and the answers'

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The program as a launcher starts it: a session of its own, standard input
// on `stdin_fd`, standard output and error on files.
class Launched {
public:
    Launched(const XServer& server, int stdin_fd, const fs::path& dir,
             std::vector<std::string> options = {"--window", "--fast"})
        : dir_(dir) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setsid();
            ::dup2(stdin_fd, 0);
            ::dup2(::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
            ::dup2(::open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
            ::setenv("DISPLAY", server.name().c_str(), 1);
            for (const char* name : {"WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "SDL_RENDER_DRIVER"}) {
                ::unsetenv(name);
            }
            ::setenv("SDL_AUDIODRIVER", "dummy", 1);
            // Under the leak checker: what libdbus keeps when no session bus answers.
            const std::string suppressions =
                "suppressions=" +
                (fs::path(JIBESTER_TEST_DATA).parent_path() / "lsan.supp").string();
            ::setenv("LSAN_OPTIONS", suppressions.c_str(), 1);
            options.insert(options.begin(), JIBESTER_BINARY);
            options.insert(options.end(), {"--capture", (dir / "capture").string()});
            std::vector<char*> argv;
            for (std::string& word : options) argv.push_back(word.data());
            argv.push_back(nullptr);
            ::execv(JIBESTER_BINARY, argv.data());
            ::_exit(127);
        }
    }
    ~Launched() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        fs::remove_all(dir_);
    }
    Launched(const Launched&) = delete;
    Launched& operator=(const Launched&) = delete;

    // The exit status, or -1 when the program has not ended within `limit`.
    int wait(std::chrono::milliseconds limit) {
        int status = 0;
        const bool ended =
            XServer::wait_for([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
        if (!ended) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    bool running() { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    std::string out() const { return read_file(dir_ / "out"); }
    std::string err() const { return read_file(dir_ / "err"); }
    // The text of the last screen captured.
    std::string last_screen() const {
        std::string last;
        for (const auto& entry : fs::directory_iterator(dir_ / "capture")) {
            if (entry.path().extension() == ".txt" && entry.path().string() > last) {
                last = entry.path().string();
            }
        }
        return last.empty() ? "" : read_file(last);
    }
    bool captured(const char* name) const { return fs::exists(dir_ / "capture" / name); }

private:
    fs::path dir_;
    pid_t pid_ = -1;
};

fs::path scratch(const std::string& name) {
    return fs::path(::testing::TempDir()) / ("jibester-" + name + "-" + std::to_string(::getpid()));
}

class WindowDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!server_.running()) GTEST_SKIP() << "no Xvfb to start";
    }
    XServer server_;
};

TEST_F(WindowDesktop, StartedAsALauncherDoesTheWindowIsTheConsole) {
    const int null = ::open("/dev/null", O_RDONLY);
    Launched program(server_, null, scratch("launcher"));
    ::close(null);
    const Window window = server_.find_window("JIBESTER", 10s);
    ASSERT_NE(window, 0u) << program.err();
    // The title went by, then the banner and the first question show.
    EXPECT_TRUE(XServer::wait_for([&] { return server_.count_pixels(window, kBlue) > 500; }, 10s))
        << program.err();
    EXPECT_TRUE(program.captured("screen-001.png"));
    // Typed answers reach the program, and the window still closes it.
    const long white = server_.count_pixels(window, kWhite);
    server_.type(window, "25\r");
    // The echo and the reply come in white.
    EXPECT_TRUE(XServer::wait_for(
        [&] { return server_.count_pixels(window, kWhite) > white + 1000; }, 10s));
    server_.close(window);
    EXPECT_EQ(program.wait(5s), 0) << program.err();
    // Nothing of the dialogue went to standard output; the screen had it all.
    EXPECT_EQ(program.out(), "");
    EXPECT_EQ(program.err().find("Input past end"), std::string::npos) << program.err();
    const std::string screen = program.last_screen();
    EXPECT_NE(screen.find("JIBESTER V7.0"), std::string::npos) << screen;
    EXPECT_NE(screen.find("? 25"), std::string::npos) << screen;
}

TEST_F(WindowDesktop, AnEmptyPipeOfAnswersLeavesTheWindowShownAndServed) {
    int answers[2];
    ASSERT_EQ(::pipe(answers), 0);
    Launched program(server_, answers[0], scratch("empty-pipe"));
    ::close(answers[0]);
    const Window window = server_.find_window("JIBESTER", 10s);
    ASSERT_NE(window, 0u) << program.err();
    EXPECT_TRUE(XServer::wait_for([&] { return server_.count_pixels(window, kBlue) > 500; }, 10s))
        << program.err();
    EXPECT_TRUE(program.running());
    server_.close(window);  // while the program waits for the pipe
    EXPECT_EQ(program.wait(5s), 0) << program.err();
    ::close(answers[1]);
    EXPECT_EQ(program.out(), "");
    EXPECT_NE(program.last_screen().find("how old are you?"), std::string::npos);
}

}  // namespace
}  // namespace jibester

namespace jibester {
namespace {

// A 1280x1024 desktop with no window manager: all of it is usable, and a
// title bar of about 32 pixels is allowed for.
TEST(WindowDesktopSize, OpensAtTheLargestScaleThatFitsAndSaysSoWhenTheOneAskedForDoesNot) {
    XServer server("1280x1024x24");
    if (!server.running()) GTEST_SKIP() << "no Xvfb to start";
    const int null = ::open("/dev/null", O_RDONLY);
    const struct {
        std::vector<std::string> options;
        bool notice;
    } cases[] = {
        {{"--window", "--fast"}, false},
        {{"--window", "--fast", "--scale", "3"}, true},
        {{"--window", "--fast", "--scale=2"}, false},
    };
    for (const auto& c : cases) {
        Launched program(server, null, scratch("size"), c.options);
        const Window window = server.find_window("JIBESTER", 10s);
        ASSERT_NE(window, 0u) << program.err();
        EXPECT_EQ(server.size(window), std::make_pair(1280, 960)) << c.options.back();
        server.close(window);
        EXPECT_EQ(program.wait(5s), 0) << program.err();
        const std::string err = program.err();
        EXPECT_EQ(err.find("--scale 3 does not fit the desktop (1280x1024 with the window's "
                           "frame); using --scale 2\n") != std::string::npos,
                  c.notice)
            << err;
    }
    ::close(null);
}

}  // namespace
}  // namespace jibester
