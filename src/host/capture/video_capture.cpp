#include "host/capture/video_capture.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "host/capture/capture.hpp"
#include "host/render.hpp"
#include "host/video/video_encoder.hpp"
#include "host/write_failures.hpp"
#include "machine/speaker_sound.hpp"

namespace jibester {

namespace {

// About an eighth of a second of pictures waits for the encoder at most.
constexpr std::size_t kMostFramesQueued = 8;

// What a frame shows, as far as the picture goes: frames alike in this are alike.
struct FrameLook {
    std::uint64_t generation = 0;
    bool text_on = true, cursor_on = false;
    bool operator==(const FrameLook&) const = default;
};

struct QueueItem {
    // A picture, then `repeats` more frames of it; or samples alone.
    int width = 0, height = 0;
    std::vector<std::uint32_t> argb;
    int repeats = 0;
    std::vector<std::int16_t> samples;
    bool is_frame() const { return width > 0 || repeats > 0; }
};

}  // namespace

// One file being recorded, and the thread that encodes it.
class VideoRecording {
public:
    VideoRecording(std::filesystem::path file, const VideoModule& module,
                   std::unique_ptr<VideoEncoder> encoder, bool real_time,
                   std::uint64_t first_sample)
        : file_(std::move(file)),
          module_(module),
          encoder_(std::move(encoder)),
          real_time_(real_time),
          first_sample_(first_sample),
          next_frame_sample_(first_sample),
          worker_([this] { encode(); }) {}

    ~VideoRecording() {
        {
            const std::lock_guard lock(mutex_);
            ending_ = true;
        }
        changed_.notify_all();
        if (worker_.joinable()) worker_.join();
    }

    const std::filesystem::path& file() const { return file_; }

    void clock_moved(const Video& video, std::uint64_t clocks) {
        while (SpeakerSound::samples_to_clocks(next_frame_sample_) < clocks) add_frame(video);
    }

    void add_samples(const std::int16_t* samples, std::size_t count, std::uint64_t first_index) {
        // Samples from before the recording started are not its own.
        if (first_index < first_sample_) {
            const std::uint64_t skip = std::min<std::uint64_t>(count, first_sample_ - first_index);
            samples += skip;
            count -= skip;
        }
        if (count == 0) return;
        {
            const std::lock_guard lock(mutex_);
            QueueItem item;
            item.samples.assign(samples, samples + count);
            queue_.push_back(std::move(item));
        }
        changed_.notify_all();
    }

    // Frames to the end of the sound and of the clock, and `hold_samples`
    // more of the last screen; the file is then ended on the recording's own
    // thread, so that the program goes on at once.
    void end(const Video& video, std::uint64_t clocks, std::uint64_t samples_seen,
             std::uint64_t hold_samples) {
        clock_moved(video, clocks);
        while (next_frame_sample_ < samples_seen) add_frame(video);
        const std::uint64_t held_to = next_frame_sample_ + hold_samples;
        while (next_frame_sample_ < held_to) add_frame(video);
        {
            const std::lock_guard lock(mutex_);
            ending_ = true;
            end_file_ = true;
        }
        changed_.notify_all();
    }

    // The file is finished (or given up) and its thread has ended.
    bool done() const { return done_; }

private:
    void add_frame(const Video& video) {
        const std::uint64_t ms = next_frame_sample_ * 1000 / kVideoSampleRate;
        next_frame_sample_ += kSamplesPerVideoFrame;
        const FrameLook look{video.generation(), BlinkPhase::text_on(ms),
                             text_cursor_lines(video) && BlinkPhase::cursor_on(ms)};
        std::unique_lock lock(mutex_);
        if (have_look_ && look == last_look_) {
            repeat_last();
            return;
        }
        if (frames_queued_ >= kMostFramesQueued) {
            if (real_time_) {
                ++repeated_;
                repeat_last();
                return;
            }
            changed_.wait(lock, [this] { return frames_queued_ < kMostFramesQueued; });
        }
        lock.unlock();
        IndexedPicture picture = render_indexed(video, look.text_on);
        if (look.cursor_on) draw_text_cursor(picture, video);
        QueueItem item;
        item.width = picture.width;
        item.height = picture.height;
        item.argb = to_argb(picture, video);
        lock.lock();
        have_look_ = true;
        last_look_ = look;
        ++frames_queued_;
        queue_.push_back(std::move(item));
        lock.unlock();
        changed_.notify_all();
    }

    // One more frame of the last picture, added to the last one still waiting.
    void repeat_last() {
        for (auto it = queue_.rbegin(); it != queue_.rend(); ++it) {
            if (it->is_frame()) {
                ++it->repeats;
                return;
            }
        }
        QueueItem item;
        item.repeats = 1;
        ++frames_queued_;
        queue_.push_back(std::move(item));
        changed_.notify_all();
    }

