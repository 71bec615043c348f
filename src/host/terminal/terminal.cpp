// The terminal front end: the machine's screen in a terminal's own cells
// through ncursesw, mode 12h through libchafa, keys decoded into key words.

#define NCURSES_NOMACROS 1
#include <chafa.h>
#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <string_view>

#include "host/cp437.hpp"
#include "host/front_ends.hpp"
#include "host/key_backlog.hpp"
#include "host/modules.hpp"
#include "host/stop_signals.hpp"
#include "host/terminal/picture_maker.hpp"
#include "host/terminal/terminal_guard.hpp"
#include "host/terminal/terminal_keys.hpp"
#include "host/terminal/terminal_screen.hpp"

namespace jibester {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kNeededColumns = 80;
// The PC has 25 rows; a terminal of 24 shows all but the top or the bottom one.
constexpr int kNeededRows = 24;
constexpr int kGraphicsRows = 30;
// Mode 12h pictures are converted again at most this often while the
// program keeps drawing; the last one is always shown.
constexpr auto kSymbolInterval = std::chrono::milliseconds(50);
constexpr auto kImageInterval = std::chrono::milliseconds(100);
constexpr wint_t kCtrlZ = 0x1A;
// Long enough for a terminal over a network; one that never answers costs this once.
constexpr auto kAttributesWait = std::chrono::milliseconds(200);
constexpr std::string_view kKittyDeleteImages = "\x1b_Ga=d\x1b\\";

std::string capability(const char* name) {
    const char* value = tigetstr(name);
    if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return {};
    // Drop padding ($<5>): the handlers write the bytes as they are.
    std::string out;
    for (const char* p = value; *p; ++p) {
        if (p[0] == '$' && p[1] == '<') {
            const char* end = std::strchr(p, '>');
            if (end) {
                p = end;
                continue;
            }
        }
        out += *p;
    }
    return out;
}

// The terminal's cursor for the card's cursor shape: none, the normal one,
// or the very visible one for a cursor that fills half the cell or more.
int cursor_visibility(CursorShape shape) {
    if (shape.hidden()) return 0;
    const int first = shape.first & 0x1F, last = shape.last & 0x1F;
    if (first > last) return 0;  // the card shows no cursor then
    const int height = last < 8 ? 8 : 16;
    return (last - first + 1) * 2 >= height ? 2 : 1;
}

void bind_terminal_keys(TerminalKeyDecoder& decoder) {
    const KeyModifiers none{}, shift{true, false, false}, ctrl{false, false, true},
        alt{false, true, false}, ctrl_shift{true, false, true}, alt_shift{true, true, false};
    struct Standard {
        int code;
        NamedKey key;
        KeyModifiers modifiers;
    };
    const Standard standard[] = {
        {KEY_UP, NamedKey::up, none},
        {KEY_DOWN, NamedKey::down, none},
        {KEY_LEFT, NamedKey::left, none},
        {KEY_RIGHT, NamedKey::right, none},
        {KEY_HOME, NamedKey::home, none},
        {KEY_END, NamedKey::end, none},
        {KEY_IC, NamedKey::insert, none},
        {KEY_DC, NamedKey::del, none},
        {KEY_PPAGE, NamedKey::page_up, none},
        {KEY_NPAGE, NamedKey::page_down, none},
        // The keypad's corners, and the VT220's Find and Select where Home and End are.
        {KEY_A1, NamedKey::home, none},
        {KEY_A3, NamedKey::page_up, none},
        {KEY_C1, NamedKey::end, none},
        {KEY_C3, NamedKey::page_down, none},
        {KEY_FIND, NamedKey::home, none},
        {KEY_SELECT, NamedKey::end, none},
        {KEY_SLEFT, NamedKey::left, shift},
        {KEY_SRIGHT, NamedKey::right, shift},
        {KEY_SR, NamedKey::up, shift},
        {KEY_SF, NamedKey::down, shift},
        {KEY_SHOME, NamedKey::home, shift},
        {KEY_SEND, NamedKey::end, shift},
        {KEY_SIC, NamedKey::insert, shift},
        {KEY_SDC, NamedKey::del, shift},
        {KEY_SPREVIOUS, NamedKey::page_up, shift},
        {KEY_SNEXT, NamedKey::page_down, shift},
        {KEY_BACKSPACE, NamedKey::backspace, none},
        {KEY_ENTER, NamedKey::enter, none},
        {KEY_BTAB, NamedKey::back_tab, none},
        {KEY_BREAK, NamedKey::ctrl_break, none},
    };
    for (const Standard& s : standard) decoder.bind(s.code, s.key, s.modifiers);
    // F1-F12, then the xterm convention for the modified ones: F13-F24 with
    // Shift, F25-F36 Ctrl, F37-F48 both, F49-F60 Alt, F61-F63 Alt with Shift.
    const KeyModifiers banks[] = {none, shift, ctrl, ctrl_shift, alt, alt_shift};
    for (int bank = 0; bank < 6; ++bank) {
        for (int n = 1; n <= 12; ++n) {
            const int number = bank * 12 + n;
            if (number > 63) break;
            decoder.bind(KEY_F(number), static_cast<NamedKey>(int(NamedKey::f1) + n - 1),
                         banks[bank]);
        }
    }
    // The modified cursor keys have no fixed codes: ask for them by name.
    // kLFT is Shift-Left; kLFT3 to kLFT8 add Alt, Ctrl and their mixes.
    const struct {
        const char* name;
        NamedKey key;
    } named[] = {
        {"kUP", NamedKey::up},         {"kDN", NamedKey::down},  {"kLFT", NamedKey::left},
        {"kRIT", NamedKey::right},     {"kHOM", NamedKey::home}, {"kEND", NamedKey::end},
        {"kIC", NamedKey::insert},     {"kDC", NamedKey::del},   {"kPRV", NamedKey::page_up},
        {"kNXT", NamedKey::page_down},
    };
    for (const auto& n : named) {
        for (int modifier = 2; modifier <= 8; ++modifier) {
            const std::string name =
                std::string(n.name) + (modifier == 2 ? "" : std::to_string(modifier));
            const std::string sequence = capability(name.c_str());
            if (sequence.empty()) continue;
            const int code = key_defined(sequence.c_str());
            if (code <= 0) continue;
            const int mask = modifier - 1;
            decoder.bind(code, n.key, {(mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0});
        }
    }
}

enum class PictureMode { symbols, sixels, kitty };

class TerminalFrontEnd final : public FrontEnd {
public:
    // `silent`: the bell makes no sound (--mute, volume 0).
    TerminalFrontEnd(StdioStreams& streams, bool silent) : FrontEnd(streams), silent_(silent) {}
    ~TerminalFrontEnd() override;

    bool open(std::string& why);

    void program_starting(Machine& machine) override;
    void sound_unavailable(const std::string& reason) override;
    void idle(Machine& machine, int timeout_ms) override;
    void ring_bell(Machine& machine) override;
    void program_ended(Machine& machine, bool key_taken) override;
    std::optional<std::uint8_t> read_stdin() override;

private:
    void close_files();
    void make_terminal_blocking();
    void restore_terminal_flags();
    // Straight to the terminal, past curses (flush curses first).
    void write_bytes(std::string_view bytes);
    void choose_picture_mode();
    // Asks the terminal whether it shows sixels, waiting a moment for the answer.
    bool terminal_says_sixels();
    void handle_signals();
    void resize_from_terminal();
    bool large_enough() const { return LINES >= kNeededRows && COLS >= kNeededColumns; }
    void present(Machine& machine);
    // Waits for the terminal's input, a resize, a stop, standard input when
    // `watch_stdin`, or `timeout_ms`, and takes the keys.
    void wait_for_terminal(int timeout_ms, bool watch_stdin = false);
    void show_notice();
    void draw_grid(const TerminalGrid& grid);
    void draw_cell(int row, int column, const TerminalCell& cell);
    short pair_for(short fg, short bg);
    void show_cursor(const Machine& machine);
    // Where a sixel or kitty image of the picture goes, in cells of what size.
    void place_image(PictureMaker::Order& order);
    void send_image(const std::string& image);
    // Has the screen's picture made when it is due.
    void order_picture(const Video& video);
    void keep_final_screen(const Machine& machine, const TerminalGrid& grid);
    void read_keys();
    // Holds back a character whose bytes the next read completes.
    void hold_incomplete_character(std::vector<TerminalInput>& batch);
    // Ctrl-Z: the program stops with the terminal given back, until the shell's fg.
    void suspend_to_shell();
    bool deliver_keys(Machine& machine);
    // Ends the program when poll's `revents` for the terminal tell of a hang-up or an error.
    void end_if_hung_up(short revents);
    void shut_down();
    // The terminal's bell, unless sound is off.
    void bell();

    FILE* tty_ = nullptr;  // /dev/tty, where a standard stream is not the terminal
    FILE* out_ = nullptr;
    FILE* in_ = nullptr;
    int out_fd_ = -1, in_fd_ = -1;
    termios saved_modes_{};
    // The file status flags found on the terminal's output and input, or -1.
    int saved_out_flags_ = -1, saved_in_flags_ = -1;
    // A stop forced while the program's thread is stuck in a write still
    // gives the terminal's modes back.
    ForcedStopFinish give_back_on_forced_stop_{[] { TerminalGuard::give_back_now(); }};
    int wake_fd_ = -1;
    SCREEN* screen_ = nullptr;
    bool utf8_ = true;
    bool ascii_ = false;       // an ASCII locale: Meta in bit 7
    bool byte_input_ = false;  // keys read as bytes: an ASCII or a UTF-8 locale
    bool alternate_screen_ = true;
    bool colour_ = false;
    bool bright_colours_ = false;  // colours 8-15 rather than bold
    std::map<std::pair<short, short>, short> pairs_;
    short next_pair_ = 1;

    TerminalKeyDecoder decoder_;
    std::vector<TerminalInput> held_bytes_;  // the start of a character, read so far
    KeyBacklog pending_keys_;
    bool terminal_gone_ = false;
    bool silent_;

    TerminalGrid shown_;  // what the curses screen holds
    bool full_redraw_ = true;
    std::uint64_t drawn_generation_ = 0;
    bool drawn_graphics_ = false;
    int first_row_ = 0;  // the screen's row at the terminal's top
    int cursor_ = -1;    // curs_set's last value
    bool notice_ = false;
    int notice_rows_ = 0, notice_columns_ = 0;

    PictureMode picture_mode_ = PictureMode::symbols;
    std::unique_ptr<PictureMaker> maker_;
    std::uint64_t ordered_generation_ = 0;
    ChafaTermInfo* chafa_terminal_ = nullptr;
    Clock::time_point last_picture_{};
    bool picture_waiting_ = false;
    bool image_shown_ = false;

    std::string final_screen_;
    std::pair<int, int> final_cursor_{-1, -1};
    Machine* machine_ = nullptr;
};

TerminalFrontEnd::~TerminalFrontEnd() {
    shut_down();
    close_files();
}

void TerminalFrontEnd::close_files() {
    if (chafa_terminal_) chafa_term_info_unref(chafa_terminal_);
    chafa_terminal_ = nullptr;
    if (tty_) std::fclose(tty_);
    tty_ = nullptr;
    if (wake_fd_ >= 0) ::close(wake_fd_);
    wake_fd_ = -1;
}

bool TerminalFrontEnd::open(std::string& why) {
    const char* term = std::getenv("TERM");
    if (term == nullptr || *term == '\0') {
        why = "TERM is not set, so the terminal is unknown";
        return false;
    }
    const bool in_terminal = isatty(STDIN_FILENO) == 1;
    const bool out_terminal = isatty(STDOUT_FILENO) == 1;
    if (!in_terminal || !out_terminal) {
        // The screen goes to the controlling terminal while a standard stream is redirected.
        const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) tty_ = ::fdopen(fd, "r+");
        if (!tty_ && fd >= 0) ::close(fd);
    }
    if (out_terminal) {
        out_ = stdout;
    } else if (tty_) {
        out_ = tty_;
    } else {
        why = "standard output is redirected and there is no controlling terminal";
        return false;
    }
    in_ = in_terminal ? stdin : (tty_ ? tty_ : out_);
    out_fd_ = fileno(out_);
    in_fd_ = fileno(in_);

    wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd_ < 0) {
        why = std::string("no eventfd: ") + std::strerror(errno);
        close_files();
        return false;
    }
    TerminalGuard::Setup guard;
    guard.terminal_fd = out_fd_;
    if (::tcgetattr(out_fd_, &saved_modes_) != 0) {
        why = "the terminal's modes cannot be read";
        close_files();
        return false;
    }
    make_terminal_blocking();
    guard.saved_flags = saved_out_flags_;
    // LC_CTYPE only: numbers are formatted by the program's own rules.
    std::setlocale(LC_CTYPE, "");
    const std::string codeset = nl_langinfo(CODESET);
    utf8_ = codeset == "UTF-8";
    ascii_ = codeset == "ANSI_X3.4-1968";
    // UTF-8 is read byte by byte and decoded by the key decoder: curses would
    // wait for an ill-formed sequence to complete and take the keys after it.
    byte_input_ = ascii_ || utf8_;

