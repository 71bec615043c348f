/*
 * Turns packed 32-bit pixels into a complete PNG held in memory. The public function checks the
 * size, unpacks the pixels to RGB bytes, wraps the texts for libpng and hands all of it to the
 * writer. One output struct, owned by that function, serves as libpng's write target and as its
 * error target, so bytes and failure message both outlive the jump that ends a failed write.
 */
#include <png.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "host/capture/capture.hpp"
#include "host/modules.hpp"

namespace jibester {

namespace {

// Where libpng puts the file, and what went wrong when it gives up.
struct PngOutput {
    std::string bytes;
    char failure[200] = {};
};

// An exception must not unwind through libpng's C frames, so it becomes a libpng error. The flag
// lets the handler finish first, since png_error jumps away and never returns.
void append_bytes(png_structp png, png_bytep data, png_size_t length) {
    auto* output = static_cast<PngOutput*>(png_get_io_ptr(png));
    bool out_of_memory = false;
    try {
        output->bytes.append(reinterpret_cast<const char*>(data), length);
    } catch (const std::bad_alloc&) {
        out_of_memory = true;
    }
    if (out_of_memory) png_error(png, "out of memory");
}

// A null flush function would make libpng use its stdio default, which takes the output pointer
// for a FILE.
void flush_nothing(png_structp) {}

// libpng requires that its error handler never return. The message is copied, cut to 199
// characters, before the jump.
[[noreturn]] void give_up(png_structp png, png_const_charp message) {
    auto* output = static_cast<PngOutput*>(png_get_error_ptr(png));
    std::snprintf(output->failure, sizeof output->failure, "%s", message);
    png_longjmp(png, 1);
}

void ignore_warning(png_structp, png_const_charp) {}

// The picture through libpng, into `output`; false with the reason in
// output.failure. libpng gives up by jumping back to setjmp, so this holds
// nothing with a destructor.
bool write_png(int width, int height, const std::uint8_t* rgb, png_text* texts, int text_count,
               PngOutput& output) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &output, give_up, ignore_warning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // `info` is set before setjmp and unchanged after it, so its value still holds when a later
    // error lands here.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &output, append_bytes, flush_nothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (text_count > 0) png_set_text(png, info, texts, text_count);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, rgb + static_cast<std::size_t>(y) * width * 3);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::optional<std::string> encode_png(int width, int height, const std::vector<std::uint32_t>& argb,
                                      const std::vector<PngText>& texts, std::string& error) {
    // Signs are tested first: a negative size cast to size_t would become huge.
    if (width <= 0 || height <= 0 ||
        argb.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
        error = "picture has no pixels or too few for its size";
        return std::nullopt;
    }
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    // Alpha is dropped: 0xFF336699 becomes the bytes 33, 66, 99.
    for (std::size_t i = 0, o = 0; o < rgb.size(); ++i) {
        rgb[o++] = static_cast<std::uint8_t>(argb[i] >> 16);
        rgb[o++] = static_cast<std::uint8_t>(argb[i] >> 8);
        rgb[o++] = static_cast<std::uint8_t>(argb[i]);
    }
    std::vector<png_text> chunks(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        chunks[i].compression = PNG_TEXT_COMPRESSION_NONE;
        // png_text wants non-const pointers. They borrow from `texts`, which outlives the write.
        chunks[i].key = const_cast<char*>(texts[i].keyword.c_str());
        chunks[i].text = const_cast<char*>(texts[i].text.c_str());
    }
    PngOutput output;
    if (!write_png(width, height, rgb.data(), chunks.data(), static_cast<int>(chunks.size()),
                   output)) {
        // Without a message from give_up, as when a struct could not be created, the general words
        // stand in.
        error = output.failure[0] ? output.failure : "cannot make a PNG";
        return std::nullopt;
    }
    return std::move(output.bytes);
}

}  // namespace jibester

JIBESTER_MODULE_ENTRY(png, jibester::encode_png);
