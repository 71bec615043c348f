#pragma once
// Frames for an X11 window without a graphics processor, made and shown on a
// thread of their own: the program's thread hands over the screen's colour
// numbers at their own size and goes on, while this thread enlarges it (whole numbers
// with sharp pixels, then linear to the 4:3 rectangle, in a black border) and
// puts it in the window over an X connection of its own. At 3840x2160 that is
// tens of milliseconds, which the program's thread must never spend.

#include <SDL.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "host/render.hpp"

namespace jibester {

class XPresenter {
public:
    // The screen at its own size, with the colours its numbers show; they
    // are coloured straight into the enlargement, so no coloured copy is kept.
    struct Picture {
        IndexedPicture indexed;
        Colours colours{};
    };

    // A presenter for `window`, or nothing when it is no X11 window or its
    // pixels are not 32-bit RGB.
    static std::unique_ptr<XPresenter> open(SDL_Window* window);
    ~XPresenter();
    XPresenter(const XPresenter&) = delete;
    XPresenter& operator=(const XPresenter&) = delete;

    // What a picture shows: the screen's memory and the blink's phases.
    struct Key {
        std::uint64_t generation = 0;
        bool text_on = true, cursor_on = false;
        bool operator==(const Key&) const = default;
    };

    // Shows `picture` in a window of the given size, at once for the caller:
    // the thread takes the newest picture given and drops any it had not begun.
    // `blinking` is the part of the picture (in its pixels) that changes with
    // the blink: each phase keeps its pixels there once drawn, so that when
    // `blink_only` (nothing else changed) the phase costs a copy, and only
    // that part reaches the window.
    void show(Picture picture, Key key, int window_width, int window_height, SDL_Rect blinking,
              bool blink_only);
    // Returns once the newest picture given is in the window.
    void wait_shown();

private:
    struct Job {
        Picture picture;
        Key key;
        int width = 0, height = 0;
        SDL_Rect blinking;
        bool blink_only = false;
        std::uint64_t number = 0;
    };
    struct Connection;
    explicit XPresenter(std::unique_ptr<Connection> connection);
    void work();
    // Draws the job's frame, or copies its blink phase's kept pixels, and puts
    // it in the window.
    void present(const Job& job);
    // The window's pixels that the picture's `part` reaches, a pixel wider
    // each side for the linear scale.
    static SDL_Rect window_area(const Job& job, const SDL_Rect& part);
    // The frame of `picture` at the window's size, into `frame` (32-bit rows).
    static void draw(const Picture& picture, std::uint32_t* frame, int width, int height);

    std::unique_ptr<Connection> x_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::optional<Job> waiting_;
    std::uint64_t given_ = 0, shown_ = 0;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace jibester
