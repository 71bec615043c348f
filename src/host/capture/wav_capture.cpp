#include "host/capture/wav_capture.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "host/write_failures.hpp"

namespace jibester {

namespace {

// The file holds little-endian samples, as this machine does.
static_assert(std::endian::native == std::endian::little);

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kHeaderBytes = 44;

void put16(std::uint8_t*& p, std::uint32_t v) {
    *p++ = static_cast<std::uint8_t>(v);
    *p++ = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t*& p, std::uint32_t v) {
    put16(p, v & 0xFFFF);
    put16(p, v >> 16);
}

std::array<std::uint8_t, kHeaderBytes> header_for(std::uint32_t data_bytes) {
    std::array<std::uint8_t, kHeaderBytes> header{};
    std::uint8_t* p = header.data();
    for (char c : std::string_view("RIFF")) *p++ = static_cast<std::uint8_t>(c);
    put32(p, 36 + data_bytes);
    for (char c : std::string_view("WAVEfmt ")) *p++ = static_cast<std::uint8_t>(c);
    put32(p, 16);
    put16(p, 1);  // PCM
    put16(p, 1);  // mono
    put32(p, kRate);
    put32(p, kRate * 2);
    put16(p, 2);
    put16(p, 16);
    for (char c : std::string_view("data")) *p++ = static_cast<std::uint8_t>(c);
    put32(p, data_bytes);
    return header;
}

bool write_all_at(int fd, const void* data, std::size_t size, std::uint64_t offset) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

}  // namespace

WavCapture::WavCapture(CaptureFolder& folder, std::uint64_t most_data_bytes)
    : folder_(folder), most_data_bytes_(most_data_bytes & ~std::uint64_t{1}) {
    open_file();
}

std::string WavCapture::file_name(int number) {
    if (number == 1) return kName;
    char name[32];
    std::snprintf(name, sizeof name, "speaker-%03d.wav", number);
    return name;
}

bool WavCapture::open_file() {
    // In place at once, before any sample: a link under the name is replaced
    // by the rename, and an abrupt end leaves this file, not a temporary one.
    const std::string name = file_name(number_);
    path_ = (folder_.path() / name).string();
    data_bytes_ = 0;
    const auto header = header_for(0);
    WriteError error;
    fd_ = folder_.place_new_file(
        name, std::string_view(reinterpret_cast<const char*>(header.data()), header.size()), error);
    if (fd_ < 0) fail(error);
    return fd_ >= 0;
}

bool WavCapture::write_header() {
    const auto header = header_for(static_cast<std::uint32_t>(data_bytes_));
    return write_all_at(fd_, header.data(), header.size(), 0);
}

void WavCapture::append(const std::int16_t* samples, std::size_t count) {
    append_bytes(samples, count * sizeof(std::int16_t));
}

void WavCapture::append_silence(std::uint64_t count) {
    append_bytes(nullptr, count * sizeof(std::int16_t));
}

void WavCapture::append_bytes(const std::int16_t* samples, std::uint64_t bytes) {
    while (fd_ >= 0 && bytes > 0) {
        if (data_bytes_ == most_data_bytes_) {
            // Full: the sound goes on in the next file.
            ::close(fd_);
            fd_ = -1;
            ++number_;
            if (!open_file()) return;
        }
        const std::uint64_t piece = std::min(bytes, most_data_bytes_ - data_bytes_);
        const std::uint64_t end = kHeaderBytes + data_bytes_ + piece;
        // The samples first, then the header that counts them: at every moment
        // the header counts only samples that are in the file. Silence is the
        // file grown at once, which reads as zeros.
        const bool written = samples ? write_all_at(fd_, samples, piece, kHeaderBytes + data_bytes_)
                                     : ::ftruncate(fd_, static_cast<off_t>(end)) == 0;
        if (!written) {
            const int error_number = errno;
            // Part of the batch may be in (a size limit, a full disk): cut it off,
            // so that the file ends where its header says.
            [[maybe_unused]] const int ignored =
                ::ftruncate(fd_, static_cast<off_t>(kHeaderBytes + data_bytes_));
            stop(std::strerror(error_number));
            return;
        }
        data_bytes_ += piece;
        if (!write_header()) {
            stop(std::strerror(errno));
            return;
        }
        if (samples) samples += piece / sizeof(std::int16_t);
        bytes -= piece;
    }
}

void WavCapture::close() {
    if (fd_ < 0) return;
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail({path_, std::strerror(errno)});
}

void WavCapture::stop(const std::string& reason) {
    // What is in the file stays valid; a gap in the sound would not be.
    ::close(fd_);
    fd_ = -1;
    fail({path_, reason});
}

void WavCapture::fail(const WriteError& error) {
    if (!error_.empty()) return;
    error_ = error;
    report_write_failure(error.file, error.reason);
}

}  // namespace jibester