    guard.saved_modes = saved_modes_;
    guard.wake_fd = wake_fd_;
    guard.hold_stderr = isatty(STDERR_FILENO) == 1;
    // Before curses starts, so that it installs no handlers of its own for these.
    TerminalGuard::arm(guard);

    use_tioctl(TRUE);
    screen_ = newterm(nullptr, out_, in_);
    if (!screen_) {
        TerminalGuard::disarm();
        TerminalGuard::release_stderr();
        restore_terminal_flags();
        why = std::string("the terminal type '") + term + "' is unknown";
        close_files();
        return false;
    }
    set_term(screen_);
    if (capability("cup").empty()) {
        endwin();
        delscreen(screen_);
        screen_ = nullptr;
        TerminalGuard::disarm();
        TerminalGuard::release_stderr();
        restore_terminal_flags();
        why = std::string("the terminal type '") + term + "' cannot place its cursor";
        close_files();
        return false;
    }
    raw();  // Ctrl-C and Ctrl-\ are keys, not signals; Ctrl-Z is read, then suspends
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    // The rest of an escape sequence is waited for as long as ESCDELAY says
    // (curses reads it), or terminal programs' usual 100 ms: over SSH or a
    // serial line a key's bytes come apart.
    if (!std::getenv("ESCDELAY")) set_escdelay(100);
    if (ascii_) meta(stdscr, TRUE);
    leaveok(stdscr, FALSE);
    scrollok(stdscr, FALSE);
    if (has_colors()) {
        start_color();
        colour_ = COLORS >= 8 && COLOR_PAIRS >= 64;
        bright_colours_ = COLORS >= 16 && COLOR_PAIRS >= 256;
        // Pair 0 as grey on black, painted as such: 8 colours on 8 need all
        // 64 pairs, and pair 0 is one of them.
        if (colour_) assume_default_colors(COLOR_WHITE, COLOR_BLACK);
    }
    bind_terminal_keys(decoder_);
    decoder_.set_eight_bit_meta(ascii_);
    decoder_.set_utf8_bytes(utf8_);

