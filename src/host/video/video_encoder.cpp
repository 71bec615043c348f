/*
 * Records pictures and sound into a file descriptor as MP4 or Matroska, and can rewrite a
 * fragmented MP4 as a plain one. Pictures pass through FramePicture and H264Encoder, samples
 * through a libavcodec encoder, and both end in one muxer that writes through callbacks on the
 * descriptor. start() must succeed first; frames and samples may then come in any order, and
 * finish() empties the encoders before it ends the file. The first error is kept and stops later
 * frames and samples. The two functions are offered to the host through a module table.
 */
#include "host/video/video_encoder.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "host/modules.hpp"
#include "host/video/frame_picture.hpp"
#include "host/video/h264_encoder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace jibester {

namespace {

// As many frames as a second holds, so key frames come at most a second apart.
constexpr int kFramesPerKeyframe = kVideoFramesPerSecond;  // a fragment, or a cluster, a second
constexpr int kMostEncoderThreads = 4;

// The encoder's threads: one on a single core, where threads cost more in
// handing frames over than they share (most frames repeat the last, each
// little work); otherwise a few, each a frame in flight.
int encoder_threads() {
    // Counts the processors this process may run on, which can be fewer than the machine has. If
    // the system won't tell, one thread is used.
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
    return std::min(CPU_COUNT(&cpus), kMostEncoderThreads);
}
constexpr int kIoBufferBytes = 1 << 16;

std::string av_words(int code) {
    // Zeroed, and of the size libavutil sets for its messages, so the text is always terminated.
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Seeking as libavformat asks it of a file.
std::int64_t seek_fd(int fd, std::int64_t offset, int whence) {
    // A question about the size, not a move: the offset is put back after the end has been
    // measured.
    if (whence == AVSEEK_SIZE) {
        const off_t here = ::lseek(fd, 0, SEEK_CUR);
        const off_t end = ::lseek(fd, 0, SEEK_END);
        ::lseek(fd, here, SEEK_SET);
        return end;
    }
    // AVSEEK_FORCE is a hint libavformat may add to `whence`; lseek does not know it, so it is
    // masked out.
    const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
}

// The file behind the muxer: our own descriptor, so that the file is never
// opened by name (and never through a link) on the way.
struct FileOutput {
    int fd = -1;
    int write_errno = 0;  // the first failed write's reason

    // Writes all `size` bytes or fails: a write may take only part of them, and the loop goes on
    // from there. An interrupted write is tried again.
    static int write(void* opaque, std::uint8_t* data, int size) {
        auto* self = static_cast<FileOutput*>(opaque);
        int left = size;
        while (left > 0) {
            const ssize_t n = ::write(self->fd, data, static_cast<std::size_t>(left));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A write that takes nothing sets no errno, so it is recorded as a full disk. The
                // reason is kept here because libavformat can report the failure later, or in
                // other words.
                if (self->write_errno == 0) self->write_errno = n < 0 ? errno : ENOSPC;
                return AVERROR(self->write_errno);
            }
            data += n;
            left -= static_cast<int>(n);
        }
        return size;
    }
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
        return seek_fd(static_cast<FileOutput*>(opaque)->fd, offset, whence);
    }
};

struct FileInput {
    int fd = -1;
    // One read may give fewer bytes than asked for, which libavformat accepts; the end of the file
    // must be told as AVERROR_EOF rather than as 0.
    static int read(void* opaque, std::uint8_t* data, int size) {
        const auto* self = static_cast<FileInput*>(opaque);
        for (;;) {
            const ssize_t n = ::read(self->fd, data, static_cast<std::size_t>(size));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return AVERROR(errno);
            return n == 0 ? AVERROR_EOF : static_cast<int>(n);
        }
    }
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
        return seek_fd(static_cast<FileInput*>(opaque)->fd, offset, whence);
    }
};

