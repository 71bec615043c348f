#pragma once
// Writes every sample the speaker plays to a 48 kHz mono 16-bit WAV file. The
// clock's thread hands samples over; a writer thread of its own does the
// file work, so that the audio device is never kept waiting.

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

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
    void run();

    std::FILE* file_ = nullptr;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<std::int16_t> pending_;
    bool closing_ = false;
    std::uint64_t written_ = 0;
    std::thread writer_;
};

}  // namespace jibester
