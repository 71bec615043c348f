#include "host/window/window.hpp"

#include <malloc.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "host/capture/capture.hpp"
#include "host/capture/video_capture.hpp"
#include "host/front_ends.hpp"
#include "host/modules.hpp"
#include "host/stop_signals.hpp"
#include "host/user_folders.hpp"
#include "host/window/x_connection.hpp"
#include "host/window/x_presenter.hpp"

namespace jibester {

namespace {

constexpr int kFrameWidth = 640, kFrameHeight = 480;  // the 4:3 frame both modes fill
constexpr long kMostCachedPixels = 1920L * 1200;      // four frames of this are 37 MB
constexpr const char* kTitle = "JIBESTER";
constexpr int kInputCheckMs = 50;
// A display server that has not answered by then counts as none: a stopped
// one would hold the start for ever.
constexpr int kDisplayAnswerMs = 2000;
constexpr std::uint64_t kTitleNoteMs = 5000;  // how long the title tells of a screenshot
constexpr const char* kEndedText = "The program has ended (press a key to close)";
constexpr std::uint32_t kEndBarColour = 0xFF404040;

bool set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

bool has_display() {
    // A video driver named outright (offscreen, for one) needs no display server.
    return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("SDL_VIDEODRIVER");
}

// SDL falls back to drivers that show nothing (offscreen, dummy) when the
// display server does not answer; only a driver asked for by name may be one
// of those.
bool shows_on_a_display(const char* driver) {
    if (set("SDL_VIDEODRIVER")) return true;
    return driver && (std::strcmp(driver, "x11") == 0 || std::strcmp(driver, "wayland") == 0);
}

std::string displays_named() {
    std::string names;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        if (!set(name)) continue;
        if (!names.empty()) names += ", ";
        names += std::string(name) + "=" + std::getenv(name);
    }
    return names;
}

// Whether an OpenGL renderer is a software rasteriser (Mesa's llvmpipe, say).
bool rasterises_on_the_cpu(SDL_Renderer* renderer) {
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer, &info) != 0 || !info.name ||
        std::strncmp(info.name, "opengl", 6) != 0) {
        return false;
    }
    using GetString = const unsigned char* (*)(unsigned);
    constexpr unsigned kGlRenderer = 0x1F01;
    const auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    const auto* name =
        get_string ? reinterpret_cast<const char*>(get_string(kGlRenderer)) : nullptr;
    if (!name) return false;
    for (const char* soft : {"llvmpipe", "softpipe", "Software Rasterizer", "SWR"}) {
        if (std::strstr(name, soft)) return true;
    }
    return false;
}

// Whether a graphics processor offers rendering here (a DRM render node).
bool has_gpu_render_node() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
        if (entry.path().filename().string().starts_with("renderD")) return true;
    }
    return false;
}

bool blinking_cells(const Video& video) {
    const std::uint8_t* cells = video.text_buffer();
    const int count = std::min(video.columns() * video.rows(), Video::kTextBufferBytes / 2);
    for (int i = 0; i < count; ++i) {
        if (cells[2 * i + 1] & 0x80) return true;
    }
    return false;
}

bool is_pipe(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode);
}

}  // namespace

int largest_fitting_scale(int usable_width, int usable_height, const FrameBorders& frame) {
    const int k = std::min((usable_width - frame.left - frame.right) / kFrameWidth,
                           (usable_height - frame.top - frame.bottom) / kFrameHeight);
    return std::max(1, k);
}

ScaleChoice choose_scale(int requested, const std::optional<SDL_Rect>& usable,
                         const FrameBorders& frame) {
    if (!usable) return {std::max(1, requested), ""};
    const int fitting = largest_fitting_scale(usable->w, usable->h, frame);
    if (requested == 0 || requested <= fitting) return {requested == 0 ? fitting : requested, ""};
    return {fitting, "--scale " + std::to_string(requested) + " does not fit the desktop (" +
                         std::to_string(usable->w) + "x" + std::to_string(usable->h) +
                         " with the window's frame); using --scale " + std::to_string(fitting)};
}

PictureRect picture_rect(int output_width, int output_height) {
    PictureRect rect;
    const int k = std::min(output_width / kFrameWidth, output_height / kFrameHeight);
    if (k >= 1) {
        rect.width = k * kFrameWidth;
        rect.height = k * kFrameHeight;
    } else if (output_width * 3 > output_height * 4) {
        rect.height = output_height;
        rect.width = output_height * 4 / 3;
    } else {
        rect.width = output_width;
        rect.height = output_width * 3 / 4;
    }
    rect.x = (output_width - rect.width) / 2;
    rect.y = (output_height - rect.height) / 2;
    return rect;
}

EndBarLayout end_bar_layout(int output_width, int output_height, int text_columns) {
    const PictureRect whole = picture_rect(output_width, output_height);
    // The text as large as the PC's own, as far as the screen's width allows.
    int scale = std::max(1, whole.height / kFrameHeight);
    while (scale > 1 && text_columns * 8 * scale > output_width) --scale;
    for (; scale >= 1; --scale) {
        const int height = 20 * scale;
        if (output_height - (whole.y + whole.height) >= height) {
            return {whole, {0, output_height - height, output_width, height}, scale};
        }
    }
    // No border holds it: the picture shrinks to the largest 4:3 rectangle above it.
    const int height = std::min(20, output_height / 2);
    const int above = output_height - height;
    PictureRect picture;
    picture.width = std::min(output_width, above * 4 / 3);
    picture.height = picture.width * 3 / 4;
    picture.x = (output_width - picture.width) / 2;
    picture.y = (above - picture.height) / 2;
    return {picture, {0, above, output_width, height}, 1};
}

