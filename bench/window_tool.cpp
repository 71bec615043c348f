// The window front end as a person meets it: the time from exec to the first
// picture of the program itself and its memory then, with no sound device and
// with SDL's dummy audio; CPU use while the program waits for a key with
// blinking text on screen, the time from a key to the frame that echoes it,
// and peak memory.
//
//   window_tool [IDLE_SECONDS]   (default 10; runs on $DISPLAY, else offscreen)
//   window_tool --first-picture  (one start, as a launcher makes it; for the above)

#include <SDL.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "frame/frame.hpp"
#include "host/audio_out.hpp"
#include "host/run.hpp"
#include "host/window/window.hpp"

namespace {

using namespace jibester;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// User plus system time of the whole process, summed over its threads, so a difference between two
// calls also counts work done on helper threads.
double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void put_text(Video& video, int row, int column, std::string_view text, std::uint8_t attribute) {
    for (char c : text) {
        // A cell is two bytes, character then attribute, in rows of 80 cells: row 5, column 20
        // starts at byte (5 * 80 + 20) * 2 = 840. Nothing is clipped or wrapped here, so the
        // caller keeps the text on the screen.
        std::uint8_t* cell = video.text_buffer() + (row * 80 + column++) * 2;
        cell[0] = static_cast<std::uint8_t>(c);
        cell[1] = attribute;
    }
    video.mark_written();
}

// Puts one character into SDL's queue as typed text. The zeroed event already holds the terminator
// after it, and SDL copies the event, so the local may go. SDL_PushEvent may be called from other
// threads, which both callers rely on.
void push_text(char c) {
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    event.text.text[0] = c;
    SDL_PushEvent(&event);
}

struct CpuShare {
    double cpu = 0, wall = 0;
    // Share of one core: 0.05 s of CPU over 10 s of wall time gives 0.5. No elapsed time gives 0
    // instead of a division by zero.
    double percent() const { return wall > 0 ? 100 * cpu / wall : 0; }
};

// Waits for a key that comes after `seconds`, and measures the CPU meanwhile.
CpuShare wait_for_key(Machine& machine, double seconds) {
    // The calling thread is about to block in read_key, so the key that ends the wait has to come
    // from another thread. That thread sleeps until then and adds next to nothing to the CPU time
    // measured.
    std::thread ender([seconds] {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        push_text('.');
    });
    const double c0 = cpu_seconds();
    const auto t0 = Clock::now();
    machine.read_key(true);
    CpuShare share{cpu_seconds() - c0, ms_since(t0) / 1000};
    // The key may be read a moment before the thread has finished; destroying a thread that was
    // not joined would terminate the program.
    ender.join();
    return share;
}

// Shared by the echoing loop in main and by Typist::presented, which looks for the echo in this
// row.
constexpr int kEchoRow = 12;
// Keys that are measured. Both loops run to kKeys inclusive, so 41 keys are typed: the last gives
// the program one more wait in which the 40th echo can be presented, and is not measured itself.
constexpr int kKeys = 40;

// Keys typed one at a time while the program echoes each, as the line editor
// does; `presented` is told of every frame.
class Typist {
public:
    // Keeps a reference, so the Video must outlive the Typist.
    explicit Typist(const Video& video) : video_(video) {}

    void start() {
        thread_ = std::thread([this] {
            for (int i = 0; i <= kKeys; ++i) {
                // The pauses run through 20, 27, 34, 41 and 48 ms, so the keys do not come at one
                // fixed interval.
                std::this_thread::sleep_for(std::chrono::milliseconds(20 + 7 * (i % 5)));
                // Held while the column, the time and the event are set, so presented() cannot see
                // a new key with an old column. The wait below releases it, which lets presented()
                // in.
                std::unique_lock lock(mutex_);
                column_ = i;
                pushed_ = Clock::now();
                push_text('x');
                echoed_.wait_for(lock, std::chrono::seconds(2), [this] { return !pushed_; });
                // After a timeout the key is forgotten and leaves no entry in echo_ms, so a late
                // echo is not counted. The last key, at column 40, ends this way after its two
                // seconds.
                pushed_.reset();
            }
        });
    }
    void join() { thread_.join(); }

    void presented() {
        std::lock_guard lock(mutex_);
        // Every key has a column of its own, so the x of an earlier key cannot pass for this one.
        // For column 3 the byte looked at is (12 * 80 + 3) * 2 = 1926.
        if (pushed_ && column_ < kKeys &&
            video_.text_buffer()[(kEchoRow * 80 + column_) * 2] == 'x') {
            echo_ms.push_back(ms_since(*pushed_));
            pushed_.reset();
            echoed_.notify_one();
        }
    }

