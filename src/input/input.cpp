#include "input/input.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "input/convert.hpp"
#include "input/keys.hpp"
#include "screen/display.hpp"
#include "sound/tone.hpp"

namespace jibester {

namespace {

constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kLf = 0x0A;
constexpr std::size_t kTypeAheadGroup = 16;

constexpr CursorShape kOverwriteCursor{7, 7};
constexpr CursorShape kInsertCursor{4, 7};

enum class Action {
    // The first group: these also turn insert mode off.
    enter,
    left,
    right,
    word_left,
    word_right,
    home,
    end,
    erase_to_end,
    erase_line,
    nothing,
    break_key,
    // The second group.
    backspace,
    erase_at_index,
    tab,
    toggle_insert,
    toggle_key_line,
    // The rest.
    type,
    refuse,
    ignore,
};

bool in_first_group(Action action) {
    return action <= Action::break_key;
}

struct Key {
    Action action;
    std::uint8_t character = 0;  // for Action::type
};

// What each control byte does, typed with Ctrl or read from redirected input.
constexpr std::array<Action, 32> kControlActions = {
    Action::refuse,           // 00 Ctrl-@
    Action::type,             // 01 Ctrl-A
    Action::word_left,        // 02 Ctrl-B
    Action::break_key,        // 03 Ctrl-C
    Action::type,             // 04 Ctrl-D
    Action::erase_to_end,     // 05 Ctrl-E
    Action::word_right,       // 06 Ctrl-F
    Action::refuse,           // 07 Ctrl-G
    Action::backspace,        // 08 Ctrl-H, Backspace
    Action::tab,              // 09 Ctrl-I, Tab
    Action::nothing,          // 0A Ctrl-J
    Action::home,             // 0B Ctrl-K
    Action::refuse,           // 0C Ctrl-L
    Action::enter,            // 0D Ctrl-M, Enter
    Action::end,              // 0E Ctrl-N
    Action::type,             // 0F Ctrl-O
    Action::type,             // 10 Ctrl-P
    Action::type,             // 11 Ctrl-Q
    Action::toggle_insert,    // 12 Ctrl-R
    Action::type,             // 13 Ctrl-S
    Action::toggle_key_line,  // 14 Ctrl-T
    Action::erase_line,       // 15 Ctrl-U
    Action::type,             // 16 Ctrl-V
    Action::type,             // 17 Ctrl-W
    Action::type,             // 18 Ctrl-X
    Action::type,             // 19 Ctrl-Y
    Action::type,             // 1A Ctrl-Z
    Action::erase_line,       // 1B Esc
    Action::right,            // 1C Ctrl-backslash
    Action::left,             // 1D Ctrl-]
    Action::refuse,           // 1E Ctrl-^
    Action::refuse,           // 1F Ctrl-_
};

bool alt_letter_scan(std::uint8_t s) {
    return (s >= 0x10 && s <= 0x19) || (s >= 0x1E && s <= 0x26) || (s >= 0x2C && s <= 0x32);
}

Action extended_action(std::uint8_t s) {
    namespace scan = keys::scan;
    switch (s) {
        case scan::kCtrlBreak:
            return Action::break_key;
        case scan::kLeft:
            return Action::left;
        case scan::kRight:
            return Action::right;
        case scan::kCtrlLeft:
            return Action::word_left;
        case scan::kCtrlRight:
            return Action::word_right;
        case scan::kHome:
            return Action::home;
        case scan::kEnd:
            return Action::end;
        case scan::kCtrlEnd:
            return Action::erase_to_end;
        case scan::kInsert:
            return Action::toggle_insert;
        case scan::kDelete:
            return Action::erase_at_index;
        case scan::kCtrlHome:
        case scan::kUp:
        case scan::kDown:
        case scan::kCtrlPageDown:
        case scan::kPageUp:
        case scan::kPageDown:
        case scan::kCtrlPageUp:
        case scan::kShiftTab:
        case scan::kCtrl2:
        case scan::kCtrlPrintScreen:
            return Action::refuse;
        default:
            break;
    }
    const bool alt_digit = s >= scan::kAlt1 && s <= scan::kAlt0;
    const bool modified_f1_to_f10 = s >= scan::kShiftF1 && s <= scan::kAltF10;
    const bool modified_f11_f12 = s >= scan::kShiftF11 && s <= scan::kAltF12;
    if (alt_letter_scan(s) || alt_digit || modified_f1_to_f10 || modified_f11_f12) {
        return Action::refuse;
    }
    // F1 to F12 would type their key's text, which is empty; other keys mean nothing here.
    return Action::ignore;
}

Key key_of_byte(std::uint8_t c) {
    if (c >= 0x20) return {Action::type, c};
    return {kControlActions[c], c};
}

Key key_of_word(KeyWord word, bool enhanced) {
    const std::uint8_t c = key_char(word);
    const std::uint8_t s = key_scan(word);
    // A character E0h or F0h with a scan code is an extended key of the
    // enhanced functions; with scan code 0 it was typed on the keypad with Alt.
    const bool extended = c == 0 || (enhanced && (c == 0xE0 || c == 0xF0) && s != 0);
    if (extended) return {extended_action(s)};
    return key_of_byte(c);
}

bool is_word_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

class LineEditor {
public:
    explicit LineEditor(Runtime& rt)
        : rt_(rt),
          line_(rt.input),
          rows_(rt.input.rows),
          from_stdin_(rt.frame.stdin_redirected),
          enhanced_(rt.frame.enhanced_keyboard) {
        prepare_display(rt);
        line_.line.clear();
        line_.index = 0;
        line_.insert = false;
        // A prompt that filled its row leaves the cursor pending: the line starts below.
        if (rt.screen.cursor_column > rt.screen.columns) end_of_line(rt);
        start_column_ = rt.screen.cursor_column;
        rows_.assign(1, rt.screen.cursor_row);
        place_cursor();
    }