    alternate_screen_ = !capability("smcup").empty();
    TerminalGuard::set_leave_sequence(capability("sgr0") + capability("cnorm") +
                                      capability("rmkx") + capability("rmcup"));
    choose_picture_mode();
    curs_set(0);
    cursor_ = 0;
    return true;
}

void TerminalFrontEnd::make_terminal_blocking() {
    // Left non-blocking by an earlier program, the terminal would have curses
    // spin on every write it cannot take at once; blocking, a write sleeps
    // and a stop signal interrupts it.
    const auto clear_non_blocking = [](int fd) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0 && (flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        return flags;
    };
    saved_out_flags_ = clear_non_blocking(out_fd_);
    if (in_fd_ != out_fd_) saved_in_flags_ = clear_non_blocking(in_fd_);
}

void TerminalFrontEnd::restore_terminal_flags() {
    // Input first: where both are one open terminal, output's flags are the ones found.
    if (saved_in_flags_ >= 0) ::fcntl(in_fd_, F_SETFL, saved_in_flags_);
    if (saved_out_flags_ >= 0) ::fcntl(out_fd_, F_SETFL, saved_out_flags_);
    saved_out_flags_ = saved_in_flags_ = -1;
}

void TerminalFrontEnd::choose_picture_mode() {
    const char* term = std::getenv("TERM");
    SymbolSet symbols = SymbolSet::unicode;
    if (!utf8_) {
        symbols = SymbolSet::ascii;
    } else if (term && std::strncmp(term, "linux", 5) == 0) {
        symbols = SymbolSet::console;
    }
    maker_ = std::make_unique<PictureMaker>(symbols, bright_colours_ || !colour_, wake_fd_);
    // Inside tmux or screen, images would need passing through: keep to symbols.
    if (std::getenv("TMUX") || std::getenv("STY")) return;
    chafa_terminal_ = chafa_term_db_detect(chafa_term_db_get_default(), environ);
    if (!chafa_terminal_) return;
    if (chafa_term_info_have_seq(chafa_terminal_, CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1)) {
        picture_mode_ = PictureMode::kitty;
    } else if (chafa_term_info_have_seq(chafa_terminal_, CHAFA_TERM_SEQ_BEGIN_SIXELS)) {
        picture_mode_ = PictureMode::sixels;
    } else if (terminal_says_sixels()) {
        // A terminal the environment does not name: chafa's sequences for sixels.
        ChafaTermInfo* every_sequence =
            chafa_term_db_get_fallback_info(chafa_term_db_get_default());
        chafa_term_info_supplement(chafa_terminal_, every_sequence);
        chafa_term_info_unref(every_sequence);
        picture_mode_ = PictureMode::sixels;
    }
}

