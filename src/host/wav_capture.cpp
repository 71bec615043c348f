/*
 * Streams samples into a WAV file whose length is known only at the end. The constructor writes a
 * header for zero samples to hold the first 44 bytes, append adds and counts samples behind it,
 * and close rewrites the header with the count. A null file_ makes append and close do nothing.
 */
#include "host/wav_capture.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "host/write_failures.hpp"

namespace jibester {

namespace {

void put16(std::uint8_t*& p, std::uint32_t v) {
    *p++ = static_cast<std::uint8_t>(v);
    *p++ = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t*& p, std::uint32_t v) {
    put16(p, v & 0xFFFF);
    put16(p, v >> 16);
}

constexpr std::uint32_t kRate = 48000;

}  // namespace

WavCapture::WavCapture(const std::filesystem::path& path) : name_(path.string()) {
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) {
        report_write_failure(name_, std::strerror(errno));
        return;
    }
    write_header(0);
}

void WavCapture::write_header(std::uint32_t samples) {
    std::array<std::uint8_t, 44> header{};
    std::uint8_t* p = header.data();
    for (char c : std::string_view("RIFF")) *p++ = static_cast<std::uint8_t>(c);
    // The size leaves out its own 8 bytes: 44 - 8 = 36, so 480 samples give 996.
    put32(p, 36 + samples * 2);
    for (char c : std::string_view("WAVEfmt ")) *p++ = static_cast<std::uint8_t>(c);
    put32(p, 16);
    put16(p, 1);  // PCM
    put16(p, 1);  // mono
    put32(p, kRate);
    put32(p, kRate * 2);
    put16(p, 2);
    put16(p, 16);
    for (char c : std::string_view("data")) *p++ = static_cast<std::uint8_t>(c);
    put32(p, samples * 2);
    std::fseek(file_, 0, SEEK_SET);
    if (std::fwrite(header.data(), 1, header.size(), file_) != header.size()) report_failure();
    // Back behind the data, so that append never overwrites the header.
    std::fseek(file_, 0, SEEK_END);
}

void WavCapture::append(const std::int16_t* samples, std::size_t count) {
    if (!file_) return;
    // The file holds little-endian samples, as this machine does; stdio's
    // buffer keeps the writes few.
    if (std::fwrite(samples, sizeof(std::int16_t), count, file_) != count) report_failure();
    written_ += count;
}

void WavCapture::close() {
    if (!file_) return;
    // The cap keeps the doubled byte count within the header's 32-bit fields.
    write_header(static_cast<std::uint32_t>(std::min<std::uint64_t>(written_, 0x7FFFFFF0u / 2)));
    if (std::fclose(file_) != 0) report_failure();
    // Makes the destructor's close harmless after an explicit one.
    file_ = nullptr;
}

void WavCapture::report_failure() {
    // With errno 0 the reason would read as success.
    report_write_failure(name_, std::strerror(errno != 0 ? errno : EIO));
}

}  // namespace jibester