// The context keeps the address of `input`, which must therefore neither move nor end before the
// context is freed. The buffer comes from av_malloc because libavformat may replace it and frees
// it with its own allocator.
AVIOContext* io_for(FileInput& input) {
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    if (!buffer) return nullptr;
    return avio_alloc_context(buffer, kIoBufferBytes, 0, &input, &FileInput::read, nullptr,
                              &FileInput::seek);
}

// The 1 makes the context writable. `output` must outlive it in the same place, as above.
AVIOContext* io_for(FileOutput& output) {
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    if (!buffer) return nullptr;
    return avio_alloc_context(buffer, kIoBufferBytes, 1, &output, nullptr, &FileOutput::write,
                              &FileOutput::seek);
}

// Owns the descriptor, the muxer and both encoders. Methods that fail store the reason through
// fail() and return false.
class FfmpegVideoEncoder final : public VideoEncoder {
public:
    // The descriptor belongs to the encoder from here on, and is closed even when start() fails.
    FfmpegVideoEncoder(int fd, VideoKind kind) : kind_(kind) { output_.fd = fd; }
    ~FfmpegVideoEncoder() override;

    bool start();
    bool add_frame(int width, int height, const std::uint32_t* argb) override;
    bool repeat_frame() override;
    bool add_samples(const std::int16_t* samples, std::size_t count) override;
    bool finish() override;
    const std::string& error() const override { return error_; }

private:
    bool fail(const std::string& what, int code);
    bool start_video();
    bool start_audio();
    // Frame `frames_` is the picture; `unchanged` marks the macroblocks as they were.
    bool send_video(const std::vector<std::uint8_t>& unchanged);
    bool write_video(const H264Encoder::Packet& coded);
    bool send_audio_frame(const std::int16_t* samples, int count);
    // Takes every packet the sound's encoder has ready into the file.
    bool drain_audio();
    // packet_, timed in `time_base`, into the file as `stream`'s.
    bool write_packet(AVRational time_base, AVStream* stream);

    VideoKind kind_;
    // io_ holds this member's address.
    FileOutput output_;
    std::string error_;
    // Set as soon as finish() begins, whether or not it succeeds.
    bool finished_ = false;
    AVFormatContext* format_ = nullptr;
    AVIOContext* io_ = nullptr;
    std::unique_ptr<H264Encoder> video_codec_;
    AVCodecContext* audio_codec_ = nullptr;
    AVStream* video_stream_ = nullptr;
    AVStream* audio_stream_ = nullptr;
    std::unique_ptr<FramePicture> picture_;
    AVFrame* audio_frame_ = nullptr;
    // Shared by picture and sound: each packet is handed to the muxer, which leaves this one
    // blank, before the next is made.
    AVPacket* packet_ = nullptr;
    // Frames sent so far, and so the time of the next one in frame units.
    std::int64_t frames_ = 0;
    // The same for sound, counted in samples.
    std::int64_t samples_sent_ = 0;
    // Samples that do not yet fill one of the encoder's frames.
    std::vector<std::int16_t> pending_samples_;
};