bool TerminalFrontEnd::terminal_says_sixels() {
    // Primary Device Attributes: the answer, ESC [ ? 63;4;... c, lists what the
    // terminal has, and 4 is sixel graphics.
    write_bytes("\x1b[c");
    std::string got;
    const auto deadline = Clock::now() + kAttributesWait;
    std::size_t start = std::string::npos;
    while (start == std::string::npos || got.find('c', start) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd fd{in_fd_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) break;
        char byte;
        if (::read(in_fd_, &byte, 1) != 1) break;
        got += byte;
        start = got.find("\x1b[?");
    }
    const std::size_t end = start == std::string::npos ? start : got.find('c', start);
    std::string attributes;
    if (end != std::string::npos) {
        attributes = got.substr(start + 3, end - start - 3);
        got.erase(start, end - start + 1);
    }
    // Keys typed meanwhile go back for curses to read.
    for (auto byte = got.rbegin(); byte != got.rend(); ++byte) {
        ungetch(static_cast<unsigned char>(*byte));
    }
    return (";" + attributes + ";").find(";4;") != std::string::npos;
}

void TerminalFrontEnd::write_bytes(std::string_view bytes) {
    // A terminal that has gone, or takes nothing after a stop, loses the rest.
    [[maybe_unused]] const int failure = write_fully(out_fd_, bytes);
}

