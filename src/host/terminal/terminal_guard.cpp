#include "host/terminal/terminal_guard.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace jibester {

namespace {

// Signals that end the process where nobody handles them.
constexpr std::array kEndingSignals = {SIGTERM, SIGHUP,  SIGINT,  SIGQUIT, SIGXCPU,   SIGXFSZ,
                                       SIGALRM, SIGUSR1, SIGUSR2, SIGPIPE, SIGVTALRM, SIGPROF};
// Faults and aborts, which a sanitizer or debugging aid may handle too.
constexpr std::array kCrashSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

struct GuardState {
    std::atomic<bool> armed{false};
    int terminal_fd = -1;
    termios saved_modes{};
    std::array<char, 512> leave_sequence{};
    std::atomic<std::size_t> leave_length{0};
    int wake_fd = -1;
    // The final screen, double-buffered: a handler reads the one in force
    // while the next is written into the other.
    std::array<std::string, 2> final_screens;
    std::atomic<int> final_index{0};
    int stderr_original = -1;
    int stderr_held = -1;
    std::atomic<bool> resized{false}, continued{false};
    std::array<struct sigaction, NSIG> previous{};
    std::array<bool, NSIG> replaced{};
    bool at_exit_registered = false;
};

GuardState& state() {
    static GuardState guard;
    return guard;
}

// Signal handlers run on a stack of their own, so that a stack overflow
// still gives the terminal back.
alignas(16) std::array<std::uint8_t, 64 * 1024> handler_stack;

void write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = ::write(fd, data, size);
        if (sent > 0) {
            data += sent;
            size -= static_cast<std::size_t>(sent);
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

void poke_wake_fd() {
    const int fd = state().wake_fd;
    if (fd < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(fd, &one, sizeof one);
}

// Async-signal-safe: only write, dup2, pread and close.
void release_stderr_now() {
    GuardState& s = state();
    if (s.stderr_original < 0) return;
    ::dup2(s.stderr_original, STDERR_FILENO);
    ::close(s.stderr_original);
    s.stderr_original = -1;
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
        const ssize_t got = ::pread(s.stderr_held, buffer, sizeof buffer, offset);
        if (got <= 0) break;
        write_all(STDERR_FILENO, buffer, static_cast<std::size_t>(got));
        offset += got;
    }
    ::close(s.stderr_held);
    s.stderr_held = -1;
}

// Async-signal-safe as well.
void restore_now() {
    GuardState& s = state();
    if (!s.armed.exchange(false)) return;
    write_all(s.terminal_fd, s.leave_sequence.data(), s.leave_length.load());
    ::tcsetattr(s.terminal_fd, TCSADRAIN, &s.saved_modes);
    const std::string& final_screen = s.final_screens[std::size_t(s.final_index.load())];
    write_all(s.terminal_fd, final_screen.data(), final_screen.size());
    release_stderr_now();
}

// Runs the handler that was in place before ours.
void call_previous(int signal_number, siginfo_t* info, void* context) {
    const struct sigaction& theirs = state().previous[std::size_t(signal_number)];
    if (theirs.sa_flags & SA_SIGINFO) {
        if (theirs.sa_sigaction) theirs.sa_sigaction(signal_number, info, context);
    } else if (theirs.sa_handler != SIG_DFL && theirs.sa_handler != SIG_IGN) {
        theirs.sa_handler(signal_number);
    }
}

// A signal the program watches itself (it ends cleanly on it): its own
// handler runs, and the front end's poll wakes, whichever thread took it.
void on_watched_signal(int signal_number, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    call_previous(signal_number, info, context);
    poke_wake_fd();
    errno = saved_errno;
}

// Nobody else handles it: the terminal comes back, then the process dies of
// the signal as it would have without us.
void on_ending_signal(int signal_number, siginfo_t*, void*) {
    restore_now();
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

// A crash: the terminal comes back first, then whatever handled the signal
// before us (a sanitizer's report, say) or its default action gets it as it
// came. A fault the kernel raised happens again on returning; a signal sent
// is sent again.
void on_crash(int signal_number, siginfo_t* info, void*) {
    restore_now();
    ::sigaction(signal_number, &state().previous[std::size_t(signal_number)], nullptr);
    if (info == nullptr || info->si_code <= 0) ::raise(signal_number);
}

void on_resize(int, siginfo_t*, void*) {
    const int saved_errno = errno;
    state().resized = true;
    poke_wake_fd();
    errno = saved_errno;
}

// A stop, from outside or from the front end's Ctrl-Z: the shell gets its
// terminal back while we are stopped, and the front end takes it again when
// we go on.
void on_stop(int signal_number, siginfo_t*, void*) {
    const int saved_errno = errno;
    GuardState& s = state();
    if (s.armed) {
        write_all(s.terminal_fd, s.leave_sequence.data(), s.leave_length.load());
        ::tcsetattr(s.terminal_fd, TCSADRAIN, &s.saved_modes);
    }
    struct sigaction ours {};
    ::sigaction(signal_number, nullptr, &ours);
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
    sigset_t stop{};
    sigemptyset(&stop);
    sigaddset(&stop, signal_number);
    ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);  // stopped here until SIGCONT
    ::sigaction(signal_number, &ours, nullptr);
    s.continued = true;
    poke_wake_fd();
    errno = saved_errno;
}

void on_continue(int, siginfo_t*, void*) {
    const int saved_errno = errno;
    state().continued = true;
    poke_wake_fd();
    errno = saved_errno;
}

void at_exit() {
    restore_now();
}

using Handler = void (*)(int, siginfo_t*, void*);

void install(int signal_number, Handler handler, int flags) {
    GuardState& s = state();
    struct sigaction action {};
    action.sa_sigaction = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags | SA_SIGINFO;
    ::sigaction(signal_number, &action, &s.previous[std::size_t(signal_number)]);
    s.replaced[std::size_t(signal_number)] = true;
}

bool ignored(int signal_number, struct sigaction& current) {
    ::sigaction(signal_number, nullptr, &current);
    // A signal the caller ignores (nohup, say) stays ignored.
    return !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN;
}

bool handled(const struct sigaction& current) {
    return (current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL;
}

}  // namespace

void TerminalGuard::arm(const Setup& setup) {
    GuardState& s = state();
    s.terminal_fd = setup.terminal_fd;
    s.saved_modes = setup.saved_modes;
    s.leave_length = 0;
    s.wake_fd = setup.wake_fd;
    s.final_screens = {};
    s.final_index = 0;

    if (setup.hold_stderr && s.stderr_original < 0) {
        const int held = ::memfd_create("jibester-stderr", MFD_CLOEXEC);
        const int original = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        if (held >= 0 && original >= 0 && ::dup2(held, STDERR_FILENO) >= 0) {
            s.stderr_held = held;
            s.stderr_original = original;
        } else {
            if (held >= 0) ::close(held);
            if (original >= 0) ::close(original);
        }
    }

    stack_t stack{};
    ::sigaltstack(nullptr, &stack);
    if (stack.ss_flags & SS_DISABLE) {  // keep one that is there already
        stack.ss_sp = handler_stack.data();
        stack.ss_size = handler_stack.size();
        stack.ss_flags = 0;
        ::sigaltstack(&stack, nullptr);
    }
    s.armed = true;
    struct sigaction current {};
    for (int signal_number : kEndingSignals) {
        if (ignored(signal_number, current)) continue;
        if (handled(current)) {
            install(signal_number, on_watched_signal, current.sa_flags & ~SA_RESETHAND);
        } else {
            install(signal_number, on_ending_signal, SA_ONSTACK);
        }
    }
    for (int signal_number : kCrashSignals) {
        if (!ignored(signal_number, current)) install(signal_number, on_crash, SA_ONSTACK);
    }
    install(SIGWINCH, on_resize, SA_RESTART);
    install(SIGCONT, on_continue, SA_RESTART);
    if (!ignored(SIGTSTP, current) && !handled(current)) install(SIGTSTP, on_stop, SA_RESTART);
    if (!s.at_exit_registered) {
        std::atexit(at_exit);
        s.at_exit_registered = true;
    }
}

void TerminalGuard::set_leave_sequence(const std::string& bytes) {
    GuardState& s = state();
    s.leave_length = 0;  // a handler meanwhile writes none of it
    const std::size_t length = std::min(bytes.size(), s.leave_sequence.size());
    std::copy_n(bytes.begin(), length, s.leave_sequence.begin());
    s.leave_length = length;
}

void TerminalGuard::set_final_screen(const std::string& text) {
    GuardState& s = state();
    const int next = 1 - s.final_index.load();
    s.final_screens[std::size_t(next)] = text;
    s.final_index = next;
}

void TerminalGuard::disarm() {
    GuardState& s = state();
    s.armed = false;
    for (std::size_t i = 0; i < s.replaced.size(); ++i) {
        if (!s.replaced[i]) continue;
        ::sigaction(static_cast<int>(i), &s.previous[i], nullptr);
        s.replaced[i] = false;
    }
    s.wake_fd = -1;
}

void TerminalGuard::release_stderr() {
    release_stderr_now();
}

bool TerminalGuard::can_stop() {
    return state().replaced[SIGTSTP];
}

bool TerminalGuard::take_resized() {
    return state().resized.exchange(false);
}

bool TerminalGuard::take_continued() {
    return state().continued.exchange(false);
}

}  // namespace jibester