    // Filled under the mutex, in order of typing. Once join() has returned pushed_ stays empty, so
    // nothing more is added and it can be read without the lock.
    std::vector<double> echo_ms;

private:
    const Video& video_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable echoed_;
    // Set while a key waits for its echo, and empty otherwise; clearing it is what ends the typing
    // thread's wait.
    std::optional<Clock::time_point> pushed_;
    int column_ = 0;
};

// The child prints this value and the parent subtracts its own earlier reading. That works across
// processes because steady_clock on Linux reads the system-wide monotonic clock.
std::int64_t monotonic_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// The child's side: the program as `jibester --window` runs it, until its
// first picture is presented; then the window is closed. Prints the moment
// of that picture and the peak memory so far.
int first_picture() {
    StdioStreams streams;
    Options options;
    std::string why;
    auto window = WindowFrontEnd::open(streams, options, why);
    if (!window) {
        std::fprintf(stderr, "window_tool: %s\n", why.c_str());
        return 1;
    }
    // Zero means no picture yet; start_once takes a printed zero as a failed start.
    std::int64_t shown_ns = 0;
    rusage at_picture{};
    window->on_present = [&] {
        // Later frames must neither move the recorded moment nor push a second quit event.
        if (shown_ns != 0) return;
        shown_ns = monotonic_ns();
        // Taken here and not after run_program, so memory used while closing down is not counted.
        getrusage(RUSAGE_SELF, &at_picture);
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    };
    VideoRecorder video(true);
    run_program(*window, options, nullptr, video);
    // start_once parses this line with the same two fields in the same order.
    std::printf("%lld %ld\n", static_cast<long long>(shown_ns), at_picture.ru_maxrss);
    return 0;
}

struct Start {
    double first_picture_ms = 0;
    double peak_mb = 0;  // at the first picture
};

// Starts this tool as a launcher starts the program: standard input on
// /dev/null, standard output on a pipe, a session of its own.
std::optional<Start> start_once(const char* self, const char* audio_driver) {
    int out[2];
    if (::pipe(out) != 0) return std::nullopt;
    // Read before the fork, so the result includes the fork and exec as well as the program's own
    // start.
    const std::int64_t t0 = monotonic_ns();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        // Null means the variable is removed, even if this tool inherited one, and SDL chooses the
        // driver itself.
        if (audio_driver) {
            ::setenv("SDL_AUDIODRIVER", audio_driver, 1);
        } else {
            ::unsetenv("SDL_AUDIODRIVER");
        }
        ::execl(self, self, "--first-picture", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    // The parent's copy of the write end is closed by now; with it open, the read loop would never
    // see the end of the output. Reading to the end before waitpid also keeps the child from
    // blocking on a full pipe.
    std::string text;
    char buffer[256];
    ssize_t got;
    while ((got = ::read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, got);
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    long long shown_ns = 0;
    long peak_kb = 0;
    // A failed exec (status 127), a signal, a window that did not open or a missing picture all
    // end here as no result.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(text.c_str(), "%lld %ld", &shown_ns, &peak_kb) != 2 || shown_ns == 0) {
        return std::nullopt;
    }
    // Nanoseconds become milliseconds, and ru_maxrss, which Linux gives in kilobytes, becomes
    // megabytes: 51200 is 50.
    return Start{static_cast<double>(shown_ns - t0) / 1e6, static_cast<double>(peak_kb) / 1024};
}

// The median start of `runs`, and the largest peak among them.
std::optional<Start> measure_start(const char* self, const char* audio_driver, int runs) {
    std::vector<double> times;
    double peak = 0;
    for (int i = 0; i < runs; ++i) {
        const auto start = start_once(self, audio_driver);
        // One failed start voids the whole series, so a median is never taken over fewer runs than
        // asked for.
        if (!start) return std::nullopt;
        times.push_back(start->first_picture_ms);
        peak = std::max(peak, start->peak_mb);
    }
    std::sort(times.begin(), times.end());
    // With 11 runs this is times[5], the sixth of the sorted values. `runs` must be at least 1, or
    // there is no element to take.
    return Start{times[times.size() / 2], peak};
}

}  // namespace

int main(int argc, char** argv) {
    // Settled before anything else, since the --first-picture children inherit this environment. A
    // driver already named in SDL_VIDEODRIVER is left alone.
    const char* display = std::getenv("DISPLAY");
    if (!(display && *display) && !std::getenv("SDL_VIDEODRIVER")) {
        ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
    }
    if (argc > 1 && std::string_view(argv[1]) == "--first-picture") return first_picture();
    const double idle_seconds = argc > 1 ? std::atof(argv[1]) : 10.0;

    constexpr int kStarts = 11;
    // The starts are measured before this process opens a window or creates a thread. After the
    // fork /proc/self/exe names the child's own image, which is this same tool.
    const auto without_device = measure_start("/proc/self/exe", nullptr, kStarts);
    const auto dummy_audio = measure_start("/proc/self/exe", "dummy", kStarts);

    StdioStreams streams;
    Options options;
    options.scale = 2;
    std::string why;
    const auto opening = Clock::now();
    auto window = WindowFrontEnd::open(streams, options, why);
    if (!window) {
        std::fprintf(stderr, "window_tool: %s\n", why.c_str());
        return 1;
    }
    Machine machine(*window);
    // Stays empty until the body has measured the window alone.
    std::optional<AudioOut> audio;
    Runtime rt(machine);

    double first_frame_ms = 0;
    Typist typist(machine.video);
    window->on_present = [&] {
        if (first_frame_ms == 0) first_frame_ms = ms_since(opening);
        typist.presented();
    };

    CpuShare window_alone, with_clock;
    auto body = [&](Runtime& r) {
        Video& video = r.machine.video;
        // Bit 7 of the attribute is the blink bit of text mode, so 0x8E is blinking yellow on
        // black.
        put_text(video, 5, 20, "JIBESTER waits for a key", 0x8E);
        put_text(video, 7, 20, "(this line blinks)", 0x8C);
        video.set_cursor_position(kEchoRow, 0);
        video.set_cursor_shape({14, 15});

        wait_for_key(r.machine, 1.0);  // every blink phase drawn once
        window_alone = wait_for_key(r.machine, idle_seconds);
        r.machine.set_pacing(audio.emplace(true));  // the audio device, where there is one
        with_clock = wait_for_key(r.machine, idle_seconds);

        // Started after both idle measurements, as its keys would end those waits early.
        typist.start();
        for (int i = 0; i <= kKeys; ++i) {
            const KeyWord key = r.machine.read_key(true);
            // The character goes to column i, where the Typist looks for key i; the cursor is then
            // moved on explicitly.
            video.set_cursor_position(kEchoRow, static_cast<std::uint8_t>(i));
            video.write_character(key_char(key), 0x0F, 1);
            video.set_cursor_position(kEchoRow, static_cast<std::uint8_t>(i + 1));
        }
        typist.join();
    };
    start_program(rt, Script{body, {}});
    // Asked before the reset below destroys the device. If the body ended before creating it, this
    // is false.
    const bool audible = audio && audio->audible();
    audio.reset();

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::vector<double> echo = typist.echo_ms;
    std::sort(echo.begin(), echo.end());
    const char* driver = SDL_GetCurrentVideoDriver();
    // Zeroed, so the name stays null and prints as a question mark if the renderer cannot be
    // queried.
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(SDL_GetRenderer(window->sdl_window()), &info);
    int width = 0, height = 0;
    SDL_GetWindowSize(window->sdl_window(), &width, &height);

    std::printf("video driver %s, renderer %s, window %dx%d, sound through %s\n\n",
                driver ? driver : "?", info.name ? info.name : "?", width, height,
                audible ? "the audio device" : "the wall clock alone");
    std::printf("| %-46s | %12s | %8s |\n", "measure", "value", "goal");
    std::printf("|------------------------------------------------|--------------|----------|\n");
    const auto start_rows = [](const char* what, const std::optional<Start>& start) {
        if (!start) {
            std::printf("| %-46s | %12s | %8s |\n", what, "failed", "");
            return;
        }
        std::printf("| %-46s | %9.1f ms | %8s |\n", what, start->first_picture_ms, "< 50 ms");
        std::printf("| %-46s | %9.1f MB | %8s |\n", "  peak memory then", start->peak_mb,
                    "< 60 MB");
    };
    start_rows("exec to first picture, SDL_AUDIODRIVER unset", without_device);
    start_rows("exec to first picture, SDL's dummy audio", dummy_audio);
    std::printf("| %-46s | %12d | %8s |\n", "  median of starts", kStarts, "");
    std::printf("| %-46s | %9.1f ms | %8s |\n", "window open to first presented frame",
                first_frame_ms, "");
    std::printf("| %-46s | %10.2f %% | %8s |\n", "CPU waiting for a key, window alone",
                window_alone.percent(), "");
    std::printf("| %-46s | %10.2f %% | %8s |\n", "CPU waiting for a key, with an audio device",
                with_clock.percent(), "< 1 %");
    std::printf("| %-46s | %10.1f s | %8s |\n", "  each measured over", with_clock.wall, "");
    // Without a single measured echo there is no median or worst value to index. With all 40 the
    // median is echo[20], the upper of the two middle values.
    if (!echo.empty()) {
        std::printf("| %-46s | %9.2f ms | %8s |\n", "key event to the echoing frame, median",
                    echo[echo.size() / 2], "");
        std::printf("| %-46s | %9.2f ms | %8s |\n", "key event to the echoing frame, worst",
                    echo.back(), "");
        std::printf("| %-46s | %12zu | %8s |\n", "  keys measured", echo.size(), "");
    }
    // RUSAGE_SELF leaves out the child processes, so this is the peak of this process alone.
    std::printf("| %-46s | %9.1f MB | %8s |\n", "peak memory, all of the above (ru_maxrss)",
                static_cast<double>(usage.ru_maxrss) / 1024, "< 60 MB");
    return 0;
}