void TerminalFrontEnd::resize_from_terminal() {
    winsize size{};
    if (::ioctl(out_fd_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        resize_term(size.ws_row, size.ws_col);
    }
    full_redraw_ = true;
}

void TerminalFrontEnd::handle_signals() {
    if (TerminalGuard::take_continued()) {
        // The terminal was the shell's meanwhile: take it back whole.
        reset_prog_mode();
        const std::string enter = capability("smcup") + capability("smkx");
        std::fflush(out_);
        write_bytes(enter);
        cursor_ = -1;
        resize_from_terminal();
    }
    if (TerminalGuard::take_resized()) resize_from_terminal();
}

short TerminalFrontEnd::pair_for(short fg, short bg) {
    if (fg == COLOR_WHITE && bg == COLOR_BLACK) return 0;
    const auto found = pairs_.find({fg, bg});
    if (found != pairs_.end()) return found->second;
    if (next_pair_ >= COLOR_PAIRS) return 0;
    const short pair = next_pair_++;
    init_pair(pair, fg, bg);
    pairs_[{fg, bg}] = pair;
    return pair;
}

void TerminalFrontEnd::draw_cell(int row, int column, const TerminalCell& cell) {
    attr_t attributes = A_NORMAL;
    short pair = 0;
    char32_t ch = cell.ch;
    bool blink = cell.blink;
    if (colour_) {
        short fg = cell.fg, bg = cell.bg;
        if (!bright_colours_) {
            if (fg & 8) attributes |= A_BOLD;
            fg &= 7;
            bg &= 7;
        }
        if (fg == bg && !(attributes & A_BOLD)) {
            // Invisible text: a blank, with a colour pair that exists anyway.
            ch = U' ';
            fg = bg == 0 ? 7 : 0;
            blink = false;
        }
        pair = pair_for(fg, bg);
    } else {
        if (cell.fg & 8) attributes |= A_BOLD;
        if (cell.bg != 0) attributes |= A_REVERSE;
    }
    if (blink) attributes |= A_BLINK;

    cchar_t shown{};
    wchar_t text[2] = {static_cast<wchar_t>(ch), L'\0'};
    bool printable = ch >= 0x20 && ::wcwidth(text[0]) == 1;
    if (printable && !utf8_) {
        char bytes[MB_LEN_MAX];
        std::mbstate_t state{};
        printable = std::wcrtomb(bytes, text[0], &state) != static_cast<std::size_t>(-1);
    }
    if (!printable) text[0] = static_cast<wchar_t>(nearest_ascii(ch));
    setcchar(&shown, text, attributes, pair, nullptr);
    mvwadd_wch(stdscr, row, column, &shown);
}

void TerminalFrontEnd::draw_grid(const TerminalGrid& grid) {
    const bool same_shape = shown_.rows == grid.rows && shown_.columns == grid.columns;
    if (full_redraw_ || !same_shape) {
        werase(stdscr);
        clearok(curscr, TRUE);
        shown_ = TerminalGrid();
    }
    const bool compare = shown_.rows == grid.rows && shown_.columns == grid.columns;
    for (int row = 0; row < std::min(grid.rows, LINES); ++row) {
        for (int column = 0; column < std::min(grid.columns, COLS); ++column) {
            const TerminalCell& cell = grid.at(row, column);
            if (compare && shown_.at(row, column) == cell) continue;
            draw_cell(row, column, cell);
        }
    }
    shown_ = grid;
    full_redraw_ = false;
}

void TerminalFrontEnd::show_notice() {
    werase(stdscr);
    clearok(curscr, TRUE);
    shown_ = TerminalGrid();
    const std::string lines[] = {
        "JIBESTER needs a terminal of at least " + std::to_string(kNeededColumns) + "x" +
            std::to_string(kNeededRows) + ".",
        "This one is " + std::to_string(COLS) + "x" + std::to_string(LINES) +
            ": please make it larger.",
    };
    const int top = std::max(0, (LINES - 2) / 2);
    for (int i = 0; i < 2 && top + i < LINES; ++i) {
        const int width = static_cast<int>(lines[i].size());
        const int left = std::max(0, (COLS - width) / 2);
        mvwaddnstr(stdscr, top + i, left, lines[i].c_str(), COLS - left);
    }
    if (cursor_ != 0) curs_set(0);
    cursor_ = 0;
    wnoutrefresh(stdscr);
    doupdate();
    notice_ = true;
    notice_rows_ = LINES;
    notice_columns_ = COLS;
}

void TerminalFrontEnd::show_cursor(const Machine& machine) {
    const Video& video = machine.video;
    const auto cursor = video.read_cursor();
    int visibility = video.graphics() ? 0 : cursor_visibility(cursor.shape);
    const int row = cursor.row - first_row_;
    if (row < 0 || row >= std::min(video.rows(), LINES) ||
        cursor.column >= std::min(video.columns(), COLS)) {
        visibility = 0;
    }
    if (visibility != cursor_) {
        // A terminal without the very visible cursor still has the normal one.
        if (curs_set(visibility) == ERR && visibility == 2) curs_set(1);
        cursor_ = visibility;
    }
    if (visibility != 0) wmove(stdscr, row, cursor.column);
}

void TerminalFrontEnd::place_image(PictureMaker::Order& order) {
    winsize size{};
    ::ioctl(out_fd_, TIOCGWINSZ, &size);
    int cell_width = size.ws_col && size.ws_xpixel ? size.ws_xpixel / size.ws_col : 0;
    int cell_height = size.ws_row && size.ws_ypixel ? size.ws_ypixel / size.ws_row : 0;
    if (cell_width <= 0 || cell_height <= 0) {
        cell_width = 10;
        cell_height = 20;
    }
    // As large as fits, at 4:3, but no more than twice the card's pixels.
    gint columns = COLS, rows = LINES;
    chafa_calc_canvas_geometry(Video::kPixelWidth, Video::kPixelHeight, &columns, &rows,
                               static_cast<gfloat>(cell_width) / static_cast<gfloat>(cell_height),
                               TRUE, FALSE);
    // One row short of the bottom, so that the cursor after the image
    // scrolls nothing.
    if (rows >= LINES && LINES > 1) {
        rows = LINES - 1;
        columns = rows * cell_height * 4 / 3 / cell_width;
    }
    while (columns * cell_width > 2 * Video::kPixelWidth && columns > 1) {
        columns = columns * 3 / 4;
        rows = rows * 3 / 4;
    }
    order.image = true;
    order.kind = picture_mode_ == PictureMode::sixels ? TerminalPicture::PixelKind::sixels
                                                      : TerminalPicture::PixelKind::kitty;
    order.terminal = chafa_terminal_;
    order.image_columns = columns;
    order.image_rows = std::max(1, rows);
    order.cell_width = cell_width;
    order.cell_height = cell_height;
}

void TerminalFrontEnd::send_image(const std::string& image) {
    if (image.empty()) return;
    // Drawn behind curses' back from the top left corner; the cursor goes back after.
    const std::string out =
        "\x1b"
        "7\x1b[1;1H" +
        image +
        "\x1b"
        "8";
    std::fflush(out_);
    write_bytes(out);
    image_shown_ = true;
}

void TerminalFrontEnd::keep_final_screen(const Machine& machine, const TerminalGrid& grid) {
    // A picture is kept whole; text up to the cursor's line.
    const auto cursor = machine.video.read_cursor();
    final_cursor_ = {cursor.row, cursor.column};
    const bool graphics = machine.video.graphics();
    final_screen_ =
        final_screen_text(grid, graphics ? grid.rows : cursor.row, graphics ? 0 : cursor.column,
                          {colour_, bright_colours_, utf8_});
    if (!alternate_screen_) {
        // Without a screen of its own curses drew on the terminal's, where
        // the final screen already is: the cursor only goes below it.
        int lines = 0;
        for (std::size_t at = final_screen_.find('\n'); at != std::string::npos;
             at = final_screen_.find('\n', at + 1)) {
            ++lines;
        }
        const std::string move = capability("cup");
        const char* below = move.empty() ? nullptr : tiparm(move.c_str(), lines - first_row_, 0);
        final_screen_ = below ? below : "";
    }
    TerminalGuard::set_final_screen(final_screen_);
}

void TerminalFrontEnd::present(Machine& machine) {
    machine_ = &machine;
    if (!screen_) return;
    if (!large_enough()) {
        if (!notice_ || notice_rows_ != LINES || notice_columns_ != COLS) show_notice();
        return;
    }
    if (notice_) {
        notice_ = false;
        full_redraw_ = true;
    }
    const Video& video = machine.video;
    const bool graphics = video.graphics();
    if (graphics != drawn_graphics_) {
        full_redraw_ = true;
        if (image_shown_ && picture_mode_ == PictureMode::kitty) {
            write_bytes(kKittyDeleteImages);  // kitty keeps images past a clear
        }
        image_shown_ = false;
    }
    std::string image;
    if (!graphics) {
        const TerminalGrid grid = text_grid(video);
        const auto cursor = video.read_cursor();
        // A terminal a row short shows the rows that hold the cursor and the last row's text.
        const int first = first_row_shown(grid, LINES, cursor.row);
        if (full_redraw_ || video.generation() != drawn_generation_ || first != first_row_) {
            draw_grid(grid_rows(grid, first, std::min(grid.rows, LINES)));
            first_row_ = first;
            keep_final_screen(machine, grid);
            drawn_generation_ = video.generation();
            drawn_graphics_ = false;
        } else if (cursor.row != final_cursor_.first || cursor.column != final_cursor_.second) {
            keep_final_screen(machine, grid);  // the final screen ends at the cursor's line
        }
    }
    // A picture made for a screen that has gone since is dropped.
    std::optional<PictureMaker::Made> made = maker_->take();
    if (graphics) {
        const int rows = std::min(LINES, kGraphicsRows);
        if (full_redraw_) {
            // Cleared at once; the picture follows as soon as it is made.
            draw_grid(TerminalGrid(rows, kNeededColumns));
            first_row_ = 0;
            picture_waiting_ = true;
            last_picture_ = {};
        }
        if (made) {
            draw_grid(picture_mode_ == PictureMode::symbols ? made->symbols
                                                            : TerminalGrid(rows, kNeededColumns));
            first_row_ = 0;
            keep_final_screen(machine, made->symbols);
            image = std::move(made->image);
            drawn_generation_ = made->generation;
            drawn_graphics_ = true;
        }
        order_picture(video);
    }
    show_cursor(machine);
    wnoutrefresh(stdscr);
    doupdate();
    send_image(image);
}

void TerminalFrontEnd::order_picture(const Video& video) {
    if (ordered_generation_ == video.generation() && !picture_waiting_) return;
    const auto interval = picture_mode_ == PictureMode::symbols ? kSymbolInterval : kImageInterval;
    const auto now = Clock::now();
    if (now - last_picture_ < interval || maker_->busy()) {
        picture_waiting_ = true;  // the idle wait comes back for it
        return;
    }
    PictureMaker::Order order{video, kNeededColumns, std::min(LINES, kGraphicsRows)};
    if (picture_mode_ != PictureMode::symbols) place_image(order);
    maker_->order(std::move(order));
    ordered_generation_ = video.generation();
    last_picture_ = now;
    picture_waiting_ = false;
}

void TerminalFrontEnd::read_keys() {
    std::vector<TerminalInput> batch;
    bool suspend = false;
    for (;;) {
        wint_t value = 0;
        int got;
        if (byte_input_) {
            got = wgetch(stdscr);
            if (got == ERR) break;
            if (got >= KEY_MIN) {
                value = static_cast<wint_t>(got);
                got = KEY_CODE_YES;
            } else {
                value = static_cast<wint_t>(got);
                got = OK;
            }
        } else {
            got = wget_wch(stdscr, &value);
            if (got == ERR) break;
        }
        if (got == KEY_CODE_YES && value == KEY_RESIZE) {
            resize_from_terminal();
            continue;
        }
        if (got == OK && value == kCtrlZ) {
            suspend = true;
            break;  // what was typed after it waits for the return
        }
        if (got == KEY_CODE_YES && !decoder_.bound(static_cast<int>(value))) {
            // A key the description names that the PC lacks (the Linux
            // console's ^Z is "suspend"): what the terminal sent for it.
            if (char* sent = keybound(static_cast<int>(value), 0)) {
                for (const char* c = sent; *c; ++c) {
                    batch.push_back({false, static_cast<unsigned char>(*c)});
                }
                std::free(sent);
            }
            continue;
        }
        batch.push_back({got == KEY_CODE_YES, static_cast<std::uint32_t>(value)});
    }
    hold_incomplete_character(batch);
    for (const auto& key : decoder_.decode(batch)) {
        if (!key || !pending_keys_.add(*key)) {
            bell();  // no key of the PC's for it, or far too much typed ahead
        }
    }
    if (suspend) suspend_to_shell();
}

void TerminalFrontEnd::suspend_to_shell() {
    if (!TerminalGuard::can_stop()) {
        bell();  // stops are ignored here, so nobody could take the program on again
        return;
    }
    std::fflush(out_);
    // The whole process group, as the terminal's own suspend key would; the
    // guard gives the terminal to the shell, and handle_signals takes it back.
    ::kill(0, SIGTSTP);
}

void TerminalFrontEnd::hold_incomplete_character(std::vector<TerminalInput>& batch) {
    batch.insert(batch.begin(), held_bytes_.begin(), held_bytes_.end());
    const std::size_t held = decoder_.incomplete_character(batch);
    held_bytes_.assign(batch.end() - static_cast<std::ptrdiff_t>(held), batch.end());
    batch.resize(batch.size() - held);
}

bool TerminalFrontEnd::deliver_keys(Machine& machine) {
    return pending_keys_.deliver(machine.keyboard);
}

void TerminalFrontEnd::idle(Machine& machine, int timeout_ms) {
    machine_ = &machine;
    if (!screen_ || terminal_gone_) throw PowerOff{};
    check_stop_signal();
    handle_signals();
    const bool delivered = deliver_keys(machine);
    present(machine);
    if (delivered && machine.key_wanted()) return;

    int timeout = timeout_ms;
    if (picture_waiting_ && !maker_->busy()) {  // a busy maker wakes the wait itself
        const auto interval =
            picture_mode_ == PictureMode::symbols ? kSymbolInterval : kImageInterval;
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
            last_picture_ + interval - Clock::now());
        const int picture_due = std::max(1, static_cast<int>(wait.count()));
        if (timeout < 0 || picture_due < timeout) timeout = picture_due;
    }
    // Redirected output is gathered in blocks; whoever reads it sees it before we wait.
    streams_.flush();
    wait_for_terminal(timeout, machine.stdin_wanted());
    deliver_keys(machine);
    check_stop_signal();
}

