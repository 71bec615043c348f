#pragma once
// Writes every sample the speaker plays to a 48 kHz mono 16-bit WAV file.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace jibester {

class WavCapture {
public:
    explicit WavCapture(const std::filesystem::path& path);
    ~WavCapture() { close(); }
    WavCapture(const WavCapture&) = delete;
    WavCapture& operator=(const WavCapture&) = delete;

    void append(const std::int16_t* samples, std::size_t count);
    // Writes what is left and completes the header.
    void close();

private:
    void write_header(std::uint32_t samples);
    // A write failed: said once, with the system's reason (write_failures.hpp).
    void report_failure();

    std::string name_;
    std::FILE* file_ = nullptr;
    std::uint64_t written_ = 0;
};

}  // namespace jibester