Prescale prescale_for(int picture_width, int picture_height, const PictureRect& rect,
                      int max_size) {
    auto factor = [max_size](int from, int to) {
        int k = std::max(1, (to + from - 1) / from);
        if (max_size > 0) k = std::max(1, std::min(k, max_size / from));
        return k;
    };
    return {factor(picture_width, rect.width), factor(picture_height, rect.height)};
}

// Each source row is coloured into the first of its rows, widened in place
// from its right end, then copied down.
void enlarge_into(const IndexedPicture& picture, const Colours& colours, const Prescale& factor,
                  std::uint32_t* rows, std::size_t pitch) {
    const std::size_t kx = static_cast<std::size_t>(factor.x);
    const std::size_t ky = static_cast<std::size_t>(factor.y);
    to_argb_rows(picture, colours, rows, pitch * ky);
    const std::size_t width = static_cast<std::size_t>(picture.width) * kx;
    for (int y = 0; y < picture.height; ++y) {
        std::uint32_t* row = rows + static_cast<std::size_t>(y) * ky * pitch;
        if (kx > 1) {
            for (std::size_t x = static_cast<std::size_t>(picture.width); x-- > 0;) {
                std::fill_n(row + x * kx, kx, row[x]);
            }
        }
        for (std::size_t copy = 1; copy < ky; ++copy) {
            std::copy_n(row, width, row + copy * pitch);
        }
    }
}

std::unique_ptr<FrontEnd> make_window_front_end(StdioStreams& streams, const Options& options,
                                                std::string& why) {
    return WindowFrontEnd::open(streams, options, why);
}

std::unique_ptr<WindowFrontEnd> WindowFrontEnd::open(StdioStreams& streams, const Options& options,
                                                     std::string& why) {
    if (!has_display()) {
        why = "no display to open a window on (neither DISPLAY nor WAYLAND_DISPLAY is set)";
        return nullptr;
    }
    // Pictures come and go at the window's size; a fixed threshold gives each
    // one's memory back to the system when it goes, instead of keeping it in
    // the heap for the next.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    std::unique_ptr<WindowFrontEnd> front_end(new WindowFrontEnd(streams, options));
    if (!front_end->create(why)) return nullptr;
    return front_end;
}

WindowFrontEnd::WindowFrontEnd(StdioStreams& streams, const Options& options)
    : FrontEnd(streams),
      options_(options),
      stdin_redirected_(stdin_counts_as_redirected(STDIN_FILENO)),
      stdin_is_pipe_(is_pipe(STDIN_FILENO)) {}

bool WindowFrontEnd::create(std::string& why) {
    // The program handles signals itself; a desktop compositor stays on for a window.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // The software renderer writes straight into the window, not through OpenGL.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (!start_video(why)) return false;
    guard_x_connection();
    wake_event_ = SDL_RegisterEvents(1);
    if (wake_event_ == static_cast<std::uint32_t>(-1)) {
        why = "cannot open a window: SDL has no event type left for waking it";
        return false;
    }
    start_watcher();

    Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (options_.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    window_ = SDL_CreateWindow(kTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kFrameWidth,
                               kFrameHeight, flags);
    if (!window_) {
        why = std::string("cannot open a window: ") + SDL_GetError();
        return false;
    }
    size_to_fit();
    SDL_SetWindowMinimumSize(window_, kFrameWidth / 2, kFrameHeight / 2);
    const char* chosen = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    const bool named = chosen && *chosen;
    // Without a graphics processor OpenGL would be drawn by the processor too,
    // so it is not even tried: loading it costs more time and memory than the
    // whole program.
    if (named || has_gpu_render_node()) {
        renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_TARGETTEXTURE);
    }
    if (renderer_ && !named && rasterises_on_the_cpu(renderer_)) {
        // OpenGL drawn by the processor costs far more per frame than SDL's own
        // software renderer writing straight into the window.
        SDL_DestroyRenderer(renderer_);
        renderer_ = nullptr;
    }
    // Drawn by the processor, a large frame costs tens of milliseconds, which
    // the program's thread cannot spare while sound plays: on X11 a thread of
    // the window's own draws and shows it. Until the program ends nothing else
    // draws, so SDL's software renderer, with its surface at the window's
    // size, is made only for the end.
    if (!renderer_ && !named) presenter_ = XPresenter::open(window_);
    if (!presenter_ && !make_renderer(why)) return false;
    // Nothing here needs the mouse; its events would only wake the program.
    for (Uint32 type : {SDL_MOUSEMOTION, SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP, SDL_MOUSEWHEEL}) {
        SDL_EventState(type, SDL_IGNORE);
    }
    SDL_StartTextInput();
    return true;
}

