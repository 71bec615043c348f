#pragma once
// The window front end: the machine's screen in an SDL2 window, its keyboard
// from the window's keys, its speaker through the clock's audio output.

#include <SDL.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/front_end.hpp"
#include "host/key_backlog.hpp"
#include "host/options.hpp"
#include "host/render.hpp"
#include "host/window/window_keys.hpp"
#include "host/window/x_presenter.hpp"

namespace jibester {

struct PictureRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const PictureRect&) const = default;
};

// Where the 4:3 picture goes in an output of the given size: the largest whole
// multiple of 640x480 that fits, centred with a black border; in an output
// smaller than 640x480, the largest 4:3 rectangle that fits.
PictureRect picture_rect(int output_width, int output_height);

// In full screen after the end, a bar at the foot of the screen says so: in
// the border below the picture, with text `text_columns` 8x16 glyphs long at
// the picture's own scale where it fits; where no border holds it, the
// picture moves up to make room, so the bar never covers it.
struct EndBarLayout {
    PictureRect picture;
    SDL_Rect bar;
    int text_scale = 1;
};
EndBarLayout end_bar_layout(int output_width, int output_height, int text_columns);

// The whole-number factors by which a picture is first enlarged with sharp
// pixels, before the linear scale shrinks it into `rect`: the smallest that
// reach the rectangle's size, within `max_size` (0 for no limit).
struct Prescale {
    int x = 1, y = 1;
    bool operator==(const Prescale&) const = default;
};
Prescale prescale_for(int picture_width, int picture_height, const PictureRect& rect,
                      int max_size = 0);
// `picture` enlarged `factor` times in whole pixels into `rows`, which are
// `pitch` pixels apart.
void enlarge_into(const IndexedPicture& picture, const Colours& colours, const Prescale& factor,
                  std::uint32_t* rows, std::size_t pitch);

// The room a window's frame (title bar and edges) takes around its contents.
struct FrameBorders {
    int top = 0, left = 0, bottom = 0, right = 0;
};
// Where no frame size is known: a title bar of about 32 pixels.
inline constexpr FrameBorders kAssumedFrame{32, 0, 0, 0};

// The largest whole-number scale of 640x480 whose window fits, with its
// frame, in a desktop's usable area; 1 when not even that fits.
int largest_fitting_scale(int usable_width, int usable_height, const FrameBorders& frame);

// The scale the window opens at: `requested` (0 for the largest that fits)
// where it fits the usable area, else the largest that does, with a notice
// saying so. Without a known usable area, `requested` or 1.
struct ScaleChoice {
    int scale = 1;
    std::string notice;  // empty when the scale asked for is taken
};
ScaleChoice choose_scale(int requested, const std::optional<SDL_Rect>& usable,
                         const FrameBorders& frame);

// In the window the window is the console: standard input counts as
// redirected only when it is a pipe or a regular file. /dev/null, a socket or
// any other device a launcher hands over means that no answers were given.
bool stdin_counts_as_redirected(int fd);

class WindowFrontEnd : public FrontEnd {
public:
    // Nothing, with the reason in `why`, when there is no display or SDL
    // cannot open a window on it.
    static std::unique_ptr<WindowFrontEnd> open(StdioStreams& streams, const Options& options,
                                                std::string& why);
    ~WindowFrontEnd() override;
    WindowFrontEnd(const WindowFrontEnd&) = delete;
    WindowFrontEnd& operator=(const WindowFrontEnd&) = delete;

    // The program's text is painted in the window and never sent to
    // standard output; answers come from standard input only when it is
    // redirected (stdin_counts_as_redirected).
    bool stdin_is_console() const override { return !stdin_redirected_; }
    bool stdout_is_console() const override { return true; }

    bool records_on_request() const override { return true; }
    void program_starting(Machine& machine) override;
    void sound_unavailable(const std::string& reason) override;
    void idle(Machine& machine, int timeout_ms) override;
    void program_ended(Machine& machine, bool key_taken) override;

    // Brings the window up to date with the machine's screen and presents it;
    // returns what was presented, as 0xFFRRGGBB rows of the window's pixels.
    struct Pixels {
        int width = 0, height = 0;
        std::vector<std::uint32_t> argb;
    };
    Pixels present_and_read(const Machine& machine, std::optional<std::uint64_t> now_ms = {});
    // Presents the screen as it shows at `now_ms` and returns what the
    // window's surface holds then (software renderer only).
    Pixels present_at(const Machine& machine, std::uint64_t now_ms);

    // Whether frames are drawn and shown on a thread of their own (X11 without
    // a graphics processor), and, for tests, presenting that way and waiting
    // until the frame is in the window.
    bool presents_on_its_own_thread() const { return presenter_ != nullptr; }
    // At `now_ms` for the blink's phases; the whole frame, or else only what
    // changed since the last.
    void present_and_wait(const Machine& machine, std::uint64_t now_ms, bool whole_frame);

