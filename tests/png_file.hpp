/*
 * Two independent readers give a test the contents of a PNG: one has libpng decode the pixels, the
 * other walks the file's chunks itself to find a text entry. Both return nothing on failure
 * instead of throwing or reporting why, so callers check the result before using it.
 */
#pragma once
// Reads a PNG file back as 8-bit RGB, for checking captures.

#include <png.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace jibester::testing {

struct Png {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    std::uint32_t at(int x, int y) const {
        // Rows follow each other without padding, three bytes a pixel: at width 640, pixel (2, 1)
        // starts at (640 + 2) * 3 = 1926. Coordinates are not checked and must lie inside the
        // picture.
        const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
        // Packed as 0xAARRGGBB with full alpha, so pure red reads 0xFFFF0000.
        return 0xFF000000u | p[0] << 16 | p[1] << 8 | p[2];
    }
};

inline std::optional<Png> read_png(const std::filesystem::path& file) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) return std::nullopt;
    // The format must be set before the size is computed from it.
    image.format = PNG_FORMAT_RGB;
    Png png{static_cast<int>(image.width), static_cast<int>(image.height), {}};
    png.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, png.rgb.data(), 0, nullptr)) return std::nullopt;
    return png;
}

// The text a PNG file holds under `keyword` (its first tEXt chunk of that
// keyword), read chunk by chunk; nothing when it holds none.
inline std::optional<std::string> read_png_text(const std::filesystem::path& file,
                                                const std::string& keyword) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto number = [&](std::size_t at) {
        std::uint32_t n = 0;
        // PNG numbers are big-endian: 00 00 01 02 gives 258. The cast keeps bytes above 0x7F from
        // being sign-extended.
        for (std::size_t i = 0; i < 4; ++i) n = n << 8 | static_cast<std::uint8_t>(bytes[at + i]);
        return n;
    };
    // The walk starts past the 8-byte signature. A chunk is length, type, data and checksum, 12
    // bytes besides the data, so a 13-byte first chunk puts the next at 33.
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        const std::size_t length = number(at);
        if (at + 12 + length > bytes.size()) break;
        const std::string data = bytes.substr(at + 8, length);
        // Including the terminating zero makes the keyword match whole, not as the start of a
        // longer one.
        if (bytes.compare(at + 4, 4, "tEXt") == 0 && data.rfind(keyword + '\0', 0) == 0)
            return data.substr(keyword.size() + 1);
        at += 12 + length;
    }
    return std::nullopt;
}

}  // namespace jibester::testing