// Also cleans up after a start() that stopped halfway, so any of the pointers may still be null.
FfmpegVideoEncoder::~FfmpegVideoEncoder() {
    if (!finished_ && format_ && format_->pb) {
        // Not finished: what reached the file stays, readable up to its last
        // whole fragment.
        avio_flush(format_->pb);
    }
    av_packet_free(&packet_);
    av_frame_free(&audio_frame_);
    avcodec_free_context(&audio_codec_);
    if (io_) {
        // Freed through the context, since the buffer may no longer be the one io_for() allocated.
        // Custom I/O is left alone when the muxer is freed, so both must go here.
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    avformat_free_context(format_);
    if (output_.fd >= 0) ::close(output_.fd);
}

// Keeps the first reason only, as later failures tend to follow from it. A failed write's errno
// goes before the caller's words: a full disk is told as such, not as "cannot write". Returns
// false so that callers can return its result directly.
bool FfmpegVideoEncoder::fail(const std::string& what, int code) {
    if (error_.empty()) {
        error_ = output_.write_errno ? std::strerror(output_.write_errno)
                                     : what + (code ? ": " + av_words(code) : "");
    }
    return false;
}

// Both streams must exist before the header is written, because the muxer fixes its layout there.
bool FfmpegVideoEncoder::start() {
    const char* container = kind_ == VideoKind::shared ? "mp4" : "matroska";
    // The container is named outright, as there is no file name to guess it from.
    int code = avformat_alloc_output_context2(&format_, nullptr, container, nullptr);
    if (code < 0) return fail(std::string("no ") + container + " writer", code);
    io_ = io_for(output_);
    if (!io_) return fail("out of memory", 0);
    format_->pb = io_;
    // Tells libavformat that the I/O context is ours and not its to close.
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (!start_video() || !start_audio()) return false;

    AVDictionary* options = nullptr;
    // Hands each packet's bytes on to the descriptor at once instead of letting them gather in the
    // 64 KiB buffer.
    av_dict_set(&options, "flush_packets", "1", 0);
    if (kind_ == VideoKind::shared) {
        // Fragments from the start: a file cut off anywhere plays up to its
        // last whole fragment.
        av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+delay_moov+default_base_moof",
                    0);
        // Cuts a fragment about every tenth of a second too, not just at key frames, so that less
        // waits in memory to be lost.
        av_dict_set(&options, "frag_duration", "100000", 0);  // microseconds
    } else {
        av_dict_set(&options, "cluster_time_limit", "100", 0);  // milliseconds
    }
    code = avformat_write_header(format_, &options);
    // The header call takes out the options it knows and leaves the rest, so the dictionary is
    // freed on either outcome.
    av_dict_free(&options);
    if (code < 0) return fail("cannot start the file", code);
    packet_ = av_packet_alloc();
    return packet_ != nullptr || fail("out of memory", 0);
}