void TerminalFrontEnd::wait_for_terminal(int timeout_ms, bool watch_stdin) {
    // Redirected answers are waited for beside the terminal's keys.
    pollfd fds[3] = {
        {in_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}, {watch_stdin ? STDIN_FILENO : -1, POLLIN, 0}};
    const int ready = ::poll(fds, 3, timeout_ms);
    if (ready > 0 && (fds[1].revents & POLLIN)) {
        std::uint64_t count;
        [[maybe_unused]] const ssize_t ignored = ::read(wake_fd_, &count, sizeof count);
    }
    if (ready > 0 && (fds[0].revents & POLLIN)) read_keys();
    if (ready > 0) end_if_hung_up(fds[0].revents);
    handle_signals();
}

void TerminalFrontEnd::program_starting(Machine& machine) {
    machine_ = &machine;
    // Nothing is drawn or played while the terminal is too small, so that
    // the first screen and the first sound wait until it can show them.
    handle_signals();
    while (!large_enough()) {
        present(machine);
        check_stop_signal();
        wait_for_terminal(-1);
    }
}

void TerminalFrontEnd::sound_unavailable(const std::string& reason) {
    if (!alternate_screen_) {
        FrontEnd::sound_unavailable(reason);  // held back with standard error until the end
        return;
    }
    // Told on the terminal's own screen, above where the final screen will go.
    std::fflush(out_);
    write_bytes(capability("rmcup") + "jibester: " + no_sound_notice(reason) + "\r\n" +
                capability("smcup"));
    full_redraw_ = true;
    notice_ = false;
}

