/*
 * Turns the newest picture handed in into window pixels on a worker thread. show() puts a job in a
 * single slot under the lock, work() takes it out and draws it unlocked, and wait_shown() compares
 * the number of the last job finished with that of the last one given. The X connection, its image
 * and the kept blink pixels belong to the worker once it has started, so they need no lock.
 * present() either redraws the whole image or copies one blink phase back into it, then sends the
 * changed rectangle to the server.
 */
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
    // The blinking part of the frames made at this size, for each blink phase.
    struct Kept {
        Key key;
        SDL_Rect area;
        std::vector<std::uint32_t> pixels;
    };
    // The areas are in window pixels, so fit_image() empties this whenever the size changes.
    std::vector<Kept> kept;

    // Also cleans up when open() gives up halfway, hence the tests for null. The display closes
    // last, because freeing the graphics context still needs it.
    ~Connection() {
        if (image) XDestroyImage(image);  // frees its pixels too
        if (gc) XFreeGC(display, gc);
        if (display) XCloseDisplay(display);
    }
    // Makes the image match the window's size and keeps the old one when it already does. After a
    // failure `image` is null, so the next call tries again.
    bool fit_image(int width, int height) {
        if (image && image->width == width && image->height == height) return true;
        kept.clear();
        if (image) XDestroyImage(image);
        image = nullptr;
        // The pixels must come from malloc's family, since XDestroyImage releases them with free.
        // Zeroed, a new image starts black.
        auto* pixels = static_cast<char*>(
            std::calloc(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 4));
        if (!pixels) return false;
        image = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0, pixels,
                             static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
        // Without an image nobody has taken over the pixels.
        if (!image) std::free(pixels);
        return image != nullptr;
    }
};

std::unique_ptr<XPresenter> XPresenter::open(SDL_Window* window) {
    SDL_SysWMinfo info;
    // SDL reads this version to tell which layout of the structure the caller was built with, so
    // it has to be set before the call.
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
    auto x = std::make_unique<Connection>();
    // A second connection to the same server. Window ids hold across the server's connections, so
    // the worker can draw into SDL's window without sharing SDL's connection.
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
    // The constructor is private, which make_unique cannot reach.
    return std::unique_ptr<XPresenter>(new XPresenter(std::move(x)));
}

// The thread starts here and uses the lock, the condition and the job slot at once, so `worker_`
// has to stay the last member declared.
XPresenter::XPresenter(std::unique_ptr<Connection> connection)
    : x_(std::move(connection)), worker_([this] { work(); }) {}

// Lets a job in progress finish, but drops one still waiting. The join comes before the members
// go, so the connection outlives its last use.
XPresenter::~XPresenter() {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

void XPresenter::show(Picture picture, Key key, int window_width, int window_height,
                      SDL_Rect blinking, bool blink_only) {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        // A picture dropped unshown leaves the whole frame to the next one.
        if (waiting_ && !waiting_->blink_only) blink_only = false;
        // Overwriting the slot is what drops an older picture. Its number is skipped: if jobs 4
        // and 5 arrive while 3 is being drawn, `shown_` goes from 3 to 5.
        waiting_ = Job{std::move(picture), key,        window_width, window_height,
                       blinking,           blink_only, ++given_};
    }
    // The worker and wait_shown() wait on the same condition, so waking just one thread could pick
    // the wrong one.
    changed_.notify_all();
}

void XPresenter::wait_shown() {
    std::unique_lock<std::mutex> hold(lock_);
    // With nothing given yet both numbers are 0 and this returns at once.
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
        // Drawing happens without the lock, so show() never has to wait for a frame.
        hold.unlock();
        present(job);
        hold.lock();
        // Counted even if present() returned early, or wait_shown() would wait for a job that is
        // over.
        shown_ = job.number;
        changed_.notify_all();
    }
}