// Opens the encoder first, since its parameter sets go into the stream's description. That
// description is filled in by hand, as no libavcodec context exists to copy it from.
bool FfmpegVideoEncoder::start_video() {
    const bool shared = kind_ == VideoKind::shared;
    const auto colour = shared ? H264Encoder::Colour::yuv420 : H264Encoder::Colour::lossless_rgb;
    H264Encoder::Settings settings{};
    settings.colour = colour;
    settings.width = kVideoWidth;
    settings.height = kVideoHeight;
    settings.frames_per_second = kVideoFramesPerSecond;
    settings.frames_per_keyframe = kFramesPerKeyframe;
    // 24 keeps 16 flat colours well above 40 dB; 0 is lossless.
    settings.quantizer = shared ? 24 : 0;
    settings.threads = encoder_threads();
    std::string why;
    video_codec_ = H264Encoder::open(settings, why);
    if (!video_codec_) return fail(why, 0);

    video_stream_ = avformat_new_stream(format_, nullptr);
    if (!video_stream_) return fail("out of memory", 0);
    // A wish only: the muxer may choose another time base when the header is written, which
    // write_packet() allows for.
    video_stream_->time_base = {1, kVideoFramesPerSecond};
    video_stream_->avg_frame_rate = {kVideoFramesPerSecond, 1};
    video_stream_->sample_aspect_ratio = {1, 1};
    AVCodecParameters& shape = *video_stream_->codecpar;
    shape.codec_type = AVMEDIA_TYPE_VIDEO;
    shape.codec_id = AV_CODEC_ID_H264;
    shape.width = kVideoWidth;
    shape.height = kVideoHeight;
    shape.sample_aspect_ratio = {1, 1};
    // H.264 carries RGB as separate green, blue and red planes, whatever the layout of the
    // encoder's input.
    shape.format = shared ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_GBRP;
    if (shared) {
        // These must agree with the conversion in FramePicture and with what the encoder writes in
        // its stream, or players show shifted colours.
        shape.color_range = AVCOL_RANGE_MPEG;
        shape.color_space = AVCOL_SPC_SMPTE170M;
        shape.color_primaries = AVCOL_PRI_SMPTE170M;
        shape.color_trc = AVCOL_TRC_SMPTE170M;
    } else {
        shape.color_space = AVCOL_SPC_RGB;
    }
    // The parameter sets, which the writers turn into their own form.
    const std::vector<std::uint8_t>& headers = video_codec_->headers();
    // Allocated by libavutil because the stream's parameters free it with themselves. The zeroed
    // padding is required, as bitstream readers may read past the end.
    shape.extradata =
        static_cast<std::uint8_t*>(av_mallocz(headers.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!shape.extradata) return fail("out of memory", 0);
    std::memcpy(shape.extradata, headers.data(), headers.size());
    shape.extradata_size = static_cast<int>(headers.size());

    // Same colour and size as the encoder's settings, so that its planes and flags fit what
    // encode() expects.
    picture_ = std::make_unique<FramePicture>(colour, kVideoWidth, kVideoHeight);
    return true;
}

// Sound is mono: AAC in the MP4, lossless FLAC in the Matroska file. The frame size is read only
// after the encoder is open, because AAC sets its own.
bool FfmpegVideoEncoder::start_audio() {
    const bool shared = kind_ == VideoKind::shared;
    const AVCodec* codec = avcodec_find_encoder(shared ? AV_CODEC_ID_AAC : AV_CODEC_ID_FLAC);
    if (!codec) return fail(shared ? "no AAC encoder" : "no FLAC encoder", 0);
    audio_codec_ = avcodec_alloc_context3(codec);
    if (!audio_codec_) return fail("out of memory", 0);
    AVCodecContext& c = *audio_codec_;
    c.sample_rate = kVideoSampleRate;
    // AAC takes planar floats and FLAC 16-bit integers; send_audio_frame() converts by this field.
    c.sample_fmt = shared ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&c.ch_layout, 1);
    c.time_base = {1, kVideoSampleRate};
    if (shared) {
        c.bit_rate = 128000;
    } else {
        c.frame_size = kVideoSampleRate / 50;  // 20 ms a frame, so little waits in the encoder
    }
    // Has the codec put its header in the stream's description instead of in the packets, where
    // this container wants it. It must be set before the codec is opened.
    if (format_->oformat->flags & AVFMT_GLOBALHEADER) c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    // AAC's fast coder takes some 40 % less time than its default search,
    // with nothing to hear against it on a square-wave speaker.
    if (shared) av_dict_set(&options, "aac_coder", "fast", 0);
    int code = avcodec_open2(audio_codec_, codec, &options);
    av_dict_free(&options);
    if (code < 0) return fail(shared ? "cannot start AAC" : "cannot start FLAC", code);

    audio_stream_ = avformat_new_stream(format_, nullptr);
    if (!audio_stream_) return fail("out of memory", 0);
    audio_stream_->time_base = c.time_base;
    code = avcodec_parameters_from_context(audio_stream_->codecpar, audio_codec_);
    if (code < 0) return fail("cannot describe the sound", code);

    audio_frame_ = av_frame_alloc();
    if (!audio_frame_) return fail("out of memory", 0);
    audio_frame_->format = c.sample_fmt;
    // The buffer is made for a full frame; the shorter last one fits in it.
    audio_frame_->nb_samples = c.frame_size;
    audio_frame_->sample_rate = c.sample_rate;
    av_channel_layout_copy(&audio_frame_->ch_layout, &c.ch_layout);
    code = av_frame_get_buffer(audio_frame_, 0);
    return code >= 0 || fail("out of memory", code);
}

bool FfmpegVideoEncoder::add_frame(int width, int height, const std::uint32_t* argb) {
    if (!error_.empty()) return false;
    // FramePicture divides by both sizes, so an empty picture is turned away first.
    if (width <= 0 || height <= 0) return fail("a picture with no pixels", 0);
    return send_video(picture_->show(width, height, argb));
}