void TerminalFrontEnd::ring_bell(Machine& machine) {
    present(machine);  // the text before the bell shows with it
    if (screen_) bell();
}

void TerminalFrontEnd::bell() {
    // No visual bell either: terminals pad it with a delay of 100 ms or so,
    // which the program's thread would spend waiting.
    if (!silent_) beep();
}

void TerminalFrontEnd::end_if_hung_up(short revents) {
    if (!(revents & (POLLHUP | POLLERR | POLLNVAL))) return;
    // The terminal has gone, with or without a SIGHUP reaching us (one that
    // is ignored, say): poll would report it at once for ever, so end as the
    // signal does.
    terminal_gone_ = true;
    request_stop(SIGHUP);
    throw PowerOff{};
}

std::optional<std::uint8_t> TerminalFrontEnd::read_stdin() {
    if (terminal_gone_) throw PowerOff{};
    if (!streams_.has_buffered_input()) {
        // Input that never runs out would keep a program whose terminal has
        // gone running; a look before each block read finds that out.
        pollfd fd{in_fd_, POLLIN, 0};
        if (::poll(&fd, 1, 0) > 0) end_if_hung_up(fd.revents);
    }
    // Answers come from a file or pipe: show what was echoed before waiting.
    if (machine_ && screen_) {
        handle_signals();
        present(*machine_);
    }
    return FrontEnd::read_stdin();
}

