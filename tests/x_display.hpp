#pragma once
// An X server of the test's own (Xvfb) and a client on it that finds the
// program's window, reads its pixels, types into it and closes it, as a
// person at a desktop would.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace jibester::testing {

// Holds a lock that the tests' X servers share while one starts or stops.
class TakingTurns {
public:
    TakingTurns()
        : fd_(::open("/tmp/jibester-tests-xvfb.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~TakingTurns() {
        if (fd_ >= 0) ::close(fd_);
    }
    TakingTurns(const TakingTurns&) = delete;
    TakingTurns& operator=(const TakingTurns&) = delete;

private:
    int fd_;
};

class XServer {
public:
    // Starts Xvfb on a free display with a screen of `size` (WIDTHxHEIGHTxDEPTH);
    // running() is false when it cannot.
    explicit XServer(const std::string& size = "1024x768x24") {
        // A server that is shutting down may remove the socket of a new one
        // that took its display number, so starts and stops take turns.
        const TakingTurns turn;
        int number[2];
        if (::pipe2(number, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(number[1], 3);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", size.c_str(), "-nolisten",
                     "tcp", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(number[1]);
        // Xvfb writes its display's number once it takes connections.
        std::string text;
        pollfd fd{number[0], POLLIN, 0};
        char buffer[16];
        while (text.find('\n') == std::string::npos && ::poll(&fd, 1, 10000) > 0) {
            const ssize_t got = ::read(number[0], buffer, sizeof buffer);
            if (got <= 0) break;
            text.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(number[0]);
        if (text.empty()) return;
        name_ = ":" + text.substr(0, text.find('\n'));
        display_ = XOpenDisplay(name_.c_str());
    }
    ~XServer() { stop(); }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // Takes the server away, as when a display is lost.
    void stop() {
        const TakingTurns turn;
        if (display_) XCloseDisplay(display_);
        display_ = nullptr;
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

    bool running() const { return display_ != nullptr; }
    const std::string& name() const { return name_; }  // for DISPLAY
    pid_t pid() const { return pid_; }                 // to stop and continue it

    // The top-level window whose title begins with `title`, once it is mapped.
    Window find_window(const std::string& title, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        do {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count);
            Window found = 0;
            for (unsigned i = 0; i < count && !found; ++i) {
                char* name = nullptr;
                XWindowAttributes attributes{};
                if (XFetchName(display_, children[i], &name) && name &&
                    std::string(name).rfind(title, 0) == 0 &&
                    XGetWindowAttributes(display_, children[i], &attributes) &&
                    attributes.map_state == IsViewable) {
                    found = children[i];
                }
                if (name) XFree(name);
            }
            if (children) XFree(children);
            if (found) return found;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < deadline);
        return 0;
    }

    // The window's inside, without any frame.
    std::pair<int, int> size(Window window) {
        XWindowAttributes attributes{};
        XGetWindowAttributes(display_, window, &attributes);
        return {attributes.width, attributes.height};
    }

    // How many of the window's pixels have the colour 0xRRGGBB.
    long count_pixels(Window window, unsigned long rgb) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display_, window, &attributes)) return 0;
        XImage* image = XGetImage(display_, window, 0, 0, static_cast<unsigned>(attributes.width),
                                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
        if (!image) return 0;
        long count = 0;
        for (int y = 0; y < attributes.height; ++y) {
            for (int x = 0; x < attributes.width; ++x) count += XGetPixel(image, x, y) == rgb;
        }
        XDestroyImage(image);
        return count;
    }

    // How many pixels of the window's area from (x, y), `width` by `height`,
    // are not black.
    long count_lit_pixels(Window window, int x, int y, int width, int height) {
        XImage* image = XGetImage(display_, window, x, y, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
        if (!image) return 0;
        long count = 0;
        for (int row = 0; row < height; ++row) {
            for (int column = 0; column < width; ++column) {
                count += (XGetPixel(image, column, row) & 0xFFFFFF) != 0;
            }
        }
        XDestroyImage(image);
        return count;
    }

    // Paints the whole window 0xRRGGBB, as another client could.
    void fill(Window window, unsigned long rgb) {
        const auto [width, height] = size(window);
        GC gc = XCreateGC(display_, window, 0, nullptr);
        XSetForeground(display_, gc, rgb);
        XFillRectangle(display_, window, gc, 0, 0, static_cast<unsigned>(width),
                       static_cast<unsigned>(height));
        XFreeGC(display_, gc);
        XSync(display_, False);
    }

    // The window's pixels as 0xFFRRGGBB rows.
    std::vector<std::uint32_t> pixels(Window window) {
        const auto [width, height] = size(window);
        std::vector<std::uint32_t> argb;
        XImage* image = XGetImage(display_, window, 0, 0, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
        if (!image) return argb;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                argb.push_back(0xFF000000u | static_cast<std::uint32_t>(XGetPixel(image, x, y)));
            }
        }
        XDestroyImage(image);
        return argb;
    }

    // Waits until `done` holds, checking every 50 ms.
    static bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    // Key presses and releases for each character: lower-case letters,
    // digits, blanks and '\r' for Enter.
    void type(Window window, const std::string& text) {
        XSetInputFocus(display_, window, RevertToParent, CurrentTime);
        for (char c : text) {
            const std::string name = c == '\r' ? "Return" : c == ' ' ? "space" : std::string(1, c);
            const KeySym keysym = XStringToKeysym(name.c_str());
            XKeyEvent key{};
            key.display = display_;
            key.window = window;
            key.root = DefaultRootWindow(display_);
            key.same_screen = True;
            key.keycode = XKeysymToKeycode(display_, keysym);
            for (int type : {KeyPress, KeyRelease}) {
                key.type = type;
                key.time = ++time_;  // no two alike, or a press would pass for a repeat
                XSendEvent(display_, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask,
                           reinterpret_cast<XEvent*>(&key));
            }
            XFlush(display_);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Resizes the window, as a person dragging its border would.
    void resize(Window window, int width, int height) {
        XResizeWindow(display_, window, static_cast<unsigned>(width),
                      static_cast<unsigned>(height));
        XFlush(display_);
    }

    // What a window manager sends when the window's close button is pressed.
    void close(Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] =
            static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, window, False, NoEventMask, &event);
        XFlush(display_);
    }

private:
    pid_t pid_ = -1;
    std::string name_;
    Display* display_ = nullptr;
    Time time_ = 1000;
};

// The program's windows go to `server` alone, drawn by SDL's software renderer.
inline void show_windows_on(const XServer& server) {
    ::setenv("DISPLAY", server.name().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("SDL_VIDEODRIVER");
    ::setenv("SDL_RENDER_DRIVER", "software", 1);
}

// Presses and lets go of `key` with Ctrl held, as events sent to `window`
// through `display`.
inline void send_ctrl_key(Display* display, Window window, KeySym key) {
    const auto send = [&](KeySym sym, bool press, unsigned state) {
        XKeyEvent event{};
        event.type = press ? KeyPress : KeyRelease;
        event.display = display;
        event.window = window;
        event.root = DefaultRootWindow(display);
        event.time = CurrentTime;
        event.same_screen = True;
        event.state = state;
        event.keycode = XKeysymToKeycode(display, sym);
        XSendEvent(display, window, True, KeyPressMask | KeyReleaseMask,
                   reinterpret_cast<XEvent*>(&event));
    };
    send(XK_Control_L, true, 0);
    send(key, true, ControlMask);
    send(key, false, ControlMask);
    send(XK_Control_L, false, ControlMask);
    XFlush(display);
}

}  // namespace jibester::testing