// picture_ still holds the last frame, so the same planes are sent again with every macroblock
// flagged as unchanged. Before the first frame there is nothing those flags could refer to.
bool FfmpegVideoEncoder::repeat_frame() {
    if (!error_.empty()) return false;
    if (frames_ == 0) return fail("no frame to repeat", 0);
    return send_video(video_codec_->all_blocks_unchanged());
}

bool FfmpegVideoEncoder::send_video(const std::vector<std::uint8_t>& unchanged) {
    H264Encoder::Packet coded;
    // frames_ moves on even if encoding fails, which does no harm since the error stops all
    // further frames.
    if (!video_codec_->encode(picture_->planes(), frames_++, unchanged, coded))
        return fail("cannot encode a frame", 0);
    return write_video(coded);
}

bool FfmpegVideoEncoder::write_video(const H264Encoder::Packet& coded) {
    // The encoder may hold frames back, so a call without output is no failure.
    if (coded.size == 0) return true;
    const int code = av_new_packet(packet_, coded.size);
    if (code < 0) return fail("out of memory", code);
    // Copied because the coded bytes last only until the next call to the encoder, while the muxer
    // may keep the packet longer to interleave it.
    std::memcpy(packet_->data, coded.data, static_cast<std::size_t>(coded.size));
    packet_->pts = coded.pts;
    packet_->dts = coded.dts;
    if (coded.keyframe) packet_->flags |= AV_PKT_FLAG_KEY;
    return write_packet(AVRational{1, kVideoFramesPerSecond}, video_stream_);
}

// Sends whole frames and keeps the rest for the next call. With frames of 1024 samples, two calls
// of 600 send one frame and leave 176.
bool FfmpegVideoEncoder::add_samples(const std::int16_t* samples, std::size_t count) {
    if (!error_.empty()) return false;
    pending_samples_.insert(pending_samples_.end(), samples, samples + count);
    const std::size_t frame_size = static_cast<std::size_t>(audio_codec_->frame_size);
    std::size_t used = 0;
    bool ok = true;
    while (ok && pending_samples_.size() - used >= frame_size) {
        ok = send_audio_frame(pending_samples_.data() + used, static_cast<int>(frame_size));
        used += frame_size;
    }
    // Removed once at the end, so the remainder is moved once and not for each frame.
    pending_samples_.erase(pending_samples_.begin(), pending_samples_.begin() + used);
    return ok;
}

bool FfmpegVideoEncoder::send_audio_frame(const std::int16_t* samples, int count) {
    // The encoder may still refer to the samples sent last; this gives the frame a new buffer
    // then, so they are not overwritten.
    const int made = av_frame_make_writable(audio_frame_);
    if (made < 0) return fail("out of memory", made);
    if (audio_codec_->sample_fmt == AV_SAMPLE_FMT_S16) {
        std::memcpy(audio_frame_->data[0], samples, static_cast<std::size_t>(count) * 2);
    } else {
        auto* to = reinterpret_cast<float*>(audio_frame_->data[0]);
        // Scales to [-1, 1): -32768 becomes -1.0 and 16384 becomes 0.5.
        for (int i = 0; i < count; ++i) to[i] = static_cast<float>(samples[i]) / 32768.0f;
    }
    audio_frame_->nb_samples = count;
    // Time is the count of samples before this frame: frames of 1024 start at 0, 1024 and 2048.
    audio_frame_->pts = samples_sent_;
    samples_sent_ += count;
    const int code = avcodec_send_frame(audio_codec_, audio_frame_);
    if (code < 0) return fail("cannot encode the sound", code);
    return drain_audio();
}

bool FfmpegVideoEncoder::drain_audio() {
    for (;;) {
        const int code = avcodec_receive_packet(audio_codec_, packet_);
        // Neither is an error: EAGAIN means the encoder wants more sound first, EOF that it has
        // been emptied after the null frame from finish().
        if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return true;
        if (code < 0) return fail("cannot encode", code);
        if (!write_packet(audio_codec_->time_base, audio_stream_)) return false;
    }
}