void TerminalFrontEnd::program_ended(Machine& machine, bool key_taken) {
    (void)key_taken;  // the terminal keeps nothing up after the end
    if (screen_) {
        handle_signals();
        // The last picture, even if one was held back, made and shown.
        maker_->finish();
        last_picture_ = {};
        present(machine);
        maker_->finish();
        present(machine);
        // From the screen as it ends, whatever the terminal showed last.
        const Video& video = machine.video;
        keep_final_screen(machine, video.graphics()
                                       ? maker_->cells_now(video, kNeededColumns, kGraphicsRows)
                                       : text_grid(video));
    }
    shut_down();
    machine_ = nullptr;
}

void TerminalFrontEnd::shut_down() {
    if (!screen_) return;
    TerminalGuard::disarm();
    if (image_shown_ && picture_mode_ == PictureMode::kitty) write_bytes(kKittyDeleteImages);
    curs_set(1);
    endwin();
    std::fflush(out_);
    // endwin puts back what curses found; this makes sure of it.
    ::tcsetattr(out_fd_, TCSADRAIN, &saved_modes_);
    // The final screen on the main screen, so that it stays in the scrollback.
    write_bytes(final_screen_);
    restore_terminal_flags();
    TerminalGuard::release_stderr();
    delscreen(screen_);
    screen_ = nullptr;
}

}  // namespace

std::unique_ptr<FrontEnd> make_terminal_front_end(StdioStreams& streams, const Options& options,
                                                  std::string& why) {
    auto front_end =
        std::make_unique<TerminalFrontEnd>(streams, options.mute || options.volume == 0);
    if (!front_end->open(why)) return nullptr;
    return front_end;
}

}  // namespace jibester

JIBESTER_MODULE_ENTRY(terminal, jibester::make_terminal_front_end);
