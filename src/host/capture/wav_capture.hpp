#pragma once
// Writes every sample the speaker plays to a 48 kHz mono 16-bit WAV file.
//
// The file is put in place as soon as the run starts, and every batch of
// samples is written straight to it with the header updated after it, so a
// run that ends abruptly (killed, or its display gone) still leaves a valid
// file of everything played so far.

#include <cstdint>
#include <string>

#include "host/capture/capture.hpp"

namespace jibester {

class WavCapture {
public:
    static constexpr const char* kName = "speaker.wav";
    // The most sample bytes a WAV's 32-bit sizes hold for every reader.
    static constexpr std::uint64_t kMostDataBytes = 0x7FFFFFF0u;

    explicit WavCapture(CaptureFolder& folder);
    ~WavCapture() { close(); }
    WavCapture(const WavCapture&) = delete;
    WavCapture& operator=(const WavCapture&) = delete;

    void append(const std::int16_t* samples, std::size_t count);
    void close();

    // The first failure, told once on standard error; empty while all is well.
    const WriteError& error() const { return error_; }

private:
    bool write_header();
    void stop(const std::string& reason);
    void fail(const WriteError& error);

    std::string path_;
    int fd_ = -1;
    std::uint64_t data_bytes_ = 0;
    WriteError error_;
};

}  // namespace jibester