bool FfmpegVideoEncoder::write_packet(AVRational time_base, AVStream* stream) {
    // From the encoder's units to those the muxer settled on. With Matroska's milliseconds, the
    // frame numbered kVideoFramesPerSecond lands at 1000.
    av_packet_rescale_ts(packet_, time_base, stream->time_base);
    packet_->stream_index = stream->index;
    // Orders the two streams by decoding time, holding packets until the other stream catches up.
    // It takes over the packet's data even when it fails, so packet_ can be used again.
    const int code = av_interleaved_write_frame(format_, packet_);
    return code >= 0 || fail("cannot write", code);
}

// A second call only repeats the first one's result. After an error the remaining encoding and the
// trailer are skipped, but the descriptor is still flushed and closed.
bool FfmpegVideoEncoder::finish() {
    if (finished_) return error_.empty();
    finished_ = true;
    if (error_.empty() && !pending_samples_.empty()) {
        // The last samples, in a short frame of their own.
        send_audio_frame(pending_samples_.data(), static_cast<int>(pending_samples_.size()));
        pending_samples_.clear();
    }
    if (error_.empty()) {
        // Empty the encoders, then end the file.
        H264Encoder::Packet coded;
        // Each turn brings out one held frame; an empty packet means there are no more, and a
        // failed write ends the loop through error_.
        while (error_.empty()) {
            if (!video_codec_->flush(coded)) {
                fail("cannot encode a frame", 0);
            } else if (coded.size == 0) {
                break;
            } else {
                write_video(coded);
            }
        }
        // A null frame tells the sound's encoder that no more will come, so that it gives up what
        // it still holds.
        if (avcodec_send_frame(audio_codec_, nullptr) >= 0) drain_audio();
    }
    if (error_.empty()) {
        // Also writes the packets still waiting to be interleaved, so both encoders must be empty
        // by now.
        const int code = av_write_trailer(format_);
        if (code < 0) fail("cannot end the file", code);
    }
    // Done after an error too, since finished_ keeps the destructor from doing it.
    avio_flush(format_->pb);
    // avio_flush() returns nothing, so a failed write shows only here. The words may be empty
    // because fail() uses the errno instead.
    if (output_.write_errno) fail("", 0);
    const int fd = output_.fd;
    // Cleared before closing, so that the destructor cannot close the same number again. Closing
    // can itself report a write that failed late.
    output_.fd = -1;
    if (::close(fd) != 0 && error_.empty()) error_ = std::strerror(errno);
    return error_.empty();
}

}  // namespace

namespace {

// The contexts of one copy, freed however it ends.
struct Copy {
    // The I/O contexts hold the addresses of these two, so they live beside them. Their
    // descriptors stay open: they belong to the caller.
    FileInput input;
    FileOutput output;
    AVFormatContext* from = nullptr;
    AVFormatContext* to = nullptr;
    AVPacket* packet = av_packet_alloc();
    ~Copy() {
        av_packet_free(&packet);
        if (from) {
            // Remembered first, because closing the input frees the format context but leaves
            // custom I/O to us.
            AVIOContext* io = from->pb;
            avformat_close_input(&from);
            if (io) av_freep(&io->buffer);
            avio_context_free(&io);
        }
        if (to) {
            AVIOContext* io = to->pb;
            if (io) av_freep(&io->buffer);
            avio_context_free(&io);
            avformat_free_context(to);
        }
    }
};

}  // namespace

