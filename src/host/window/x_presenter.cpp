#include "host/window/x_presenter.hpp"

#include <cstdlib>
#include <cstring>

#include "host/window/window.hpp"

// Last, for the macros they define.
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace jibester {

struct XPresenter::Connection {
    Display* display = nullptr;
    ::Window window = 0;
    Visual* visual = nullptr;
    int depth = 0;
    GC gc = nullptr;
    XImage* image = nullptr;  // the frame, at the window's size
    std::vector<std::uint32_t> enlarged;

    ~Connection() {
        if (image) XDestroyImage(image);  // frees its pixels too
        if (gc) XFreeGC(display, gc);
        if (display) XCloseDisplay(display);
    }
    bool fit_image(int width, int height) {
        if (image && image->width == width && image->height == height) return true;
        if (image) XDestroyImage(image);
        image = nullptr;
        auto* pixels = static_cast<char*>(
            std::calloc(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 4));
        if (!pixels) return false;
        image = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0, pixels,
                             static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
        if (!image) std::free(pixels);
        return image != nullptr;
    }
};

std::unique_ptr<XPresenter> XPresenter::open(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
    auto x = std::make_unique<Connection>();
    x->display = XOpenDisplay(DisplayString(info.info.x11.display));
    if (!x->display) return nullptr;
    x->window = info.info.x11.window;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(x->display, x->window, &attributes)) return nullptr;
    x->visual = attributes.visual;
    x->depth = attributes.depth;
    // Pixels are written as 0x00RRGGBB words.
    if (x->depth != 24 || x->visual->red_mask != 0xFF0000 || x->visual->green_mask != 0xFF00 ||
        x->visual->blue_mask != 0xFF || !x->fit_image(1, 1) || x->image->bits_per_pixel != 32) {
        return nullptr;
    }
    x->gc = XCreateGC(x->display, x->window, 0, nullptr);
    if (!x->gc) return nullptr;
    return std::unique_ptr<XPresenter>(new XPresenter(std::move(x)));
}

XPresenter::XPresenter(std::unique_ptr<Connection> connection)
    : x_(std::move(connection)), worker_([this] { work(); }) {}

XPresenter::~XPresenter() {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

void XPresenter::show(Picture picture, int window_width, int window_height) {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        waiting_ = Job{std::move(picture), window_width, window_height, ++given_};
    }
    changed_.notify_all();
}

void XPresenter::wait_shown() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return shown_ == given_ || stopping_; });
}

void XPresenter::work() {
    std::unique_lock<std::mutex> hold(lock_);
    while (true) {
        changed_.wait(hold, [this] { return waiting_ || stopping_; });
        if (stopping_) return;
        const Job job = std::move(*waiting_);
        waiting_.reset();
        hold.unlock();
        present(job);
        hold.lock();
        shown_ = job.number;
        changed_.notify_all();
    }
}

void XPresenter::present(const Job& job) {
    if (job.width <= 0 || job.height <= 0 || !x_->fit_image(job.width, job.height)) return;
    const Picture& picture = job.picture;
    auto* source = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<std::uint32_t*>(picture.argb.data()), picture.width, picture.height, 32,
        picture.width * 4, SDL_PIXELFORMAT_ARGB8888);
    auto* frame =
        SDL_CreateRGBSurfaceWithFormatFrom(x_->image->data, job.width, job.height, 32,
                                           x_->image->bytes_per_line, SDL_PIXELFORMAT_ARGB8888);
    if (source && frame) {
        const PictureRect rect = picture_rect(job.width, job.height);
        SDL_Rect to{rect.x, rect.y, rect.width, rect.height};
        if (rect.width < job.width || rect.height < job.height) SDL_FillRect(frame, nullptr, 0);
        const Prescale prescale = prescale_for(picture.width, picture.height, rect);
        const int wide = picture.width * prescale.x, high = picture.height * prescale.y;
        if (wide == rect.width && high == rect.height) {
            SDL_SoftStretch(source, nullptr, frame, &to);  // whole multiples: sharp alone
        } else {
            x_->enlarged.resize(static_cast<std::size_t>(wide) * static_cast<std::size_t>(high));
            auto* enlarged = SDL_CreateRGBSurfaceWithFormatFrom(x_->enlarged.data(), wide, high, 32,
                                                                wide * 4, SDL_PIXELFORMAT_ARGB8888);
            if (enlarged) {
                SDL_SoftStretch(source, nullptr, enlarged, nullptr);
                SDL_SoftStretchLinear(enlarged, nullptr, frame, &to);
                SDL_FreeSurface(enlarged);
            }
        }
    }
    if (source) SDL_FreeSurface(source);
    if (frame) SDL_FreeSurface(frame);
    XPutImage(x_->display, x_->window, x_->gc, x_->image, 0, 0, 0, 0,
              static_cast<unsigned>(job.width), static_cast<unsigned>(job.height));
    XSync(x_->display, False);
}

}  // namespace jibester