    ByteString run() {
        for (;;) {
            const Key key = next_key();
            if (in_first_group(key.action)) line_.insert = false;
            switch (key.action) {
                case Action::enter:
                    return line_.line;
                case Action::type:
                    type_group(key.character);
                    break;
                case Action::left:
                    if (line_.index > 0) move_to(line_.index - 1);
                    break;
                case Action::right:
                    if (line_.index < line_.line.size()) {
                        move_to(line_.index + 1);
                    } else {
                        put_text(" ");
                    }
                    break;
                case Action::word_left:
                    move_to(word_left());
                    break;
                case Action::word_right:
                    move_to(word_right());
                    break;
                case Action::home:
                    move_to(0);
                    break;
                case Action::end:
                    move_to(line_.line.size());
                    break;
                case Action::erase_to_end:
                    line_.line.erase(line_.index);
                    changed_from(line_.index);
                    break;
                case Action::erase_line:
                    line_.line.clear();
                    line_.index = 0;
                    changed_from(0);
                    break;
                case Action::break_key:
                    move_to(line_.line.size());
                    break_program(rt_);
                case Action::backspace:
                    backspace();
                    break;
                case Action::erase_at_index:
                    if (line_.index < line_.line.size()) {
                        line_.line.erase(line_.index, 1);
                        changed_from(line_.index);
                    }
                    break;
                case Action::tab:
                    put_text(std::string(8 - line_.index % 8, ' '));
                    break;
                case Action::toggle_insert:
                    line_.insert = !line_.insert;
                    break;
                case Action::toggle_key_line:
                    toggle_labels();
                    break;
                case Action::refuse:
                    beep(rt_);
                    break;
                case Action::nothing:
                case Action::ignore:
                    break;
            }
        }
    }

private:
    struct Place {
        int row, column;
    };

    Key next_key() {
        if (from_stdin_) {
            // The cursor shows unless output is redirected too.
            if (rt_.frame.stdout_redirected) return next_byte();
            show_cursor();
            const Key key = next_byte();
            place_cursor();
            return key;
        }
        show_cursor();
        const KeyWord word = rt_.machine.read_key(enhanced_);
        place_cursor();  // hidden while the key is worked on
        return key_of_word(word, enhanced_);
    }

    Key next_byte() {
        for (;;) {
            const auto byte = rt_.machine.dos.read_stdin();
            if (!byte) raise_error(rt_, error::kInputPastEnd);
            const bool after_cr = line_.last_byte_was_cr;
            line_.last_byte_was_cr = *byte == kCr;
            // Files end their lines with CR, LF or CR LF alike.
            if (*byte == kLf) {
                if (after_cr) continue;
                return {Action::enter};
            }
            return key_of_byte(*byte);
        }
    }

    // Plain characters already waiting join the first one, up to a group of 16.
    void type_group(std::uint8_t first) {
        std::string group(1, static_cast<char>(first));
        Keyboard& keyboard = rt_.machine.keyboard;
        while (!from_stdin_ && group.size() < kTypeAheadGroup) {
            const auto waiting = keyboard.peek(enhanced_);
            if (!waiting) break;
            const Key key = key_of_word(*waiting, enhanced_);
            if (key.action != Action::type) break;
            keyboard.take(enhanced_);
            group += static_cast<char>(key.character);
        }
        put_text(group);
    }