    SDL_Window* sdl_window() const { return window_; }
    std::string title() const { return SDL_GetWindowTitle(window_); }
    bool muted() const { return muted_; }
    // Called after every presented frame (for measurements).
    std::function<void()> on_present;

private:
    WindowFrontEnd(StdioStreams& streams, const Options& options);
    bool create(std::string& why);
    // Sizes the hidden window at the scale that fits and centres it.
    void size_to_fit();
    // SDL's software renderer unless one is made already, and what it can do.
    bool make_renderer(std::string& why);
    // SDL's video on the display that DISPLAY or WAYLAND_DISPLAY names, or on
    // the driver SDL_VIDEODRIVER names.
    bool start_video(std::string& why);
    void start_watcher();
    static void watch(int stop_fd, int quit_fd, int input_wanted_fd, int input_fd,
                      std::uint32_t wake_event);
    // Takes the events that come within `timeout_ms`; throws PowerOff once
    // the window is closed.
    void serve(Machine& machine, int timeout_ms);

    enum class Phase { running, ended };
    // What the events waiting now ask for; returns false once the window is closed
    // or, after the end, a key has been pressed.
    bool take_events(Machine& machine, Phase phase, int timeout_ms);
    bool take_event(Machine& machine, const SDL_Event& event, Phase phase, KeyInput& input);
    void act(Machine& machine, Hotkey hotkey);
    // What the screen shows at a moment: its memory and the blink's phases.
    struct State {
        std::uint64_t generation;
        bool text_on, cursor_on;
        bool operator==(const State&) const = default;
    };
    State state_at(const Video& video, std::uint64_t now_ms);
    // Brings the window up to date and presents it when anything has changed.
    void show(const Video& video, std::uint64_t now_ms, Pixels* read_back);
    // Makes the picture texture and its enlargement show `state`.
    bool draw_picture(const Video& video, const State& state, const PictureRect& rect);
    // Gives the presenter the screen's picture when anything has changed.
    void hand_over(const Video& video, const State& state);
    void show_window_once();
    // Presents a change of the blink's phase alone; false when it cannot.
    bool present_blink(const State& state);
    // Where the cells that blink lie in the window (a pixel wider each side),
    // or an empty rectangle.
    SDL_Rect blink_area() const;
    // Keeps the window's pixels in blink_area() for the phase `state` shows.
    void keep_blink_area(const State& state);
    std::uint32_t picture_format() const;
    int wait_ms(std::uint64_t now_ms) const;
    bool minimised() const;
    void save_screenshot(const Video& video);
    void start_or_stop_video(const Machine& machine);
    // Where the picture goes in an output of this size, beside the end bar.
    PictureRect picture_area(int width, int height) const;
    void draw_end_bar(int width, int height);
    void update_title();
    // Tells `note` in the title for a few seconds.
    void note_in_title(const std::string& note);
    void expire_title_note(std::uint64_t now_ms);
    void lose_textures();  // the picture and its enlargement
    void drop_frames();

    Options options_;
    KeyBacklog typed_ahead_;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* picture_ = nullptr;  // the screen at its own size, ARGB
    SDL_Texture* scaled_ = nullptr;   // enlarged by whole numbers, for the linear step
    int max_texture_size_ = 0;
    int picture_width_ = 0, picture_height_ = 0;
    Prescale prescale_;
    bool scaled_stale_ = true;
    bool sharp_only_ = false;             // the picture goes to the window without `scaled_`
    std::optional<State> picture_state_;  // what the picture texture holds
    // A finished frame at the output's size for each blink phase, or with
    // the software renderer the pixels of its blink area alone.
    struct Frame {
        SDL_Texture* texture = nullptr;
        std::optional<State> state;
        SDL_Rect area{};
    };
    std::array<Frame, 4> frames_;
    std::uint32_t frame_format_ = SDL_PIXELFORMAT_ARGB8888;
    int output_width_ = 0, output_height_ = 0;
    std::optional<State> presented_;
    bool needs_present_ = true;
    bool window_shown_ = false;

    std::uint64_t flags_generation_ = ~std::uint64_t{0};
    bool has_blinking_ = false;  // the text screen has blinking characters
    bool has_cursor_ = false;    // and a cursor that shows
    bool blink_held_ = false;  // cursor and blinking text shown steady: a wait for redirected input
    SDL_Rect blink_box_{0, 0, 0, 0};  // picture pixels that change with the blink
    bool software_renderer_ = false;
    std::unique_ptr<XPresenter> presenter_;  // draws and shows frames on X11 without a GPU
    bool renderer_refused_ = false;          // said once: the end could not be drawn

    bool video_up_ = false;
    std::uint32_t wake_event_ = 0;
    std::thread watcher_;
    int quit_fd_ = -1;
    int input_wanted_fd_ = -1;  // the program waits for standard input
    bool input_asked_ = false;  // and the watcher has been told
    bool stdin_redirected_;
    bool stdin_is_pipe_;  // and may have to wait for it
    KeyTranslator keys_;
    bool closed_ = false;
    bool muted_ = false;
    bool no_sound_ = false;  // no audio device: said in the title
    bool ended_ = false;
    bool end_bar_shown_ = false;
    SDL_Texture* end_bar_text_ = nullptr;
    std::string title_note_;
    std::uint64_t title_note_until_ms_ = 0;
};

}  // namespace jibester
