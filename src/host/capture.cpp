/*
 * Saves the screen a Video holds as numbered files in one folder, all on the calling thread.
 * save() renders the picture and hands its pixels to write_png(); unless the screen is in graphics
 * mode, it also writes the result of screen_text() under the same number. check_writable() is a
 * separate trial that a caller can make first to learn whether the folder takes files. Failures in
 * save() end in report(), which passes on the first and drops the rest.
 */
#include "host/capture.hpp"

#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <system_error>

#include "host/cp437.hpp"
#include "host/render.hpp"
#include "host/write_failures.hpp"

namespace jibester {

bool write_png(const std::filesystem::path& file, int width, int height,
               const std::vector<std::uint32_t>& argb, std::string* error) {
    auto fail = [error](std::string message) {
        if (error) *error = std::move(message);
        return false;
    };
    // Both sides are positive before they are cast, so neither can wrap to a huge size_t. Pixels
    // beyond width times height are allowed and ignored.
    if (width <= 0 || height <= 0 ||
        argb.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        return fail("picture has no pixels or too few for its size");

    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    // The loop is bounded by the output: o moves three bytes a pixel, so a 2 x 1 picture fills 6
    // bytes from argb[0] and argb[1].
    for (std::size_t i = 0, o = 0; o < rgb.size(); ++i) {
        // The cast keeps the low eight bits: 0xFF12AB34 >> 16 is 0xFF12, which leaves red 0x12.
        // Alpha is dropped.
        rgb[o++] = static_cast<std::uint8_t>(argb[i] >> 16);
        rgb[o++] = static_cast<std::uint8_t>(argb[i] >> 8);
        rgb[o++] = static_cast<std::uint8_t>(argb[i]);
    }

    // The simplified interface reports errors in the image record instead of
    // by longjmp, and removes a half-written file itself.
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    const bool ok =
        png_image_write_to_file(&image, file.c_str(), 0, rgb.data(), width * 3, nullptr) != 0;
    std::string message = image.message;
    png_image_free(&image);
    if (!ok) return fail(file.string() + ": " + (message.empty() ? "cannot write PNG" : message));
    return true;
}

std::string screen_text(const Video& video) {
    std::string text;
    const std::uint8_t* cells = video.text_buffer();
    for (int row = 0; row < video.rows(); ++row) {
        std::string line;
        for (int column = 0; column < video.columns(); ++column) {
            // A cell takes two bytes, the character first: with 80 columns, row 1, column 2 is at
            // offset 164.
            const int offset = (row * video.columns() + column) * 2;
            if (offset >= Video::kTextBufferBytes) break;
            append_utf8(line, cp437_to_unicode(cells[offset]));
        }
        // U+0020 is one byte in UTF-8, so trimming bytes trims blanks only.
        line.erase(line.find_last_not_of(' ') + 1);
        // A row of blanks is empty by now: npos + 1 wraps to 0, so erase() took all of it.
        text += line;
        text += '\n';
    }
    return text;
}

ScreenCapture::ScreenCapture(std::filesystem::path dir) : dir_(std::move(dir)) {}

std::optional<std::string> ScreenCapture::check_writable(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return ec.message();
    if (!std::filesystem::is_directory(dir, ec)) return "not a folder";
    const auto probe = dir / (".jibester-probe-" + std::to_string(::getpid()));
    {
        std::ofstream out(probe, std::ios::binary | std::ios::trunc);
        if (!out) return std::strerror(errno);
        out << "probe";
        // Closing flushes the buffer, so a full disk can show here although the write before it
        // seemed to work.
        out.close();
        if (!out) {
            std::filesystem::remove(probe, ec);
            return "cannot write a file there";
        }
    }
    if (!std::filesystem::remove(probe, ec) || ec)
        return ec ? ec.message() : std::string("cannot remove a file there");
    return std::nullopt;
}

void ScreenCapture::save(const Video& video) {
    char stem[32];
    std::snprintf(stem, sizeof stem, "screen-%03d", next_number_++);

    const IndexedPicture picture = render_indexed(video, /*blink_visible=*/true);
    std::string error;
    const auto png_file = dir_ / (std::string(stem) + ".png");
    // Cleared so that an old errno is not taken for the reason. If it is still 0 after a failure,
    // write_png()'s own message is used.
    errno = 0;
    if (!write_png(png_file, picture.width, picture.height, to_argb(picture, video), &error))
        report(png_file, errno != 0 ? std::strerror(errno) : error);

    if (video.graphics()) return;
    const auto text_file = dir_ / (std::string(stem) + ".txt");
    errno = 0;
    std::ofstream out(text_file, std::ios::binary | std::ios::trunc);
    out << screen_text(video);
    out.close();
    // One check covers opening, writing and closing, as the stream keeps its failed state.
    if (!out) report(text_file, std::strerror(errno != 0 ? errno : EIO));
}

void ScreenCapture::report(const std::filesystem::path& file, const std::string& reason) {
    // The first screen that fails stands for the rest: they share the folder.
    if (reported_) return;
    reported_ = true;
    report_write_failure(file.string(), reason);
}

}  // namespace jibester
