#pragma once
// Saving screens as files: a PNG picture of every screen and, in text mode, the
// characters as UTF-8 text, numbered screen-001, screen-002, ... in one folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "machine/video.hpp"

namespace jibester {

// Writes an 8-bit RGB PNG of `argb` (0xFFRRGGBB, row-major). On failure,
// returns false and, when `error` is given, says why there.
bool write_png(const std::filesystem::path& file, int width, int height,
               const std::vector<std::uint32_t>& argb, std::string* error);

// The text screen's rows, each character in UTF-8, trailing blanks removed and
// every row ended by a newline.
std::string screen_text(const Video& video);

class ScreenCapture {
public:
    explicit ScreenCapture(std::filesystem::path dir);

    // Creates `dir` when it is missing and tries a file in it; says what is
    // wrong when screens could not be saved there.
    static std::optional<std::string> check_writable(const std::filesystem::path& dir);

    // Saves the screen as it shows now, with blinking characters visible. A
    // failure is told once on standard error (write_failures.hpp) and never
    // stops the program, which then ends with status 1.
    void save(const Video& video);

private:
    void report(const std::filesystem::path& file, const std::string& reason);

    std::filesystem::path dir_;
    int next_number_ = 1;
    bool reported_ = false;
};

}  // namespace jibester