    // Typed text at the index, refused as a whole when the line would grow too long.
    void put_text(std::string_view text) {
        std::string& line = line_.line;
        const std::size_t index = line_.index;
        const std::size_t length =
            line_.insert ? line.size() + text.size() : std::max(line.size(), index + text.size());
        if (length > kMaxLineLength) {
            beep(rt_);
            return;
        }
        line_.index = index + text.size();
        if (line_.insert) {
            line.insert(index, text);
            changed_from(index);
        } else {
            // Overwriting moves nothing after the text: only its cells change.
            line.replace(index, std::min(text.size(), line.size() - index), text);
            repaint(index, line_.index);
        }
    }

    void backspace() {
        if (line_.index > 0) {
            line_.line.erase(--line_.index, 1);
            changed_from(line_.index);
        } else if (!line_.line.empty()) {
            line_.line.erase(0, 1);
            changed_from(0);
        }
    }

    std::size_t word_left() const {
        const std::string& line = line_.line;
        std::size_t i = line_.index;
        while (i > 0 && !is_word_character(line[i - 1])) --i;
        while (i > 0 && is_word_character(line[i - 1])) --i;
        return i;
    }

    std::size_t word_right() const {
        const std::string& line = line_.line;
        std::size_t i = line_.index;
        while (i < line.size() && is_word_character(line[i])) ++i;
        while (i < line.size() && !is_word_character(line[i])) ++i;
        return i;
    }

    void move_to(std::size_t index) {
        line_.index = index;
        place_cursor();
    }

    // --- the line on the screen ---

    // Character i of the line stands in row i / columns of the line (counted
    // from the start column); the screen row of each row of the line is kept,
    // since the window scrolls under it.
    Place place_of(std::size_t index) {
        const int columns = rt_.screen.columns;
        const int offset = start_column_ - 1 + static_cast<int>(index);
        const auto line_row = static_cast<std::size_t>(offset / columns);
        while (rows_.size() <= line_row) add_row();
        return {rows_[line_row], offset % columns + 1};
    }

    // The next row of the line, as the console's end of line finds it.
    void add_row() {
        const ScreenState& s = rt_.screen;
        const int last = rows_.back();
        if (last >= s.window_bottom) {
            // From the window's bottom, or from the last row below it.
            scroll_window();
            rows_.push_back(s.window_bottom);
        } else {
            rows_.push_back(last + 1);
        }
    }

    void scroll_window() {
        const ScreenState& s = rt_.screen;
        scroll_text_window(rt_);
        // Rows inside the window move up with it (and off its top); the last
        // row of the screen stays where it is.
        for (int& row : rows_) {
            if (row <= s.window_bottom) --row;
        }
    }

    bool visible(int row) const { return row >= rt_.screen.window_top; }

    // The key line shares the last row with a line typed there: the labels go
    // on the row and the prompt and line are put back over them.
    void toggle_labels() {
        const ScreenState& s = rt_.screen;
        const int key_row = s.rows;
        const std::size_t end = std::max(line_.line.size(), shown_);
        const Place last = end == 0 ? Place{rows_.front(), start_column_ - 1} : place_of(end - 1);
        const bool on_key_row = s.mode == 0 && last.row == key_row;
        std::string kept;
        if (on_key_row) {
            const std::uint8_t* cells = rt_.machine.video.text_buffer();
            for (int column = 1; column <= last.column; ++column) {
                kept += static_cast<char>(cells[((key_row - 1) * s.columns + column - 1) * 2]);
            }
        }
        toggle_key_line(rt_);
        if (!kept.empty()) write_cells(rt_, key_row, 1, kept);
        place_cursor();
    }

    // Repaints from `from` to the end, blanking what is left of a longer text.
    void changed_from(std::size_t from) { repaint(from, std::max(line_.line.size(), shown_)); }

    // Repaints the characters from `from` up to `to`, blanks past the line's end.
    void repaint(std::size_t from, std::size_t to) {
        const std::string_view line = line_.line;
        const int columns = rt_.screen.columns;
        for (std::size_t i = from; i < to;) {
            const Place at = place_of(i);
            const std::size_t run =
                std::min(to - i, static_cast<std::size_t>(columns - at.column + 1));
            if (visible(at.row)) {
                const std::string_view text = line.substr(std::min(i, line.size()), run);
                const int after = write_cells(rt_, at.row, at.column, text);
                if (text.size() < run) {
                    write_cells(rt_, at.row, after, std::string(run - text.size(), ' '));
                }
            }
            i += run;
        }
        shown_ = line.size();
        place_cursor();
    }