bool WindowFrontEnd::make_renderer(std::string& why) {
    if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer_) {
        why = std::string("cannot draw in a window: ") + SDL_GetError();
        return false;
    }
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer_, &info) == 0) {
        max_texture_size_ = std::min(info.max_texture_width, info.max_texture_height);
        software_renderer_ = info.name && std::strcmp(info.name, "software") == 0;
    }
    // Finished frames in the window's own format are copied to it without conversion.
    const Uint32 window_format = SDL_GetWindowPixelFormat(window_);
    for (Uint32 i = 0; i < info.num_texture_formats; ++i) {
        if (info.texture_formats[i] == window_format) frame_format_ = window_format;
    }
    return true;
}

void WindowFrontEnd::size_to_fit() {
    const int display = std::max(0, SDL_GetWindowDisplayIndex(window_));
    SDL_Rect bounds{};
    std::optional<SDL_Rect> usable;
    // The drivers that show nothing have a display of a made-up size and no
    // desktop to fit into.
    const char* driver = SDL_GetCurrentVideoDriver();
    const bool desktop =
        driver && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0;
    if (desktop && SDL_GetDisplayUsableBounds(display, &bounds) == 0) usable = bounds;
    // A window manager tells the frame's size, if at all, before the window shows.
    FrameBorders frame;
    if (SDL_GetWindowBordersSize(window_, &frame.top, &frame.left, &frame.bottom, &frame.right) !=
            0 ||
        frame.top + frame.left + frame.bottom + frame.right == 0) {
        frame = kAssumedFrame;
    }
    const ScaleChoice choice = choose_scale(options_.scale, usable, frame);
    if (!choice.notice.empty()) std::cerr << "jibester: " << choice.notice << "\n";
    SDL_SetWindowSize(window_, choice.scale * kFrameWidth, choice.scale * kFrameHeight);
    SDL_SetWindowPosition(window_, SDL_WINDOWPOS_CENTERED_DISPLAY(display),
                          SDL_WINDOWPOS_CENTERED_DISPLAY(display));
}

bool WindowFrontEnd::start_video(std::string& why) {
    if (set("SDL_VIDEODRIVER")) {
        video_up_ = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    } else {
        // Only the drivers for the displays named are tried, so no other
        // library probes for a server that is not there, and none falls back.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
            if (video_up_ || !set(name)) continue;
            if (name[0] == 'D' && x_display_stalls(std::getenv(name), kDisplayAnswerMs)) {
                why = "cannot open a window: the display " + displays_named() + " does not answer";
                return false;
            }
            SDL_SetHint(SDL_HINT_VIDEODRIVER, name[0] == 'D' ? "x11" : "wayland");
            video_up_ = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
            SDL_ResetHint(SDL_HINT_VIDEODRIVER);
        }
    }
    if (!video_up_) {
        why = "cannot open a window: no display server answers (" + displays_named() +
              "): " + SDL_GetError();
        return false;
    }
    if (!shows_on_a_display(SDL_GetCurrentVideoDriver())) {
        why = "cannot open a window: SDL chose no display but its " +
              std::string(SDL_GetCurrentVideoDriver()) + " driver";
        return false;
    }
    return true;
}

