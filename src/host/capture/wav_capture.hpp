#pragma once
// Writes every sample the speaker plays to a 48 kHz mono 16-bit WAV file.
//
// The file is put in place as soon as the run starts, and every batch of
// samples is written straight to it with the header updated after it, so a
// run that ends abruptly (killed, or its display gone) still leaves a valid
// file of everything played so far. A file that its 32-bit sizes cannot count
// any further is followed by speaker-002.wav, speaker-003.wav and so on, each
// a whole WAV file of its own.

#include <cstdint>
#include <string>

#include "host/capture/capture.hpp"

namespace jibester {

class WavCapture {
public:
    static constexpr const char* kName = "speaker.wav";
    // The most sample bytes one file holds: its RIFF size, 36 more, must fit
    // in 32 bits.
    static constexpr std::uint64_t kMostDataBytes = 0xFFFFFFFFu - 36 - 1;

    // `most_data_bytes` (even) is for tests that fill files quickly.
    explicit WavCapture(CaptureFolder& folder, std::uint64_t most_data_bytes = kMostDataBytes);
    ~WavCapture() { close(); }
    WavCapture(const WavCapture&) = delete;
    WavCapture& operator=(const WavCapture&) = delete;

    void append(const std::int16_t* samples, std::size_t count);
    // `count` samples of silence, written in bulk.
    void append_silence(std::uint64_t count);
    void close();

    // The first failure, told once on standard error; empty while all is well.
    const WriteError& error() const { return error_; }
    // The name of file `number` (from 1).
    static std::string file_name(int number);

private:
    // Appends `bytes` of samples, or of silence when `samples` is null.
    void append_bytes(const std::int16_t* samples, std::uint64_t bytes);
    bool open_file();
    bool write_header();
    void stop(const std::string& reason);
    void fail(const WriteError& error);

    CaptureFolder& folder_;
    std::uint64_t most_data_bytes_;
    int number_ = 1;
    std::string path_;
    int fd_ = -1;
    std::uint64_t data_bytes_ = 0;
    WriteError error_;
};

}  // namespace jibester
