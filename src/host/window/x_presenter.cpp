#include "host/window/x_presenter.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "host/background_thread.hpp"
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
    // Frames made at this size, for the blink's phases.
    struct Kept {
        Key key;
        std::vector<std::uint32_t> pixels;
    };
    std::vector<Kept> kept;

    ~Connection() {
        if (image) XDestroyImage(image);  // frees its pixels too
        if (gc) XFreeGC(display, gc);
        if (display) XCloseDisplay(display);
    }
    bool fit_image(int width, int height) {
        if (image && image->width == width && image->height == height) return true;
        kept.clear();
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

void XPresenter::show(Picture picture, Key key, int window_width, int window_height,
                      SDL_Rect changed) {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        // A picture dropped unshown leaves its changes to the next one.
        if (waiting_ && !SDL_RectEmpty(&changed)) {
            SDL_UnionRect(&changed, &waiting_->changed, &changed);
            if (SDL_RectEmpty(&waiting_->changed)) changed = {0, 0, 0, 0};
        }
        waiting_ = Job{std::move(picture), key, window_width, window_height, changed, ++given_};
    }
    changed_.notify_all();
}

void XPresenter::wait_shown() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return shown_ == given_ || stopping_; });
}

void XPresenter::work() {
    give_way_to_the_program();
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
    constexpr long kMostKeptPixels = 1920L * 1200;  // four frames of this are 37 MB
    if (job.width <= 0 || job.height <= 0 || !x_->fit_image(job.width, job.height)) return;
    auto* pixels = reinterpret_cast<std::uint32_t*>(x_->image->data);
    const auto size = static_cast<std::size_t>(job.width) * static_cast<std::size_t>(job.height);
    auto kept = std::find_if(x_->kept.begin(), x_->kept.end(),
                             [&](const Connection::Kept& k) { return k.key == job.key; });
    if (kept != x_->kept.end()) {
        std::memcpy(pixels, kept->pixels.data(), size * 4);
    } else {
        draw(job.picture, pixels, job.width, job.height);
        if (static_cast<long>(size) <= kMostKeptPixels) {
            // Frames of an older screen are no use any more.
            std::erase_if(x_->kept, [&](const Connection::Kept& k) {
                return k.key.generation != job.key.generation;
            });
            if (x_->kept.size() >= 4) x_->kept.erase(x_->kept.begin());
            x_->kept.push_back({job.key, {pixels, pixels + size}});
        }
    }
    // The window's pixels that `changed` reaches, a pixel wider each side for the linear scale.
    int left = 0, top = 0, right = job.width, bottom = job.height;
    if (!SDL_RectEmpty(&job.changed) && job.picture.width > 0 && job.picture.height > 0) {
        const PictureRect rect = picture_rect(job.width, job.height);
        const auto out_x = [&](long x) {
            return rect.x + static_cast<int>(x * rect.width / job.picture.width);
        };
        const auto out_y = [&](long y) {
            return rect.y + static_cast<int>(y * rect.height / job.picture.height);
        };
        left = std::max(0, out_x(job.changed.x) - 2);
        top = std::max(0, out_y(job.changed.y) - 2);
        right = std::min(job.width, out_x(job.changed.x + job.changed.w) + 3);
        bottom = std::min(job.height, out_y(job.changed.y + job.changed.h) + 3);
    }
    if (right <= left || bottom <= top) return;
    XPutImage(x_->display, x_->window, x_->gc, x_->image, left, top, left, top,
              static_cast<unsigned>(right - left), static_cast<unsigned>(bottom - top));
    XSync(x_->display, False);
}

void XPresenter::draw(const Picture& picture, std::uint32_t* pixels, int width, int height) {
    auto* source = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<std::uint32_t*>(picture.argb.data()), picture.width, picture.height, 32,
        picture.width * 4, SDL_PIXELFORMAT_ARGB8888);
    auto* frame = SDL_CreateRGBSurfaceWithFormatFrom(pixels, width, height, 32, width * 4,
                                                     SDL_PIXELFORMAT_ARGB8888);
    if (source && frame) {
        const PictureRect rect = picture_rect(width, height);
        SDL_Rect to{rect.x, rect.y, rect.width, rect.height};
        if (rect.width < width || rect.height < height) SDL_FillRect(frame, nullptr, 0);
        const Prescale prescale = prescale_for(picture.width, picture.height, rect);
        const int wide = picture.width * prescale.x, high = picture.height * prescale.y;
        if (wide == rect.width && high == rect.height) {
            SDL_SoftStretch(source, nullptr, frame, &to);  // whole multiples: sharp alone
        } else {
            std::vector<std::uint32_t> enlarged(static_cast<std::size_t>(wide) *
                                                static_cast<std::size_t>(high));
            auto* between = SDL_CreateRGBSurfaceWithFormatFrom(enlarged.data(), wide, high, 32,
                                                               wide * 4, SDL_PIXELFORMAT_ARGB8888);
            if (between) {
                SDL_SoftStretch(source, nullptr, between, nullptr);
                SDL_SoftStretchLinear(between, nullptr, frame, &to);
                SDL_FreeSurface(between);
            }
        }
    }
    if (source) SDL_FreeSurface(source);
    if (frame) SDL_FreeSurface(frame);
}

}  // namespace jibester
