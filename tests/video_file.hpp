#pragma once
// Reads a video file back through libav: its streams' shape, every frame as
// RGB, and its sound as 16-bit samples.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace jibester::testing {

struct RgbFrame {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;  // 3 bytes a pixel, row-major
    std::uint32_t at(int x, int y) const {
        const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
        return 0xFF000000u | p[0] << 16 | p[1] << 8 | p[2];
    }
};

// One stream of a file, decoded packet by packet.
class StreamReader {
public:
    StreamReader(const std::filesystem::path& file, AVMediaType type) {
        if (avformat_open_input(&format_, file.c_str(), nullptr, nullptr) < 0) return;
        if (avformat_find_stream_info(format_, nullptr) < 0) return;
        const AVCodec* codec = nullptr;
        index_ = av_find_best_stream(format_, type, -1, -1, &codec, 0);
        if (index_ < 0) return;
        stream_ = format_->streams[index_];
        codec_ = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(codec_, stream_->codecpar);
        if (avcodec_open2(codec_, codec, nullptr) < 0) return;
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
    }
    ~StreamReader() {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&codec_);
        avformat_close_input(&format_);
    }
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

    bool ok() const { return frame_ != nullptr; }
    const AVStream& stream() const { return *stream_; }
    const AVFormatContext& format() const { return *format_; }

    // The next decoded frame, or nullptr at the end.
    const AVFrame* next() {
        for (;;) {
            const int got = avcodec_receive_frame(codec_, frame_);
            if (got == 0) return frame_;
            if (got != AVERROR(EAGAIN)) return nullptr;  // the end, once flushed
            for (;;) {
                if (av_read_frame(format_, packet_) < 0) {
                    avcodec_send_packet(codec_, nullptr);  // what the decoder holds
                    break;
                }
                const bool ours = packet_->stream_index == index_;
                if (ours) avcodec_send_packet(codec_, packet_);
                av_packet_unref(packet_);
                if (ours) break;
            }
        }
    }

private:
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVStream* stream_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    int index_ = -1;
};

// The video stream's frames, each as RGB.
class FrameReader {
public:
    explicit FrameReader(const std::filesystem::path& file) : reader_(file, AVMEDIA_TYPE_VIDEO) {}
    ~FrameReader() { sws_freeContext(to_rgb_); }
    bool ok() const { return reader_.ok(); }
    const AVStream& stream() const { return reader_.stream(); }

    bool next(RgbFrame& out) {
        const AVFrame* frame = reader_.next();
        if (!frame) return false;
        if (!to_rgb_) {
            to_rgb_ = sws_getContext(frame->width, frame->height,
                                     static_cast<AVPixelFormat>(frame->format), frame->width,
                                     frame->height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr,
                                     nullptr);
        }
        out.width = frame->width;
        out.height = frame->height;
        out.rgb.resize(static_cast<std::size_t>(frame->width) * frame->height * 3);
        std::uint8_t* planes[1] = {out.rgb.data()};
        const int lines[1] = {frame->width * 3};
        sws_scale(to_rgb_, frame->data, frame->linesize, 0, frame->height, planes, lines);
        return true;
    }

private:
    StreamReader reader_;
    SwsContext* to_rgb_ = nullptr;
};

// The sound track from time 0 on, as a player plays it (an encoder's priming
// before 0 left out), as 16-bit samples of its first channel.
inline std::vector<std::int16_t> read_samples(const std::filesystem::path& file) {
    StreamReader reader(file, AVMEDIA_TYPE_AUDIO);
    std::vector<std::int16_t> samples;
    if (!reader.ok()) return samples;
    std::int64_t before_zero = -1;
    while (const AVFrame* frame = reader.next()) {
        if (before_zero < 0) {
            const std::int64_t start = frame->pts == AV_NOPTS_VALUE ? 0 : frame->pts;
            before_zero = std::max<std::int64_t>(
                0,
                -av_rescale_q(start, reader.stream().time_base, AVRational{1, frame->sample_rate}));
        }
        for (int i = 0; i < frame->nb_samples; ++i) {
            if (before_zero > 0) {
                --before_zero;
                continue;
            }
            if (frame->format == AV_SAMPLE_FMT_S16) {
                samples.push_back(reinterpret_cast<const std::int16_t*>(frame->data[0])[i]);
            } else {
                const float v = reinterpret_cast<const float*>(frame->data[0])[i] * 32768.0f;
                samples.push_back(static_cast<std::int16_t>(
                    std::lround(std::fmax(-32768.f, std::fmin(32767.f, v)))));
            }
        }
    }
    return samples;
}

// What ffprobe prints for `arguments` and `file`.
inline std::string ffprobe(const std::string& arguments, const std::filesystem::path& file) {
    std::string quoted = "'";
    for (const char c : file.string())
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    std::string out;
    if (FILE* pipe = ::popen(("ffprobe -v quiet " + arguments + " " + quoted).c_str(), "r")) {
        char buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
        ::pclose(pipe);
    }
    return out;
}

// How far ffprobe reads a file's picture, in seconds (to the end of its last
// frame); -1 when it reads none.
inline double picture_seconds(const std::filesystem::path& file) {
    const std::string times =
        ffprobe("-select_streams v -show_entries packet=pts_time -of csv=p=0", file);
    const std::size_t last = times.find_last_not_of('\n');
    if (last == std::string::npos) return -1;
    const std::size_t start = times.find_last_of('\n', last);
    // To the millisecond: ffprobe rounds its times to microseconds.
    const double end =
        std::stod(times.substr(start == std::string::npos ? 0 : start + 1)) + 1.0 / 60;
    return std::round(end * 1000) / 1000;
}

// The length ffprobe gives the file as a whole; only a finished file states it.
inline std::string stated_duration(const std::filesystem::path& file) {
    return ffprobe("-show_entries format=duration -of csv=p=0", file);
}

}  // namespace jibester::testing