namespace {

// Moves the coded packets into a new MP4 without encoding them again. With no fragment options the
// writer puts one index for the whole file in the trailer and goes back to fill in sizes, so to_fd
// must be seekable. from_fd is read from where it stands, which must be the file's start.
bool plain_mp4_from_fragments(int from_fd, int to_fd, std::string& error) {
    Copy copy;
    copy.input.fd = from_fd;
    copy.output.fd = to_fd;
    // As in the encoder, a failed write's own reason goes before the general words.
    const auto failed = [&](const std::string& what, int code) {
        error = copy.output.write_errno ? std::strerror(copy.output.write_errno)
                                        : what + (code ? ": " + av_words(code) : "");
        return false;
    };
    copy.from = avformat_alloc_context();
    if (!copy.from || !copy.packet || !(copy.from->pb = io_for(copy.input)))
        return failed("out of memory", 0);
    copy.from->flags |= AVFMT_FLAG_CUSTOM_IO;
    int code = avformat_open_input(&copy.from, nullptr, nullptr, nullptr);
    if (code < 0) return failed("cannot read the fragments back", code);
    // Reads ahead to complete the streams' parameters; the packets it reads are kept and still
    // come out of av_read_frame().
    if ((code = avformat_find_stream_info(copy.from, nullptr)) < 0)
        return failed("cannot read the fragments back", code);
    if ((code = avformat_alloc_output_context2(&copy.to, nullptr, "mp4", nullptr)) < 0)
        return failed("no mp4 writer", code);
    if (!(copy.to->pb = io_for(copy.output))) return failed("out of memory", 0);
    copy.to->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Streams are made in the input's order, so a packet's stream index holds for both files.
    for (unsigned i = 0; i < copy.from->nb_streams; ++i) {
        const AVStream* in = copy.from->streams[i];
        AVStream* out = avformat_new_stream(copy.to, nullptr);
        if (!out || avcodec_parameters_copy(out->codecpar, in->codecpar) < 0)
            return failed("out of memory", 0);
        // The tag belongs to the source container; 0 lets the writer choose its own.
        out->codecpar->codec_tag = 0;
        out->time_base = in->time_base;
        out->sample_aspect_ratio = in->sample_aspect_ratio;
        out->avg_frame_rate = in->avg_frame_rate;
    }
    // The sound's encoder delay stays before time 0, in the edit list, as the
    // fragments had it, so that the picture still starts at 0.
    copy.to->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
    if ((code = avformat_write_header(copy.to, nullptr)) < 0)
        return failed("cannot start the plain file", code);
    while ((code = av_read_frame(copy.from, copy.packet)) >= 0) {
        const AVStream* in = copy.from->streams[copy.packet->stream_index];
        // The writer may have changed the time base asked for above when it wrote the header.
        av_packet_rescale_ts(copy.packet, in->time_base,
                             copy.to->streams[copy.packet->stream_index]->time_base);
        // The byte position in the source means nothing in the new file.
        copy.packet->pos = -1;
        code = av_interleaved_write_frame(copy.to, copy.packet);
        if (code < 0) return failed("cannot write the plain file", code);
    }
    // The loop ends on any negative code, and only the end of the file counts as success;
    // otherwise a broken read would pass for a shorter recording.
    if (code != AVERROR_EOF) return failed("cannot read the fragments back", code);
    if ((code = av_write_trailer(copy.to)) < 0) return failed("cannot end the plain file", code);
    avio_flush(copy.to->pb);
    if (copy.output.write_errno) return failed("", 0);
    return true;
}

// On failure the encoder is destroyed on return, which closes `fd`, so the reason is copied out
// first. The log level is libavutil's, for the whole process.
std::unique_ptr<VideoEncoder> open_encoder(int fd, VideoKind kind, std::string& error) {
    av_log_set_level(AV_LOG_QUIET);  // failures are told by the program, once
    auto encoder = std::make_unique<FfmpegVideoEncoder>(fd, kind);
    if (!encoder->start()) {
        error = encoder->error();
        return nullptr;
    }
    return encoder;
}

}  // namespace

const VideoModule* video_module(std::string& /*error*/) {
    // Static, so the returned pointer stays valid after the call.
    static constexpr VideoModule kModule{&open_encoder, &plain_mp4_from_fragments};
    return &kModule;
}

}  // namespace jibester

JIBESTER_MODULE_ENTRY(video, jibester::video_module);