WindowFrontEnd::~WindowFrontEnd() {
    if (watcher_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(quit_fd_, &one, sizeof one);
        watcher_.join();
    }
    for (int fd : {quit_fd_, input_wanted_fd_}) {
        if (fd >= 0) ::close(fd);
    }
    presenter_.reset();  // before the window it draws in goes
    lose_textures();
    drop_frames();
    if (end_bar_text_) SDL_DestroyTexture(end_bar_text_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    if (video_up_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void WindowFrontEnd::lose_textures() {
    if (scaled_) SDL_DestroyTexture(scaled_);
    if (picture_) SDL_DestroyTexture(picture_);
    scaled_ = picture_ = nullptr;
    picture_state_.reset();
    scaled_stale_ = true;
    for (Frame& frame : frames_) frame.state.reset();
}

void WindowFrontEnd::drop_frames() {
    for (Frame& frame : frames_) {
        if (frame.texture) SDL_DestroyTexture(frame.texture);
        frame = {};
    }
}

void WindowFrontEnd::start_watcher() {
    // SDL waits on the display alone; a stop signal, or answers reaching an
    // empty pipe, come to it as an event from a thread that sleeps on them.
    quit_fd_ = ::eventfd(0, EFD_CLOEXEC);
    input_wanted_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (quit_fd_ < 0 || input_wanted_fd_ < 0) return;
    watcher_ = std::thread(watch, stop_signal_fd(), quit_fd_, input_wanted_fd_,
                           stdin_is_pipe_ ? STDIN_FILENO : -1, wake_event_);
}

void WindowFrontEnd::watch(int stop_fd, int quit_fd, int input_wanted_fd, int input_fd,
                           std::uint32_t wake_event) {
    bool input_wanted = false;
    for (;;) {
        pollfd fds[4] = {{quit_fd, POLLIN, 0},
                         {stop_fd, POLLIN, 0},
                         {input_wanted_fd, POLLIN, 0},
                         {input_wanted ? input_fd : -1, POLLIN, 0}};
        if (::poll(fds, 4, -1) < 0) continue;
        if (fds[0].revents != 0) return;
        bool wake = false;
        if (fds[1].revents != 0) {
            wake = true;
            stop_fd = -1;  // it stays readable; once is enough
        }
        if (fds[2].revents != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = ::read(input_wanted_fd, &count, sizeof count);
            input_wanted = true;
        }
        if (fds[3].revents != 0) {
            wake = true;
            input_wanted = false;  // until the program asks again
        }
        if (wake) {
            SDL_Event event{};
            event.type = wake_event;
            SDL_PushEvent(&event);
        }
    }
}

bool stdin_counts_as_redirected(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return false;
    return S_ISFIFO(status.st_mode) || S_ISREG(status.st_mode);
}

void WindowFrontEnd::program_starting(Machine& machine) {
    // Showing the window can take SDL tens of milliseconds (in full screen,
    // waiting for the display to answer); done now, it holds up no sound.
    // The screen is black, as the title's first picture is.
    show(machine.video, SDL_GetTicks64(), nullptr);
}

void WindowFrontEnd::sound_unavailable(const std::string& reason) {
    FrontEnd::sound_unavailable(reason);
    no_sound_ = true;
    update_title();
}

void WindowFrontEnd::serve(Machine& machine, int timeout_ms) {
    if (!take_events(machine, Phase::running, timeout_ms)) {
        closed_ = true;
        SDL_HideWindow(window_);
        throw PowerOff{};
    }
}

void WindowFrontEnd::idle(Machine& machine, int timeout_ms) {
    check_stop_signal();
    if (closed_) throw PowerOff{};
    keys_.set_enhanced((machine.keyboard_flags_96 & 0x10) != 0);
    // Nobody types into the window while its answers come from standard
    // input, so the cursor and the blinking characters show steady there and
    // the window can sleep.
    blink_held_ = machine.stdin_wanted();
    const bool delivered = typed_ahead_.deliver(machine.keyboard);
    show(machine.video, SDL_GetTicks64(), nullptr);
    if (delivered && machine.key_wanted()) return;  // the program takes keys typed ahead
    int wait = wait_ms(SDL_GetTicks64());
    if (timeout_ms >= 0 && (wait < 0 || timeout_ms < wait)) wait = timeout_ms;
    if (machine.stdin_wanted() && stdin_is_pipe_) {
        if (watcher_.joinable() && !input_asked_) {
            // The watcher wakes the window once the pipe has something, or ends;
            // asked once, it keeps watching until it has.
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t sent = ::write(input_wanted_fd_, &one, sizeof one);
            input_asked_ = true;
        } else if (!watcher_.joinable() && (wait < 0 || wait > kInputCheckMs)) {
            wait = kInputCheckMs;  // nobody tells of input: look again now and then
        }
    }
    serve(machine, wait);
    check_stop_signal();
    show(machine.video, SDL_GetTicks64(), nullptr);
}

void WindowFrontEnd::program_ended(Machine& machine, bool key_taken) {
    if (closed_ || key_taken || stop_signal() != 0) return;
    ended_ = true;
    if (presenter_) presenter_->wait_shown();  // its last frame goes first
    flags_generation_ = ~std::uint64_t{0};     // the cursor goes
    needs_present_ = true;
    update_title();
    // Only keys pressed once the end shows may close the window.
    SDL_FlushEvents(SDL_KEYDOWN, SDL_TEXTINPUT);
    while (stop_signal() == 0) {
        show(machine.video, SDL_GetTicks64(), nullptr);
        if (!take_events(machine, Phase::ended, wait_ms(SDL_GetTicks64()))) return;
    }
}

bool WindowFrontEnd::take_events(Machine& machine, Phase phase, int timeout_ms) {
    SDL_Event event;
    const bool woken = SDL_WaitEventTimeout(&event, timeout_ms) != 0;
    expire_title_note(SDL_GetTicks64());
    if (!woken) return true;
    KeyInput input;
    bool going_on = take_event(machine, event, phase, input);
    while (going_on && SDL_PollEvent(&event)) going_on = take_event(machine, event, phase, input);
    keys_.end_batch(input);
    if (phase == Phase::running) {
        bool lost = input.refused > 0;
        for (KeyWord key : input.keys) lost |= !typed_ahead_.add(key);
        if (lost) machine.ring_bell();
        typed_ahead_.deliver(machine.keyboard);
    }
    return going_on;
}

bool WindowFrontEnd::take_event(Machine& machine, const SDL_Event& event, Phase phase,
                                KeyInput& input) {
    if (event.type == wake_event_) {
        input_asked_ = false;  // input came (or a stop signal, which the caller sees)
        return true;
    }
    switch (event.type) {
        case SDL_QUIT:
            return false;
        case SDL_WINDOWEVENT:
            switch (event.window.event) {
                case SDL_WINDOWEVENT_CLOSE:
                    return false;
                case SDL_WINDOWEVENT_FOCUS_LOST:
                    keys_.reset();
                    break;
                default:
                    needs_present_ = true;  // shown, exposed, resized: draw it again
                    break;
            }
            return true;
        case SDL_RENDER_TARGETS_RESET:
            scaled_stale_ = true;
            for (Frame& frame : frames_) frame.state.reset();
            needs_present_ = true;
            return true;
        case SDL_RENDER_DEVICE_RESET:
            if (end_bar_text_) SDL_DestroyTexture(end_bar_text_);
            end_bar_text_ = nullptr;
            lose_textures();
            drop_frames();
            needs_present_ = true;
            return true;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
        case SDL_TEXTINPUT: {
            keys_.take(event, input);
            if (input.hotkey != Hotkey::none) {
                act(machine, input.hotkey);
                input.hotkey = Hotkey::none;
                return true;
            }
            if (phase == Phase::ended && event.type == SDL_KEYDOWN && !event.key.repeat &&
                !(event.key.keysym.scancode >= SDL_SCANCODE_LCTRL &&
                  event.key.keysym.scancode <= SDL_SCANCODE_RGUI)) {
                return false;
            }
            return true;
        }
        default:
            return true;
    }
}

void WindowFrontEnd::act(Machine& machine, Hotkey hotkey) {
    switch (hotkey) {
        case Hotkey::fullscreen: {
            const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0;
            SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
            needs_present_ = true;
            break;
        }
        case Hotkey::screenshot:
            save_screenshot(machine.video);
            break;
        case Hotkey::video:
            start_or_stop_video(machine);
            break;
        case Hotkey::mute:
            muted_ = !muted_;
            machine.set_volume(muted_ ? 0.0 : options_.volume / 100.0);
            update_title();
            break;
        case Hotkey::none:
            break;
    }
}

void WindowFrontEnd::update_title() {
    std::string title = kTitle;
    if (ended_) title += ": the program has ended (press a key to close)";
    if (!title_note_.empty()) title += (ended_ ? "; " : ": ") + title_note_;
    if (muted_) title += " (muted)";
    if (video_recorder_ && video_recorder_->recording() && !options_.video_file)
        title += " (recording " + video_recorder_->file().filename().string() + ")";
    if (no_sound_) title += " (no sound)";
    SDL_SetWindowTitle(window_, title.c_str());
}

void WindowFrontEnd::note_in_title(const std::string& note) {
    title_note_ = note;
    title_note_until_ms_ = SDL_GetTicks64() + kTitleNoteMs;
    update_title();
}

void WindowFrontEnd::expire_title_note(std::uint64_t now_ms) {
    if (title_note_.empty() || now_ms < title_note_until_ms_) return;
    title_note_.clear();
    update_title();
}

void WindowFrontEnd::save_screenshot(const Video& video) {
    const std::filesystem::path dir = saved_files_folder(options_);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // The screen as it shows, with blinking characters and the cursor visible.
    IndexedPicture picture = render_indexed(video, true);
    draw_text_cursor(picture, video);
    WriteError error;
    const auto png =
        encode_png(picture.width, picture.height, to_argb(picture, video), {}, error.reason);
    const auto file =
        png ? write_new_numbered_file(dir, "screenshot-%03d.png", *png, error) : std::nullopt;
    const std::string note =
        file ? "screenshot saved as " + file->string()
             : "screenshot failed: " + (error.file.empty() ? error.reason : error.text());
    std::cerr << "jibester: " << note << "\n";
    note_in_title(note);
}

void WindowFrontEnd::start_or_stop_video(const Machine& machine) {
    if (!video_recorder_) return;
    if (options_.video_file) {
        std::cerr << "jibester: --video records the whole run; Ctrl+F7 has nothing to do\n";
        return;
    }
    std::string note;
    if (video_recorder_->recording()) {
        const std::filesystem::path file = video_recorder_->file();
        video_recorder_->stop(machine.video, machine.now());
        note = "video saved as " + file.string();
    } else {
        // Where screenshots go, and made when missing, as for them.
        const std::filesystem::path dir = saved_files_folder(options_);
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        std::string error;
        const auto file = video_recorder_->start_numbered(dir, error);
        note = file ? "recording video as " + file->string() + " (Ctrl+F7 stops)"
                    : "video failed: " + error;
    }
    std::cerr << "jibester: " << note << "\n";
    // While it records, the title names the file; the note tells the rest.
    if (!video_recorder_->recording()) note_in_title(note);
    update_title();
}

bool WindowFrontEnd::minimised() const {
    return (SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) != 0;
}

int WindowFrontEnd::wait_ms(std::uint64_t now_ms) const {
    std::uint64_t wait = ~std::uint64_t{0};
    if (!title_note_.empty()) {
        wait = title_note_until_ms_ > now_ms ? title_note_until_ms_ - now_ms : 0;
    }
    if (minimised()) {  // nothing blinks that anyone sees
        return wait == ~std::uint64_t{0} ? kIdleForever : static_cast<int>(wait);
    }
    if (blink_held_) return wait == ~std::uint64_t{0} ? kIdleForever : static_cast<int>(wait);
    if (has_cursor_) wait = std::min(wait, BlinkPhase::until_cursor_change(now_ms));
    if (has_blinking_) wait = std::min(wait, BlinkPhase::until_text_change(now_ms));
    return wait == ~std::uint64_t{0} ? kIdleForever : static_cast<int>(wait);
}

WindowFrontEnd::State WindowFrontEnd::state_at(const Video& video, std::uint64_t now_ms) {
    if (video.generation() != flags_generation_) {
        flags_generation_ = video.generation();
        has_blinking_ = !video.graphics() && blinking_cells(video);
        has_cursor_ = !ended_ && text_cursor_lines(video).has_value();  // none once it has ended
        const PictureBox box = video.graphics() ? PictureBox{} : blink_box(video, has_cursor_);
        blink_box_ = {box.x, box.y, box.width, box.height};
    }
    return {video.generation(), !has_blinking_ || blink_held_ || BlinkPhase::text_on(now_ms),
            has_cursor_ && (blink_held_ || BlinkPhase::cursor_on(now_ms))};
}

std::uint32_t WindowFrontEnd::picture_format() const {
    // XRGB8888 holds the same bytes as ARGB8888; in the window's own format
    // the picture is enlarged into it with no conversion on the way.
    if (frame_format_ == SDL_PIXELFORMAT_RGB888) return frame_format_;
    return SDL_PIXELFORMAT_ARGB8888;
}

bool WindowFrontEnd::draw_picture(const Video& video, const State& state, const PictureRect& rect) {
    std::optional<IndexedPicture> picture;
    const auto rendered = [&]() -> const IndexedPicture& {
        if (!picture) {
            picture = render_indexed(video, state.text_on);
            if (state.cursor_on) draw_text_cursor(*picture, video);
        }
        return *picture;
    };
    const bool held = picture_state_ == state;
    if (!held && (rendered().width != picture_width_ || picture->height != picture_height_)) {
        lose_textures();
        picture_width_ = picture->width;
        picture_height_ = picture->height;
    }
    const Prescale prescale =
        prescale_for(picture_width_, picture_height_, rect, max_texture_size_);
    // A whole multiple of the picture (mode 12h at 1x, 2x...) needs no linear
    // step: the sharp enlargement is the frame.
    sharp_only_ =
        picture_width_ * prescale.x == rect.width && picture_height_ * prescale.y == rect.height;
    // The software renderer enlarges on the processor anyway, so it enlarges
    // straight from the colour numbers and keeps no picture beside the
    // enlargement; a graphics processor enlarges the picture it holds.
    const bool on_processor = software_renderer_ || !SDL_RenderTargetSupported(renderer_);
    const bool wants_picture = sharp_only_ || !on_processor;
    if (picture_ && !wants_picture) {
        SDL_DestroyTexture(picture_);
        picture_ = nullptr;
    }
    if (scaled_ && (sharp_only_ || !(prescale == prescale_))) {
        SDL_DestroyTexture(scaled_);
        scaled_ = nullptr;
    }
    const auto fill = [&](SDL_Texture* texture, const Prescale& factor) {
        void* rows = nullptr;
        int pitch = 0;
        if (SDL_LockTexture(texture, nullptr, &rows, &pitch) != 0) return false;
        enlarge_into(rendered(), shown_colours(video), factor, static_cast<std::uint32_t*>(rows),
                     static_cast<std::size_t>(pitch) / 4);
        SDL_UnlockTexture(texture);
        return true;
    };
    if (wants_picture) {
        const bool fresh = !picture_;
        if (fresh) {
            picture_ = SDL_CreateTexture(renderer_, picture_format(), SDL_TEXTUREACCESS_STREAMING,
                                         picture_width_, picture_height_);
            if (!picture_) return false;
            SDL_SetTextureBlendMode(picture_, SDL_BLENDMODE_NONE);
            SDL_SetTextureScaleMode(picture_, SDL_ScaleModeNearest);
        }
        if ((fresh || !held) && !fill(picture_, {1, 1})) return false;
    }
    if (!sharp_only_) {
        if (!scaled_) {
            scaled_ = SDL_CreateTexture(
                renderer_, picture_format(),
                on_processor ? SDL_TEXTUREACCESS_STREAMING : SDL_TEXTUREACCESS_TARGET,
                picture_width_ * prescale.x, picture_height_ * prescale.y);
            if (!scaled_) return false;
            SDL_SetTextureBlendMode(scaled_, SDL_BLENDMODE_NONE);
            SDL_SetTextureScaleMode(scaled_, SDL_ScaleModeLinear);
            prescale_ = prescale;
            scaled_stale_ = true;
        }
        if (!held || scaled_stale_) {
            if (on_processor) {
                if (!fill(scaled_, prescale)) return false;
            } else {
                SDL_SetRenderTarget(renderer_, scaled_);
                SDL_RenderCopy(renderer_, picture_, nullptr, nullptr);
            }
            scaled_stale_ = false;
        }
    }
    picture_state_ = state;
    return true;
}

SDL_Rect WindowFrontEnd::blink_area() const {
    if (blink_box_.w == 0 || picture_width_ == 0) return {};
    const PictureRect rect = picture_area(output_width_, output_height_);
    // Out to the window's pixels, a pixel wider each side for the linear scale.
    const auto out_x = [&](long x) {
        return rect.x + static_cast<int>(x * rect.width / picture_width_);
    };
    const auto out_y = [&](long y) {
        return rect.y + static_cast<int>(y * rect.height / picture_height_);
    };
    const int left = std::max(0, out_x(blink_box_.x) - 2);
    const int top = std::max(0, out_y(blink_box_.y) - 2);
    const int right = std::min(output_width_, out_x(blink_box_.x + blink_box_.w) + 3);
    const int bottom = std::min(output_height_, out_y(blink_box_.y + blink_box_.h) + 3);
    if (right <= left || bottom <= top) return {};
    return {left, top, right - left, bottom - top};
}

void WindowFrontEnd::keep_blink_area(const State& state) {
    // Read back from the window just drawn, so the kept pixels are exactly
    // those the full frame shows.
    const SDL_Rect area = blink_area();
    Frame& frame = frames_[(state.text_on ? 2 : 0) + (state.cursor_on ? 1 : 0)];
    if (area.w == 0) return;
    if (frame.texture && (frame.area.w != area.w || frame.area.h != area.h)) {
        SDL_DestroyTexture(frame.texture);
        frame = {};
    }
    if (!frame.texture) {
        frame.texture = SDL_CreateTexture(renderer_, frame_format_, SDL_TEXTUREACCESS_STREAMING,
                                          area.w, area.h);
        if (!frame.texture) return;
        SDL_SetTextureBlendMode(frame.texture, SDL_BLENDMODE_NONE);
    }
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(frame.texture, nullptr, &pixels, &pitch) != 0) return;
    const bool read = SDL_RenderReadPixels(renderer_, &area, frame_format_, pixels, pitch) == 0;
    SDL_UnlockTexture(frame.texture);
    frame.area = area;
    if (read) {
        frame.state = state;
    } else {
        frame.state.reset();
    }
}

bool WindowFrontEnd::present_blink(const State& state) {
    // Only the blink's phase changed and the cells that blink are kept for
    // it: the software renderer draws into the window's own surface, so only
    // they need to reach the display.
    if (!software_renderer_ || !presented_ || presented_->generation != state.generation) {
        return false;
    }
    const Frame& frame = frames_[(state.text_on ? 2 : 0) + (state.cursor_on ? 1 : 0)];
    const SDL_Rect area = blink_area();
    if (!frame.texture || frame.state != state || area.w == 0 || frame.area.x != area.x ||
        frame.area.y != area.y || frame.area.w != area.w || frame.area.h != area.h) {
        return false;
    }
    SDL_SetRenderTarget(renderer_, nullptr);
    SDL_RenderCopy(renderer_, frame.texture, nullptr, &area);
    SDL_RenderFlush(renderer_);
    if (SDL_UpdateWindowSurfaceRects(window_, &area, 1) != 0) return false;
    presented_ = state;
    if (on_present) on_present();
    return true;
}

void WindowFrontEnd::show(const Video& video, std::uint64_t now_ms, Pixels* read_back) {
    const State state = state_at(video, now_ms);
    // Once the program has ended, nothing is heard any more, and the renderer
    // draws the end with its bar.
    if (presenter_ && !read_back && !ended_) {
        hand_over(video, state);
        return;
    }
    if (!renderer_) {
        std::string why;
        if (!make_renderer(why)) {
            // The presenter's last frame stays in the window, without the end's bar.
            if (!renderer_refused_) std::cerr << "jibester: " << why << "\n";
            renderer_refused_ = true;
            return;
        }
    }
    int width = 0, height = 0;
    SDL_GetRendererOutputSize(renderer_, &width, &height);
    if (width != output_width_ || height != output_height_) {
        output_width_ = width;
        output_height_ = height;
        drop_frames();
        needs_present_ = true;
    }
    const bool bar = ended_ && (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0;
    if (bar != end_bar_shown_) {  // the picture may move to make room for it
        end_bar_shown_ = bar;
        for (Frame& kept : frames_) kept.state.reset();
        needs_present_ = true;
    }
    if (!read_back && !needs_present_ && presented_ == state) return;
    if (width <= 0 || height <= 0 || (!read_back && minimised())) return;
    if (!read_back && !needs_present_ && present_blink(state)) return;
    show_window_once();

    // Each blink phase keeps its finished frame, so blinking costs one copy;
    // the software renderer keeps only the cells that blink (keep_blink_area).
    Frame* frame = nullptr;
    if (!software_renderer_ && (has_blinking_ || has_cursor_) &&
        SDL_RenderTargetSupported(renderer_) &&
        static_cast<long>(width) * height <= kMostCachedPixels) {
        frame = &frames_[(state.text_on ? 2 : 0) + (state.cursor_on ? 1 : 0)];
        if (!frame->texture) {
            frame->texture = SDL_CreateTexture(renderer_, frame_format_, SDL_TEXTUREACCESS_TARGET,
                                               width, height);
            if (frame->texture) {
                SDL_SetTextureBlendMode(frame->texture, SDL_BLENDMODE_NONE);
            } else {
                frame = nullptr;
            }
        }
    }
    if (!frame || frame->state != state) {
        const PictureRect rect = picture_area(width, height);
        if (!draw_picture(video, state, rect)) return;
        SDL_SetRenderTarget(renderer_, frame ? frame->texture : nullptr);
        if (rect.width < width || rect.height < height) {  // the black border
            SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
            SDL_RenderClear(renderer_);
        }
        const SDL_Rect to{rect.x, rect.y, rect.width, rect.height};
        SDL_RenderCopy(renderer_, sharp_only_ ? picture_ : scaled_, nullptr, &to);
        if (frame) frame->state = state;
    }
    if (frame) {
        SDL_SetRenderTarget(renderer_, nullptr);
        SDL_RenderCopy(renderer_, frame->texture, nullptr, nullptr);
    }
    if (end_bar_shown_) draw_end_bar(width, height);
    if (software_renderer_ && (has_blinking_ || has_cursor_)) keep_blink_area(state);
    if (read_back) {
        read_back->width = width;
        read_back->height = height;
        read_back->argb.assign(static_cast<std::size_t>(width) * height, 0);
        SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ARGB8888, read_back->argb.data(),
                             width * 4);
    }
    SDL_RenderPresent(renderer_);
    presented_ = state;
    needs_present_ = false;
    if (on_present) on_present();
}

void WindowFrontEnd::show_window_once() {
    if (window_shown_) return;
    // Shown with its first picture, so no empty or stale frame comes before it.
    SDL_ShowWindow(window_);
    window_shown_ = true;
}

void WindowFrontEnd::hand_over(const Video& video, const State& state) {
    int width = 0, height = 0;
    SDL_GetWindowSizeInPixels(window_, &width, &height);
    if (width != output_width_ || height != output_height_) {
        output_width_ = width;
        output_height_ = height;
        needs_present_ = true;
    }
    if (!needs_present_ && presented_ == state) return;
    if (width <= 0 || height <= 0 || minimised()) return;
    show_window_once();
    // Only the blink's phase changed: only its cells need to reach the window.
    const bool blink_only =
        !needs_present_ && presented_ && presented_->generation == state.generation;
    // The picture at the screen's own size is cheap; the presenter does the rest.
    IndexedPicture picture = render_indexed(video, state.text_on);
    if (state.cursor_on) draw_text_cursor(picture, video);
    presenter_->show({std::move(picture), shown_colours(video)},
                     {state.generation, state.text_on, state.cursor_on}, width, height, blink_box_,
                     blink_only);
    presented_ = state;
    needs_present_ = false;
    if (on_present) on_present();
}

void WindowFrontEnd::present_and_wait(const Machine& machine, std::uint64_t now_ms,
                                      bool whole_frame) {
    if (!presenter_) return;
    needs_present_ = needs_present_ || whole_frame;
    show(machine.video, now_ms, nullptr);
    presenter_->wait_shown();
}

PictureRect WindowFrontEnd::picture_area(int width, int height) const {
    if (!end_bar_shown_) return picture_rect(width, height);
    return end_bar_layout(width, height, static_cast<int>(std::strlen(kEndedText))).picture;
}

void WindowFrontEnd::draw_end_bar(int width, int height) {
    const int columns = static_cast<int>(std::strlen(kEndedText));
    if (!end_bar_text_) {
        std::vector<std::uint32_t> argb(static_cast<std::size_t>(columns) * 8 * 16, kEndBarColour);
        for (int column = 0; column < columns; ++column) {
            const auto& glyph = kFont8x16[static_cast<std::uint8_t>(kEndedText[column])];
            for (int y = 0; y < 16; ++y) {
                for (int x = 0; x < 8; ++x) {
                    if (glyph[y] & (0x80 >> x)) argb[y * columns * 8 + column * 8 + x] = 0xFFFFFFFF;
                }
            }
        }
        end_bar_text_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888,
                                          SDL_TEXTUREACCESS_STATIC, columns * 8, 16);
        if (!end_bar_text_) return;
        SDL_SetTextureScaleMode(end_bar_text_, SDL_ScaleModeNearest);
        SDL_UpdateTexture(end_bar_text_, nullptr, argb.data(), columns * 8 * 4);
    }
    const EndBarLayout layout = end_bar_layout(width, height, columns);
    SDL_SetRenderDrawColor(renderer_, kEndBarColour >> 16 & 0xFF, kEndBarColour >> 8 & 0xFF,
                           kEndBarColour & 0xFF, 255);
    SDL_RenderFillRect(renderer_, &layout.bar);
    const int text_width = columns * 8 * layout.text_scale, text_height = 16 * layout.text_scale;
    const SDL_Rect text{(width - text_width) / 2, layout.bar.y + (layout.bar.h - text_height) / 2,
                        text_width, text_height};
    SDL_RenderCopy(renderer_, end_bar_text_, nullptr, &text);
}

WindowFrontEnd::Pixels WindowFrontEnd::present_and_read(const Machine& machine,
                                                        std::optional<std::uint64_t> now_ms) {
    Pixels pixels;
    show(machine.video, now_ms.value_or(SDL_GetTicks64()), &pixels);
    return pixels;
}

WindowFrontEnd::Pixels WindowFrontEnd::present_at(const Machine& machine, std::uint64_t now_ms) {
    show(machine.video, now_ms, nullptr);
    Pixels pixels;
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (!surface) return pixels;
    pixels.width = surface->w;
    pixels.height = surface->h;
    pixels.argb.assign(static_cast<std::size_t>(surface->w) * surface->h, 0);
    SDL_ConvertPixels(surface->w, surface->h, surface->format->format, surface->pixels,
                      surface->pitch, SDL_PIXELFORMAT_ARGB8888, pixels.argb.data(), surface->w * 4);
    return pixels;
}

}  // namespace jibester

JIBESTER_MODULE_ENTRY(window, jibester::make_window_front_end);