void XPresenter::present(const Job& job) {
    if (job.width <= 0 || job.height <= 0 || !x_->fit_image(job.width, job.height)) return;
    auto* pixels = reinterpret_cast<std::uint32_t*>(x_->image->data);
    const SDL_Rect area = window_area(job, job.blinking);
    // Rows of `area` between the frame and `kept`, one way or the other.
    const auto copy_area = [&](std::uint32_t* kept, bool into_frame) {
        for (int y = 0; y < area.h; ++y) {
            std::uint32_t* row = pixels + static_cast<std::size_t>(area.y + y) * job.width + area.x;
            std::uint32_t* saved = kept + static_cast<std::size_t>(y) * area.w;
            std::memcpy(into_frame ? row : saved, into_frame ? saved : row, area.w * 4u);
        }
    };
    auto kept = std::find_if(x_->kept.begin(), x_->kept.end(),
                             [&](const Connection::Kept& k) { return k.key == job.key; });
    SDL_Rect put{0, 0, job.width, job.height};
    if (job.blink_only && kept != x_->kept.end() && SDL_RectEquals(&kept->area, &area)) {
        // The rest of the image may be out of date, but only `area` is sent.
        copy_area(kept->pixels.data(), true);
        put = area;
    } else {
        draw(job.picture, pixels, job.width, job.height);
        if (!SDL_RectEmpty(&area)) {
            // What older screens kept is no use any more.
            std::erase_if(x_->kept, [&](const Connection::Kept& k) {
                return k.key.generation != job.key.generation || k.key == job.key;
            });
            // At most four entries remain, one for each pair of `text_on` and `cursor_on` in the
            // current generation.
            x_->kept.push_back(
                {job.key, area,
                 std::vector<std::uint32_t>(static_cast<std::size_t>(area.w) * area.h)});
            copy_area(x_->kept.back().pixels.data(), false);
        }
        // The first time a phase is seen it is drawn in full, yet the window already shows
        // everything outside the area.
        if (job.blink_only && !SDL_RectEmpty(&area)) put = area;
    }
    XPutImage(x_->display, x_->window, x_->gc, x_->image, put.x, put.y, put.x, put.y,
              static_cast<unsigned>(put.w), static_cast<unsigned>(put.h));
    // Waits until the server has handled the frame, so that `shown_` means more than a request in
    // a buffer.
    XSync(x_->display, False);
}

SDL_Rect XPresenter::window_area(const Job& job, const SDL_Rect& part) {
    if (SDL_RectEmpty(&part) || job.picture.indexed.width <= 0 || job.picture.indexed.height <= 0)
        return {};
    const PictureRect rect = picture_rect(job.width, job.height);
    const auto out_x = [&](long x) {
        return rect.x + static_cast<int>(x * rect.width / job.picture.indexed.width);
    };
    const auto out_y = [&](long y) {
        return rect.y + static_cast<int>(y * rect.height / job.picture.indexed.height);
    };
    // The margins cover rounding and the neighbours that the linear scale blends in. For a
    // 640-wide picture in a rectangle at x 0, 1440 wide, a part at x 8 and 8 wide maps to 18 and
    // 36, which gives 16 up to 39.
    const int left = std::max(0, out_x(part.x) - 2);
    const int top = std::max(0, out_y(part.y) - 2);
    const int right = std::min(job.width, out_x(part.x + part.w) + 3);
    const int bottom = std::min(job.height, out_y(part.y + part.h) + 3);
    if (right <= left || bottom <= top) return {};
    return {left, top, right - left, bottom - top};
}

void XPresenter::draw(const Picture& picture, std::uint32_t* pixels, int width, int height) {
    const IndexedPicture& indexed = picture.indexed;
    if (indexed.width <= 0 || indexed.height <= 0) return;
    const PictureRect rect = picture_rect(width, height);
    const SDL_Rect to{rect.x, rect.y, rect.width, rect.height};
    const Prescale prescale = prescale_for(indexed.width, indexed.height, rect);
    const int wide = indexed.width * prescale.x, high = indexed.height * prescale.y;
    // The border is cleared only where there is one; otherwise the picture overwrites every pixel.
    if (rect.width < width || rect.height < height) {
        std::fill_n(pixels, static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    }
    if (wide == rect.width && high == rect.height) {  // whole multiples: sharp alone
        enlarge_into(indexed, picture.colours, prescale,
                     pixels + static_cast<std::size_t>(rect.y) * width + rect.x,
                     static_cast<std::size_t>(width));
        return;
    }
    std::vector<std::uint32_t> enlarged(static_cast<std::size_t>(wide) *
                                        static_cast<std::size_t>(high));
    enlarge_into(indexed, picture.colours, prescale, enlarged.data(),
                 static_cast<std::size_t>(wide));
    // Both surfaces borrow their pixels, so the stretch writes straight into the image and freeing
    // the surfaces leaves the pixels alone.
    auto* between = SDL_CreateRGBSurfaceWithFormatFrom(enlarged.data(), wide, high, 32, wide * 4,
                                                       SDL_PIXELFORMAT_ARGB8888);
    auto* frame = SDL_CreateRGBSurfaceWithFormatFrom(pixels, width, height, 32, width * 4,
                                                     SDL_PIXELFORMAT_ARGB8888);
    if (between && frame) SDL_SoftStretchLinear(between, nullptr, frame, &to);
    if (between) SDL_FreeSurface(between);
    if (frame) SDL_FreeSurface(frame);
}

}  // namespace jibester
