#include <png.h>

#include <cstring>

#include "host/capture/capture.hpp"
#include "host/modules.hpp"

namespace jibester {

std::optional<std::string> encode_png(int width, int height, const std::vector<std::uint32_t>& argb,
                                      std::string& error) {
    if (width <= 0 || height <= 0 ||
        argb.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
        error = "picture has no pixels or too few for its size";
        return std::nullopt;
    }
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0, o = 0; o < rgb.size(); ++i) {
        rgb[o++] = static_cast<std::uint8_t>(argb[i] >> 16);
        rgb[o++] = static_cast<std::uint8_t>(argb[i] >> 8);
        rgb[o++] = static_cast<std::uint8_t>(argb[i]);
    }

    // The simplified interface reports errors in the image record instead of
    // by longjmp.
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
    std::string png(size, '\0');
    const bool ok = png_image_write_to_memory(&image, png.data(), &size, 0, rgb.data(), width * 3,
                                              nullptr) != 0;
    const std::string message = image.message;
    png_image_free(&image);
    if (!ok) {
        error = message.empty() ? "cannot make a PNG" : message;
        return std::nullopt;
    }
    png.resize(size);
    return png;
}

}  // namespace jibester

JIBESTER_MODULE_ENTRY(png, jibester::encode_png);
