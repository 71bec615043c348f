#pragma once
// Saving screens as files: a PNG picture of every screen and, in text mode, the
// characters as UTF-8 text, numbered screen-001, screen-002, ... in one folder.
//
// Every file is created afresh (O_EXCL, so never through a link) under a
// temporary name and renamed into place: a link planted under a capture's name
// is replaced, never followed, and a reader never sees half a file.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/screen_text.hpp"
#include "machine/video.hpp"

namespace jibester {

// A file that could not be written, and the system's reason (strerror's words).
struct WriteError {
    std::string file;
    std::string reason;
    bool empty() const { return file.empty() && reason.empty(); }
    std::string text() const { return file + ": " + reason; }
};

// A line of text a PNG holds beside its picture (a tEXt chunk): a keyword
// of 1 to 79 Latin-1 characters, and its text.
struct PngText {
    std::string keyword, text;
};

// A capture screen's moment, in samples of the speaker's sound: the screen
// as it was before sample N of speaker.wav (counted on across its files).
inline constexpr const char* kScreenSampleKeyword = "Sample of speaker.wav";

// An 8-bit RGB PNG of `argb` (0xFFRRGGBB, row-major) with `texts`, or
// nothing with the reason in `error`.
std::optional<std::string> encode_png(int width, int height, const std::vector<std::uint32_t>& argb,
                                      const std::vector<PngText>& texts, std::string& error);

// Writes `bytes` into `dir` under the first name `pattern` (one %03d) gives
// that nothing holds yet, a link included; nothing already there is touched.
// Returns the file's path, or nothing with what failed in `error`.
std::optional<std::filesystem::path> write_new_numbered_file(const std::filesystem::path& dir,
                                                             const char* pattern,
                                                             std::string_view bytes,
                                                             WriteError& error);

// A new file, empty, put in place as `file` at once (replacing what was there,
// a link included, never following one), open for writing: the caller closes
// it. -1 with what failed in `error`.
int place_new_file_at(const std::filesystem::path& file, WriteError& error);

// The same under the first name `pattern` (one %03d) gives in `dir` that
// nothing holds yet; `placed` is the file's path.
int place_new_numbered_file(const std::filesystem::path& dir, const char* pattern,
                            std::filesystem::path& placed, WriteError& error);

// A new hidden file beside `file`, created afresh (never through a link) and
// open for writing, to be renamed over `file` once it is whole; its path in
// `temporary`. -1 with what failed in `error`.
int create_temporary_beside(const std::filesystem::path& file, std::filesystem::path& temporary,
                            WriteError& error);

// The capture folder, held for one run: created when missing, proved writable,
// and locked (flock on `.jibester.lock` in it), so that a second run cannot
// write into it at the same time. The lock lasts as long as the object.
class CaptureFolder {
public:
    static constexpr const char* kLockName = ".jibester.lock";

    // Nothing, with the reason in `error`, when the folder cannot be made,
    // written or locked.
    static std::unique_ptr<CaptureFolder> open(const std::filesystem::path& dir,
                                               std::string& error);
    ~CaptureFolder();
    CaptureFolder(const CaptureFolder&) = delete;
    CaptureFolder& operator=(const CaptureFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // How many capture files of an earlier run open() removed, so that no
    // file of that run passes for one of this run.
    int earlier_files_removed() const { return earlier_files_removed_; }

    // Writes the whole of `bytes` as `name`, replacing whatever was there.
    bool replace_file(const std::string& name, std::string_view bytes, WriteError& error);
    // Puts a new file holding `first_bytes` in place as `name` at once, and
    // returns its descriptor, open for writing (the caller closes it); -1 with
    // what failed in `error`.
    int place_new_file(const std::string& name, std::string_view first_bytes, WriteError& error);

private:
    CaptureFolder(std::filesystem::path path, int dir_fd, int lock_fd)
        : path_(std::move(path)), dir_fd_(dir_fd), lock_fd_(lock_fd) {}

    bool remove_earlier_files(std::string& error);

    std::filesystem::path path_;
    int dir_fd_;
    int lock_fd_;
    int earlier_files_removed_ = 0;
};

// Whether `name` has one of the forms a capture writes (screen-NNN.png,
// screen-NNN.txt, speaker.wav, speaker-NNN.wav); screenshots and anything
// else do not.
bool is_capture_file_name(std::string_view name);

// Screens are copied on the program's thread and encoded and written on a
// thread of the capture's own, one after the other, so the program never waits
// for a PNG encoder and the files still come out in order.
class ScreenCapture {
public:
    explicit ScreenCapture(CaptureFolder& folder);
    // Every screen saved is written first.
    ~ScreenCapture();
    ScreenCapture(const ScreenCapture&) = delete;
    ScreenCapture& operator=(const ScreenCapture&) = delete;

    // Takes the screen as it shows now, with blinking characters visible, and
    // returns; finish() waits for its files. `sample` is its moment in the
    // speaker's samples, which its PNG holds. A failure is told once on
    // standard error and never stops the program.
    void save(const Video& video, std::uint64_t sample);
    // Returns once every screen saved so far is written.
    void finish();

    // The first failure of the screens written; empty while every file was.
    WriteError error();

private:
    struct Screen {
        std::string stem;
        int width = 0, height = 0;
        std::vector<std::uint32_t> argb;
        std::optional<std::string> text;  // text screens only
        std::uint64_t sample = 0;
    };
    void work();
    void write(const Screen& screen);
    void report(const WriteError& error);

    CaptureFolder& folder_;
    int next_number_ = 1;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Screen> waiting_;  // saved, not yet written
    bool writing_ = false;        // the worker holds a screen
    bool closing_ = false;
    WriteError error_;
    std::thread worker_;
};

}  // namespace jibester