    // The console's cursor at the index; a place just past the last column is
    // column 1 of the next row.
    void place_cursor() {
        ScreenState& s = rt_.screen;
        const Place at = place_of(line_.index);
        s.cursor_row = static_cast<std::uint8_t>(visible(at.row) ? at.row : s.window_top);
        s.cursor_column = static_cast<std::uint8_t>(at.column);
        move_display_cursor(rt_, s.cursor_row, s.cursor_column);
    }

    void show_cursor() {
        place_cursor();
        if (rt_.screen.mode == 0) {
            rt_.machine.video.set_cursor_shape(line_.insert ? kInsertCursor : kOverwriteCursor);
        }
    }

    Runtime& rt_;
    InputState& line_;
    std::vector<int>& rows_;  // screen row of each row of the line; above the window once gone
    bool from_stdin_;
    bool enhanced_;
    int start_column_ = 1;
    std::size_t shown_ = 0;  // characters of the line now on the screen
};

// Conversion errors come back here through the frame's trap as a refusal.
struct ConversionRefused {
    std::uint16_t code;
};

class ConversionTrap {
public:
    explicit ConversionTrap(Runtime& rt) : rt_(rt) {
        rt.frame.input_error_trap = [](std::uint16_t code) { throw ConversionRefused{code}; };
    }
    ~ConversionTrap() { rt_.frame.input_error_trap = nullptr; }
    ConversionTrap(const ConversionTrap&) = delete;
    ConversionTrap& operator=(const ConversionTrap&) = delete;

private:
    Runtime& rt_;
};

using Value = std::variant<Single, ByteString>;

// Reads one field for each target; false when a separator does not fit.
// Conversion errors are raised as run-time errors.
bool convert_fields(Runtime& rt, std::string_view line, const std::vector<InputTarget>& targets,
                    std::vector<Value>& values) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (std::holds_alternative<Single*>(targets[i])) {
            const NumberField field = read_number_field(line, pos);
            if (field.error != 0) raise_error(rt, field.error);
            values.emplace_back(field.value);
        } else {
            values.emplace_back(read_text_field(line, pos));
        }
        const Separator separator = separator_at(line, pos);
        const bool last = i + 1 == targets.size();
        if (separator != (last ? Separator::end : Separator::comma)) return false;
        ++pos;
    }
    return true;
}

void store(const std::vector<InputTarget>& targets, std::vector<Value>& values) {
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (auto* number = std::get_if<Single*>(&targets[i])) {
            **number = std::get<Single>(values[i]);
        } else {
            *std::get<ByteString*>(targets[i]) = std::move(std::get<ByteString>(values[i]));
        }
    }
}

}  // namespace

ByteString edit_line(Runtime& rt) {
    return LineEditor(rt).run();
}

void input_values(Runtime& rt, const InputRequest& request) {
    const bool targets_valid =
        !request.targets.empty() &&
        std::all_of(request.targets.begin(), request.targets.end(), [](const InputTarget& target) {
            return std::visit([](auto* pointer) { return pointer != nullptr; }, target);
        });
    if (!targets_valid) raise_error(rt, error::kIllegalFunctionCall);

    for (;;) {
        write_text(rt, request.prompt);
        if (request.question_mark) write_text(rt, "? ");
        const ByteString line = edit_line(rt);
        if (rt.frame.stdout_redirected) {
            // The typed line was echoed on the screen; the output gets it now.
            write_text(rt, line);
            if (!request.keep_line) end_of_line(rt);
        }
        if (!request.keep_line) write_char(rt, kCr);

        std::vector<Value> values;
        std::uint16_t error = 0;
        bool accepted = false;
        {
            const ConversionTrap trap(rt);
            try {
                accepted = convert_fields(rt, line, request.targets, values);
            } catch (const ConversionRefused& refused) {
                error = refused.code;
            }
        }
        if (accepted) {
            store(request.targets, values);
            return;
        }
        write_char(rt, kCr);
        if (error != 0) {
            write_text(rt, message_text(static_cast<std::uint16_t>(0x1000 + error)));
            write_char(rt, kCr);
        }
        write_text(rt, message_text(message::kRedoFromStart));
        write_char(rt, kCr);
    }
}

}  // namespace jibester
