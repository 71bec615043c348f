/*
 * Puts files into a folder by creating them under hidden temporary names and then renaming them
 * into place. CaptureFolder::open() makes and locks the folder, tries a write and clears out an
 * earlier run's captures; later writes go through the descriptor it keeps. ScreenCapture renders
 * on the caller's thread and queues the result for a worker, which encodes and writes it through
 * the folder, so the folder must outlive it. lock_ guards the queue, its flags and the first
 * error, while changed_ announces both new and finished work.
 */
#include "host/capture/capture.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <system_error>

#include "host/background_thread.hpp"
#include "host/cp437.hpp"
#include "host/render.hpp"
#include "host/write_failures.hpp"

namespace jibester {

namespace {

std::string with_reason(const std::string& what, int error_number) {
    return what + ": " + std::strerror(error_number);
}

// write() may take fewer bytes than asked: if it takes 4 of 10, the loop goes on with the other 6.
// A call interrupted by a signal is simply repeated.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// A new, empty file in the folder, beside `name` but hidden, created with
// O_EXCL so that nothing already there (a link least of all) is opened.
int create_temporary(int dir_fd, const std::string& name, std::string& temporary) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        temporary =
            "." + name + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        const int fd = ::openat(dir_fd, temporary.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // Only a name already in use is worth another attempt. Any other failure goes back at once
        // as -1, with errno intact for the caller.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// `bytes` in a new temporary file of the folder, closed; its name in `temporary`.
bool write_temporary(int dir_fd, const std::string& name, std::string_view bytes,
                     std::string& temporary, int& error_number) {
    const int fd = create_temporary(dir_fd, name, temporary);
    if (fd < 0) {
        error_number = errno;
        return false;
    }
    bool ok = write_all(fd, bytes);
    if (!ok) error_number = errno;
    // A full disk may show only when the file is closed.
    if (::close(fd) != 0 && ok) {
        // Recorded only if the writing went well, so the first failure is the one that gets told.
        ok = false;
        error_number = errno;
    }
    // A failed write leaves no partial file behind; the caller has nothing to remove.
    if (!ok) ::unlinkat(dir_fd, temporary.c_str(), 0);
    return ok;
}

// Renames `from` to `to` unless `to` exists (as anything, a link included).
int rename_without_replacing(int dir_fd, const char* from, const char* to) {
    if (::renameat2(dir_fd, from, dir_fd, to, RENAME_NOREPLACE) == 0) return 0;
    // EINVAL and ENOSYS mean the exclusive rename is not supported here. Other errors keep their
    // errno, because callers go on to the next number on EEXIST.
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system without RENAME_NOREPLACE: a hard link is just as exclusive.
    if (::linkat(dir_fd, from, dir_fd, to, 0) != 0) return -1;
    ::unlinkat(dir_fd, from, 0);
    // The link gave the file its second name, so dropping the first one completes the rename.
    return 0;
}

// Whether `text` starts with `prefix`, then three digits or more, then `suffix`.
bool is_numbered(std::string_view text, std::string_view prefix, std::string_view suffix) {
    // This also keeps prefix and suffix from overlapping and the subtractions below from wrapping.
    // For "screen-" and ".png" the least is 7 + 3 + 4 = 14 characters, so "screen-12.png" with 13
    // is refused.
    if (text.size() < prefix.size() + 3 + suffix.size()) return false;
    if (text.substr(0, prefix.size()) != prefix) return false;
    if (text.substr(text.size() - suffix.size()) != suffix) return false;
    const std::string_view digits =
        text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// remove_earlier_files() deletes whatever matches here, so widening the test puts more of a
// folder's files at risk. "screen-1000.png" matches; "screen-00a.png" does not.
bool is_capture_file_name(std::string_view name) {
    return name == "speaker.wav" || is_numbered(name, "screen-", ".png") ||
           is_numbered(name, "screen-", ".txt") || is_numbered(name, "speaker-", ".wav");
}

// The bytes are written once, to a temporary file, and only then is a free number sought. Existing
// files are never replaced.
std::optional<std::filesystem::path> write_new_numbered_file(const std::filesystem::path& dir,
                                                             const char* pattern,
                                                             std::string_view bytes,
                                                             WriteError& error) {
    const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) {
        error = {dir.string(), std::strerror(errno)};
        return std::nullopt;
    }
    char name[64];
    // `pattern` needs one int conversion and a result of at most 63 characters. Number 1 serves
    // here to name the temporary file and a possible error; the final number is found below.
    std::snprintf(name, sizeof name, pattern, 1);
    std::string temporary;
    int error_number = 0;
    std::optional<std::filesystem::path> placed;
    if (!write_temporary(dir_fd, name, bytes, temporary, error_number)) {
        error = {(dir / name).string(), std::strerror(error_number)};
    } else {
        // Trying the rename itself, instead of first asking whether the name exists, leaves no gap
        // in which another process could take it. With numbers 1 and 2 in use, the third attempt
        // succeeds.
        for (int n = 1; n <= 99999; ++n) {
            std::snprintf(name, sizeof name, pattern, n);
            if (rename_without_replacing(dir_fd, temporary.c_str(), name) == 0) {
                placed = dir / name;
                break;
            }
            if (errno != EEXIST) break;
        }
        if (!placed) {
            // errno is read before the cleanup calls can change it. When every number was taken it
            // is still EEXIST.
            error = {(dir / name).string(), std::strerror(errno)};
            ::unlinkat(dir_fd, temporary.c_str(), 0);
        }
    }
    ::close(dir_fd);
    return placed;
}

// Returns a descriptor open for writing on a new, empty file, which the caller must close. Unlike
// the numbered variants it replaces a file already under that name.
int place_new_file_at(const std::filesystem::path& file, WriteError& error) {
    // A bare name such as "out.wav" has no parent path, and an empty path could not be opened.
    const std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : ".";
    const std::string name = file.filename().string();
    const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string temporary;
    const int fd = dir_fd < 0 ? -1 : create_temporary(dir_fd, name, temporary);
    if (fd >= 0 && ::renameat(dir_fd, temporary.c_str(), dir_fd, name.c_str()) == 0) {
        ::close(dir_fd);
        // The descriptor belongs to the file and not to its name, so it stays good after the
        // rename.
        return fd;
    }
    // Each step runs only if the one before it worked, so errno belongs to the step that failed.
    error = {file.string(), std::strerror(errno)};
    if (fd >= 0) {
        ::unlinkat(dir_fd, temporary.c_str(), 0);
        ::close(fd);
    }
    if (dir_fd >= 0) ::close(dir_fd);
    return -1;
}

// The caller gets both the open descriptor and the temporary name, and has to rename or remove the
// file itself. Being in the same folder, it can be renamed onto `file` without crossing file
// systems.
int create_temporary_beside(const std::filesystem::path& file, std::filesystem::path& temporary,
                            WriteError& error) {
    const std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : ".";
    const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string name;
    const int fd = dir_fd < 0 ? -1 : create_temporary(dir_fd, file.filename().string(), name);
    if (fd < 0) error = {file.string(), std::strerror(errno)};
    if (dir_fd >= 0) ::close(dir_fd);
    // Set on failure too, so only the returned descriptor tells whether the file exists.
    temporary = dir / name;
    return fd;
}

// Finds a free number as write_new_numbered_file() does, but places an empty file and returns it
// open for the caller to fill and close. `placed` is set on success only.
int place_new_numbered_file(const std::filesystem::path& dir, const char* pattern,
                            std::filesystem::path& placed, WriteError& error) {
    const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    char name[64];
    std::snprintf(name, sizeof name, pattern, 1);
    std::string temporary;
    int fd = dir_fd < 0 ? -1 : create_temporary(dir_fd, name, temporary);
    if (fd >= 0) {
        bool done = false;
        // `done` is tested before the name is formatted again, so `name` still holds the number
        // that worked.
        for (int n = 1; n <= 99999 && !done; ++n) {
            std::snprintf(name, sizeof name, pattern, n);
            done = rename_without_replacing(dir_fd, temporary.c_str(), name) == 0;
            if (!done && errno != EEXIST) break;
        }
        if (done) {
            ::close(dir_fd);
            placed = dir / name;
            return fd;
        }
    }
    error = {(dir / name).string(), std::strerror(errno)};
    if (fd >= 0) {
        ::unlinkat(dir_fd, temporary.c_str(), 0);
        ::close(fd);
    }
    if (dir_fd >= 0) ::close(dir_fd);
    return -1;
}

std::unique_ptr<CaptureFolder> CaptureFolder::open(const std::filesystem::path& dir,
                                                   std::string& error) {
    std::error_code ec;
    // A failure here does not end the attempt: opening the folder decides, and `ec` is kept
    // because it explains a missing folder better than open() can.
    std::filesystem::create_directories(dir, ec);
    const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) {
        error =
            errno == ENOTDIR ? std::string("not a folder") : std::strerror(ec ? ec.value() : errno);
        return nullptr;
    }
    // Never through a link, and only for reading: the lock file holds nothing,
    // it is only there to be locked, also when another user's run made it.
    const int lock_fd =
        ::openat(dir_fd, kLockName, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    // O_NONBLOCK keeps the open from waiting if the name belongs to a FIFO; the S_ISREG test then
    // turns that away.
    struct stat lock_stat {};
    if (lock_fd < 0 || ::fstat(lock_fd, &lock_stat) != 0 || !S_ISREG(lock_stat.st_mode)) {
        const int error_number = errno;
        if (lock_fd >= 0) {
            error = std::string(kLockName) + " in it is not a plain file";
            ::close(lock_fd);
        } else {
            // With O_NOFOLLOW, a link as the last part of the name is reported as ELOOP.
            error = error_number == ELOOP
                        ? std::string(kLockName) + " in it is a link"
                        : with_reason(std::string("cannot open ") + kLockName, error_number);
        }
        ::close(dir_fd);
        return nullptr;
    }
    // From here the object owns both descriptors, so the returns below need no closing of their
    // own.
    std::unique_ptr<CaptureFolder> folder(new CaptureFolder(dir, dir_fd, lock_fd));
    // LOCK_NB makes a second run fail at once instead of waiting for the first to end. The lock is
    // held for as long as lock_fd stays open.
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno == EWOULDBLOCK ? std::string("another run of jibester is capturing into it")
                                     : with_reason("cannot lock it", errno);
        return nullptr;
    }
    std::string probe;
    int error_number = 0;
    // The trial takes the same path as real files, and comes before the removal so that a folder
    // that cannot be written keeps its earlier captures.
    if (!write_temporary(dir_fd, "probe", "probe", probe, error_number)) {
        error = with_reason("cannot write a file there", error_number);
        return nullptr;
    }
    if (::unlinkat(dir_fd, probe.c_str(), 0) != 0) {
        error = with_reason("cannot remove a file there", errno);
        return nullptr;
    }
    // Comes last: without the lock, this could delete the files of a run still in progress.
    if (!folder->remove_earlier_files(error)) return nullptr;
    return folder;
}

bool CaptureFolder::remove_earlier_files(std::string& error) {
    // The folder is locked: no other run writes these names meanwhile.
    const int list_fd = ::openat(dir_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // fdopendir() takes over the descriptor and closedir() closes it, so the listing gets one of
    // its own and dir_fd_ stays open.
    DIR* listing = list_fd < 0 ? nullptr : ::fdopendir(list_fd);
    if (!listing) {
        error = with_reason("cannot list it", errno);
        if (list_fd >= 0) ::close(list_fd);
        return false;
    }
    bool ok = true;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (!is_capture_file_name(name)) continue;
        // Without AT_REMOVEDIR this does not remove a directory, so one with a matching name ends
        // the cleanup with an error.
        if (::unlinkat(dir_fd_, name.c_str(), 0) != 0) {
            error = with_reason("cannot remove " + name + " of an earlier run", errno);
            ok = false;
            break;
        }
        ++earlier_files_removed_;
    }
    ::closedir(listing);
    return ok;
}

// Closing lock_fd_ gives up the lock, and another run can then use the folder.
CaptureFolder::~CaptureFolder() {
    ::close(lock_fd_);
    ::close(dir_fd_);
}

// A reader finds either the old contents or the complete new ones under `name`. If anything fails,
// the old file stays as it was.
bool CaptureFolder::replace_file(const std::string& name, std::string_view bytes,
                                 WriteError& error) {
    std::string temporary;
    int error_number = 0;
    if (write_temporary(dir_fd_, name, bytes, temporary, error_number)) {
        // rename() replaces a link under `name` itself; it never follows one.
        if (::renameat(dir_fd_, temporary.c_str(), dir_fd_, name.c_str()) == 0) return true;
        error_number = errno;
        ::unlinkat(dir_fd_, temporary.c_str(), 0);
    }
    error = {(path_ / name).string(), std::strerror(error_number)};
    return false;
}

// `first_bytes` are in the file before its name appears, so nobody finds it without its beginning.
// The returned descriptor stands just after them and is the caller's to close.
int CaptureFolder::place_new_file(const std::string& name, std::string_view first_bytes,
                                  WriteError& error) {
    std::string temporary;
    const int fd = create_temporary(dir_fd_, name, temporary);
    if (fd >= 0 && write_all(fd, first_bytes) &&
        ::renameat(dir_fd_, temporary.c_str(), dir_fd_, name.c_str()) == 0) {
        return fd;
    }
    error = {(path_ / name).string(), std::strerror(errno)};
    if (fd >= 0) {
        ::unlinkat(dir_fd_, temporary.c_str(), 0);
        ::close(fd);
    }
    return -1;
}

ScreenCapture::ScreenCapture(CaptureFolder& folder) : folder_(folder) {
    try {
        // Started in the constructor's body, when the queue, mutex and condition that work() uses
        // already exist.
        worker_ = std::thread([this] { work(); });
    } catch (const std::system_error&) {
        // No thread can start (a tight memory limit): save() writes at once.
    }
}

ScreenCapture::~ScreenCapture() {
    {
        // Set under the lock, so the worker cannot miss the change between testing its condition
        // and going to sleep.
        const std::lock_guard<std::mutex> hold(lock_);
        closing_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();  // after the last screen
}

void ScreenCapture::save(const Video& video, std::uint64_t sample) {
    char stem[32];
    std::snprintf(stem, sizeof stem, "screen-%03d", next_number_++);
    // Picture and text are taken before returning, because the worker gets to them later, when
    // `video` may show something else.
    const IndexedPicture picture = render_indexed(video, /*blink_visible=*/true);
    Screen screen{stem,         picture.width, picture.height, to_argb(picture, video),
                  std::nullopt, sample};
    if (!video.graphics()) screen.text = screen_text(video);
    // Without a worker nothing would empty the queue, so the screen is written on this thread.
    if (!worker_.joinable()) {
        write(screen);
        return;
    }
    {
        const std::lock_guard<std::mutex> hold(lock_);
        waiting_.push_back(std::move(screen));
    }
    // finish() may be waiting on the same condition, so waking just one thread could wake the
    // wrong one.
    changed_.notify_all();
}

void ScreenCapture::finish() {
    std::unique_lock<std::mutex> hold(lock_);
    // An empty queue is not enough, since the last screen leaves it before it is written. Without
    // a worker both parts already hold and this returns at once.
    changed_.wait(hold, [this] { return waiting_.empty() && !writing_; });
}

WriteError ScreenCapture::error() {
    // finish() has let go of lock_ when it returns. It must not be called with the lock held, as
    // the mutex is not recursive.
    finish();
    const std::lock_guard<std::mutex> hold(lock_);
    return error_;
}

void ScreenCapture::work() {
    give_way_to_the_program();
    std::unique_lock<std::mutex> hold(lock_);
    while (true) {
        changed_.wait(hold, [this] { return !waiting_.empty() || closing_; });
        // The queue is tested before closing_ matters, so screens still waiting at destruction are
        // written first.
        if (waiting_.empty()) return;  // closing, with everything written
        const Screen screen = std::move(waiting_.front());
        waiting_.pop_front();
        // Set under the same lock as the removal, so finish() cannot see an empty queue while this
        // screen is still unwritten.
        writing_ = true;
        // Encoding and writing run without the lock; otherwise save() would wait for the disk, and
        // report() would deadlock on taking it.
        hold.unlock();
        write(screen);
        hold.lock();
        writing_ = false;
        // Wakes finish(), which waits for the queue to be empty and the writing done.
        changed_.notify_all();
    }
}

void ScreenCapture::write(const Screen& screen) {
    const std::string png_name = screen.stem + ".png";
    WriteError error;
    const auto png =
        encode_png(screen.width, screen.height, screen.argb,
                   {{kScreenSampleKeyword, std::to_string(screen.sample)}}, error.reason);
    if (!png) error.file = (folder_.path() / png_name).string();
    // When encoding failed, replace_file() is not called and the encoder's reason is kept. The
    // text below is still tried.
    if (!png || !folder_.replace_file(png_name, *png, error)) report(error);

    if (!screen.text) return;
    if (!folder_.replace_file(screen.stem + ".txt", *screen.text, error)) report(error);
}

void ScreenCapture::report(const WriteError& error) {
    // The first screen that fails stands for the rest: they share the folder.
    {
        const std::lock_guard<std::mutex> hold(lock_);
        // error_ being empty doubles as the mark that nothing has failed yet.
        if (!error_.empty()) return;
        error_ = error;
    }
    // Told after the lock is released, so a slow output does not hold up save().
    report_write_failure(error.file, error.reason);
}

}  // namespace jibester