    void encode() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return ending_ || !queue_.empty(); });
            if (queue_.empty()) break;
            QueueItem item = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            if (error_.empty() && !write(item)) report(encoder_->error());
            lock.lock();
            if (item.is_frame()) {
                --frames_queued_;
                changed_.notify_all();
            }
        }
        const bool end_file = end_file_;
        lock.unlock();
        if (end_file) end_the_file();
        done_ = true;
    }

    void end_the_file() {
        if (error_.empty() && !encoder_->finish()) report(encoder_->error());
        if (error_.empty() && video_kind_for(file_) == VideoKind::shared) make_plain();
        if (repeated_ > 0) {
            std::cerr << "jibester: " << file_.string() << ": " << repeated_
                      << " frames repeated while the encoder caught up\n";
        }
    }

    bool write(const QueueItem& item) {
        if (!item.samples.empty())
            return encoder_->add_samples(item.samples.data(), item.samples.size());
        if (item.width > 0 && !encoder_->add_frame(item.width, item.height, item.argb.data()))
            return false;
        for (int i = 0; i < item.repeats; ++i)
            if (!encoder_->repeat_frame()) return false;
        return true;
    }

    // Fragments serve a file that may be cut off at any moment; a finished
    // one is copied into a plain MP4, whose length every player reads at
    // once, and put in the fragments' place whole.
    void make_plain() {
        WriteError failure;
        std::filesystem::path temporary;
        const int to = create_temporary_beside(file_, temporary, failure);
        if (to < 0) {
            report(failure.reason);
            return;
        }
        const int from = ::open(file_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        std::string reason;
        bool ok = from >= 0 && module_.plain_mp4_from_fragments(from, to, reason);
        if (from < 0) reason = std::strerror(errno);
        if (from >= 0) ::close(from);
        if (::close(to) != 0 && ok) {
            ok = false;
            reason = std::strerror(errno);
        }
        if (ok && ::rename(temporary.c_str(), file_.c_str()) != 0) {
            ok = false;
            reason = std::strerror(errno);
        }
        if (!ok) {
            ::unlink(temporary.c_str());
            report(reason);
        }
    }

    // Told once; what is in the file stays.
    void report(const std::string& reason) {
        error_ = reason;
        report_write_failure(file_.string(), reason);
    }

    std::filesystem::path file_;
    const VideoModule& module_;
    std::unique_ptr<VideoEncoder> encoder_;
    bool real_time_;
    std::uint64_t first_sample_;
    std::uint64_t next_frame_sample_;
    bool have_look_ = false;
    FrameLook last_look_;
    std::uint64_t repeated_ = 0;
    std::string error_;  // the worker's until it is joined

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<QueueItem> queue_;
    std::size_t frames_queued_ = 0;
    bool ending_ = false;
    bool end_file_ = false;  // when ending: finish the file, rather than leave it as it is
    std::atomic<bool> done_ = false;
    std::thread worker_;  // last: it starts once everything else is ready
};

VideoRecorder::VideoRecorder(bool real_time) : real_time_(real_time) {}

VideoRecorder::~VideoRecorder() = default;

bool VideoRecorder::load_module(std::string& error) {
    if (module_) return true;
    module_ = video_module(error);
    return module_ != nullptr;
}

bool VideoRecorder::start(const std::filesystem::path& file, std::string& error) {
    const auto kind = video_kind_for(file);
    if (!kind) {
        error = "a video's name ends in .mp4 or .mkv";
        return false;
    }
    if (!load_module(error)) return false;
    WriteError placing;
    const int fd = place_new_file_at(file, placing);
    if (fd < 0) {
        error = placing.reason;
        return false;
    }
    return begin(file, fd, *kind, error);
}

std::optional<std::filesystem::path> VideoRecorder::start_numbered(const std::filesystem::path& dir,
                                                                   std::string& error) {
    if (!load_module(error)) return std::nullopt;
    WriteError placing;
    std::filesystem::path file;
    const int fd = place_new_numbered_file(dir, "video-%03d.mp4", file, placing);
    if (fd < 0) {
        error = placing.text();
        return std::nullopt;
    }
    if (!begin(file, fd, VideoKind::shared, error)) return std::nullopt;
    return file;
}

bool VideoRecorder::begin(const std::filesystem::path& file, int fd, VideoKind kind,
                          std::string& error) {
    auto encoder = module_->open(fd, kind, error);
    if (!encoder) {
        ::unlink(file.c_str());  // just placed, and nothing in it
        return false;
    }
    recording_ = std::make_unique<VideoRecording>(file, *module_, std::move(encoder), real_time_,
                                                  samples_seen_);
    return true;
}

const std::filesystem::path& VideoRecorder::file() const {
    static const std::filesystem::path none;
    return recording_ ? recording_->file() : none;
}

void VideoRecorder::clock_moved(const Video& video, std::uint64_t clocks) {
    if (recording_) recording_->clock_moved(video, clocks);
}

void VideoRecorder::add_samples(const std::int16_t* samples, std::size_t count) {
    if (recording_) recording_->add_samples(samples, count, samples_seen_);
    samples_seen_ += count;
}

void VideoRecorder::stop(const Video& video, std::uint64_t clocks, bool program_ended) {
    if (recording_) {
        // With the fast clock the last screen may have come with no time passing.
        recording_->end(video, clocks, samples_seen_, program_ended ? kVideoSampleRate : 0);
        ending_.push_back(std::move(recording_));
    }
    // Files already finished are let go; at the end, every file is waited for.
    std::erase_if(ending_, [program_ended](const std::unique_ptr<VideoRecording>& recording) {
        return program_ended || recording->done();
    });
}

}  // namespace jibester
