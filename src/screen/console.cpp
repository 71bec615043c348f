#include "screen/console.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "machine/bit_cast.hpp"
#include "screen/display.hpp"
#include "sound/tone.hpp"

namespace jibester {

namespace {

constexpr std::uint8_t kBel = 0x07;
constexpr std::uint8_t kTab = 0x09;
constexpr std::uint8_t kLf = 0x0A;
constexpr std::uint8_t kVt = 0x0B;
constexpr std::uint8_t kFf = 0x0C;
constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kCursorRight = 0x1C;
constexpr std::uint8_t kCursorLeft = 0x1D;
constexpr std::uint8_t kCursorUp = 0x1E;
constexpr std::uint8_t kCursorDown = 0x1F;

// Redirected output has no screen, but the item rule still counts 80 columns.
constexpr int kRedirectedColumns = 80;
// An item this long never counts as fitting, whatever room the row has.
constexpr std::size_t kLongItem = 256;

// --- redirected standard output ---

void send_to_stdout(Runtime& rt, std::uint8_t c) {
    Dos& dos = rt.machine.dos;
    std::uint16_t& column = rt.console.output_column;
    switch (c) {
        case kCr:
        case kLf:
            dos.write_stdout(kCr);
            dos.write_stdout(kLf);
            column = 1;
            break;
        case kVt:
        case kFf:
            dos.write_stdout(c);
            column = 1;
            break;
        case kTab:
            dos.write_stdout(c);
            // The next multiple of 8 above the counter, plus one; saturating so
            // that an endless line cannot wrap the counter back to the left edge.
            column = column < 0xFFF0 ? static_cast<std::uint16_t>((column / 8 + 1) * 8 + 1)
                                     : std::uint16_t{0xFFFF};
            break;
        default:
            dos.write_stdout(c);
            if (column < 0xFFFF) ++column;
    }
}

bool holds_control_bytes(std::string_view text) {
    for (char ch : text) {
        if (static_cast<std::uint8_t>(ch) < 0x20) return true;
    }
    return false;
}

// --- the screen ---

bool inside_window(const ScreenState& s, int row) {
    return row >= s.window_top && row <= s.window_bottom;
}

void show_cursor_place(Runtime& rt) {
    move_display_cursor(rt, rt.screen.cursor_row, rt.screen.cursor_column);
}

void paint_glyph(Runtime& rt, std::uint8_t c) {
    ScreenState& s = rt.screen;
    if (s.cursor_column > s.columns) end_of_line(rt);
    const char cell = static_cast<char>(c);
    write_cells(rt, s.cursor_row, s.cursor_column, std::string_view(&cell, 1));
    ++s.cursor_column;
    show_cursor_place(rt);
}

void home_in_window(ScreenState& s) {
    s.cursor_row = s.window_top;
    s.cursor_column = 1;
}

// Performs the byte's action if the output control table gives it one.
bool control_action(Runtime& rt, std::uint8_t c) {
    ScreenState& s = rt.screen;
    switch (c) {
        case kBel:
            beep(rt);  // nothing moves; a pending position stays pending
            return true;
        case kTab:
            do {
                paint_glyph(rt, ' ');
            } while ((s.cursor_column - 1) % 8 != 0);
            return true;
        case kLf:
        case kCr:
            end_of_line(rt);
            return true;
        case kVt:
            home_in_window(s);
            break;
        case kFf:
            clear_rows(rt, s.window_top, s.window_bottom);
            home_in_window(s);
            draw_key_line(rt);
            break;
        case kCursorRight:
            if (s.cursor_column + 1 <= s.columns) {
                ++s.cursor_column;
            } else if (inside_window(s, s.cursor_row + 1)) {
                ++s.cursor_row;
                s.cursor_column = 1;
            } else {
                s.cursor_column = s.columns;
            }
            break;
        case kCursorLeft:
            if (s.cursor_column > 1) {
                --s.cursor_column;
            } else if (inside_window(s, s.cursor_row - 1)) {
                --s.cursor_row;
                s.cursor_column = s.columns;
            }
            break;
        case kCursorUp:
            if (inside_window(s, s.cursor_row - 1)) --s.cursor_row;
            break;
        case kCursorDown:
            if (inside_window(s, s.cursor_row + 1)) ++s.cursor_row;
            break;
        default:
            return false;  // a glyph
    }
    show_cursor_place(rt);
    return true;
}

// The item rule: true when the item is written where the cursor is; otherwise
// the line has been ended unless the cursor was at the left edge.
bool item_fits(Runtime& rt, std::size_t length) {
    const bool redirected = rt.frame.stdout_redirected;
    const int columns = redirected ? kRedirectedColumns : rt.screen.columns;
    const int column = redirected ? rt.console.output_column : rt.screen.cursor_column;
    const long free = columns - (column - 1);
    if (length == 0 || (static_cast<long>(length) <= free && length < kLongItem)) return true;
    if (column != 1) write_char(rt, kCr);
    return false;
}

void write_item(Runtime& rt, std::string_view text) {
    const bool fits = item_fits(rt, text.size());
    if (fits && !text.empty() && !rt.frame.stdout_redirected && !holds_control_bytes(text)) {
        // The whole item lands on this row: one paint and one cursor move.
        prepare_display(rt);
        ScreenState& s = rt.screen;
        write_cells(rt, s.cursor_row, s.cursor_column, text);
        s.cursor_column = static_cast<std::uint8_t>(s.cursor_column + text.size());
        show_cursor_place(rt);
        return;
    }
    write_text(rt, text);
}

// --- the number format ---

constexpr std::array<std::uint64_t, 18> kPowersOfTen = [] {
    std::array<std::uint64_t, 18> powers{};
    std::uint64_t p = 1;
    for (auto& power : powers) {
        power = p;
        p *= 10;
    }
    return powers;
}();

int digit_count(std::uint64_t value) {
    int count = 1;
    while (count < 17 && value >= kPowersOfTen[count]) ++count;
    return count;
}

// value = digits * 10^exponent
struct Decimal {
    std::uint64_t digits;
    int exponent;
};

// A non-negative integer of up to 448 bits, for the exact expansion of a
// binary32 value: at most 2^24 * 5^149, or 2^128.
class WideInteger {
public:
    explicit WideInteger(std::uint32_t value) { limbs_[0] = value; }

    void multiply(std::uint32_t factor) {
        std::uint64_t carry = 0;
        for (int i = 0; i < size_; ++i) {
            const std::uint64_t product = std::uint64_t{limbs_[i]} * factor + carry;
            limbs_[i] = static_cast<std::uint32_t>(product);
            carry = product >> 32;
        }
        if (carry != 0) limbs_[size_++] = static_cast<std::uint32_t>(carry);
    }

    // Writes the decimal digits, most significant first; returns their count.
    int to_decimal(char* out) {
        constexpr std::uint32_t kChunk = 1'000'000'000;
        std::array<std::uint32_t, 16> chunks{};  // nine digits each, least significant first
        int count = 0;
        while (size_ > 0) {
            std::uint64_t remainder = 0;
            for (int i = size_ - 1; i >= 0; --i) {
                const std::uint64_t current = remainder << 32 | limbs_[i];
                limbs_[i] = static_cast<std::uint32_t>(current / kChunk);
                remainder = current % kChunk;
            }
            while (size_ > 0 && limbs_[size_ - 1] == 0) --size_;
            chunks[count++] = static_cast<std::uint32_t>(remainder);
        }
        char* end = std::to_chars(out, out + 9, chunks[count - 1]).ptr;
        for (int i = count - 2; i >= 0; --i) {
            std::uint32_t chunk = chunks[i];
            for (int k = 8; k >= 0; --k) {
                end[k] = static_cast<char>('0' + chunk % 10);
                chunk /= 10;
            }
            end += 9;
        }
        return static_cast<int>(end - out);
    }

private:
    std::array<std::uint32_t, 14> limbs_{};
    int size_ = 1;
};

// The magnitude of a finite, non-zero value to 16 significant digits, rounded
// half away from zero from its exact decimal expansion.
Decimal sixteen_digits(Single value) {
    const auto bits = bit_cast<std::uint32_t>(value);
    const int biased = static_cast<int>(bits >> 23 & 0xFF);
    std::uint32_t mantissa = bits & 0x7FFFFF;
    int binary_exponent = -149;
    if (biased != 0) {
        mantissa |= 0x800000;
        binary_exponent = biased - 150;
    }
    while ((mantissa & 1) == 0) {
        mantissa >>= 1;
        ++binary_exponent;
    }

    // m * 2^e is the integer m * 2^e, or for negative e the integer m * 5^-e
    // times 10^e.
    WideInteger exact(mantissa);
    int exponent = 0;
    if (binary_exponent >= 0) {
        for (int e = binary_exponent; e > 0; e -= 31) {
            exact.multiply(std::uint32_t{1} << std::min(e, 31));
        }
    } else {
        constexpr std::uint32_t kFiveToThe13 = 1'220'703'125;
        exponent = binary_exponent;
        int fives = -binary_exponent;
        for (; fives >= 13; fives -= 13) exact.multiply(kFiveToThe13);
        std::uint32_t rest = 1;
        for (; fives > 0; --fives) rest *= 5;
        exact.multiply(rest);
    }

    std::array<char, 128> text{};
    const int length = exact.to_decimal(text.data());
    const int kept = std::min(length, 16);
    std::uint64_t digits = 0;
    for (int i = 0; i < kept; ++i) digits = digits * 10 + static_cast<std::uint64_t>(text[i] - '0');
    exponent += length - kept;
    if (length > 16 && text[16] >= '5') {
        if (++digits == kPowersOfTen[16]) {
            digits = kPowersOfTen[15];
            ++exponent;
        }
    }
    return {digits, exponent};
}

// Rounds to 7 significant digits (the first dropped digit decides) and drops
// trailing zeros.
Decimal seven_digits(Decimal d) {
    const int count = digit_count(d.digits);
    if (count > 7) {
        const int dropped = count - 7;
        std::uint64_t kept = d.digits / kPowersOfTen[dropped];
        const std::uint64_t first_dropped = d.digits / kPowersOfTen[dropped - 1] % 10;
        d.exponent += dropped;
        if (first_dropped >= 5 && ++kept == kPowersOfTen[7]) {
            kept = 1;
            d.exponent += 7;
        }
        d.digits = kept;
    }
    while (d.digits % 10 == 0) {
        d.digits /= 10;
        ++d.exponent;
    }
    return d;
}

ByteString non_finite_text(Single value) {
    const auto bits = bit_cast<std::uint32_t>(value);
    ByteString text(1, (bits >> 31) != 0 ? '-' : ' ');
    if ((bits & 0x7FFFFF) == 0) return text + "1.#INF";
    // The indefinite is the quiet NaN the processor makes of an invalid operation.
    return text + ((bits & 0x7FFFFF) == 0x400000 ? "1.#IND" : "1.#NAN");
}

}  // namespace

void end_of_line(Runtime& rt) {
    prepare_display(rt);
    ScreenState& s = rt.screen;
    s.cursor_column = 1;
    if (s.cursor_row > s.window_bottom) {
        // From the last row, below the window, output goes on at the window's bottom.
        s.cursor_row = s.window_bottom;
        scroll_text_window(rt);
    } else if (s.cursor_row == s.window_bottom) {
        scroll_text_window(rt);
    } else {
        ++s.cursor_row;
    }
    show_cursor_place(rt);
}

void write_char(Runtime& rt, std::uint8_t c) {
    if (rt.frame.stdout_redirected) {
        send_to_stdout(rt, c);
        return;
    }
    prepare_display(rt);
    if (c < 0x20 && control_action(rt, c)) return;
    paint_glyph(rt, c);
}

void write_text(Runtime& rt, std::string_view text) {
    if (rt.frame.stdout_redirected && !holds_control_bytes(text)) {
        // Plain characters only move the column: one write for all of them.
        rt.machine.dos.write_stdout(text);
        std::uint16_t& column = rt.console.output_column;
        column = static_cast<std::uint16_t>(std::min<std::size_t>(column + text.size(), 0xFFFF));
        return;
    }
    for (char ch : text) write_char(rt, static_cast<std::uint8_t>(ch));
}

void print_text(Runtime& rt, std::string_view text) {
    write_item(rt, text);
}

void print_line(Runtime& rt, std::string_view text) {
    write_item(rt, text);
    write_char(rt, kCr);
}

void print_number(Runtime& rt, Single value) {
    write_item(rt, format_single(value) + ' ');
    write_char(rt, kCr);
}

ByteString format_single(Single value) {
    const auto bits = bit_cast<std::uint32_t>(value);
    if ((bits & 0x7F800000) == 0x7F800000) return non_finite_text(value);
    if ((bits & 0x7FFFFFFF) == 0) return " 0";  // a negative zero too

    const Decimal d = seven_digits(sixteen_digits(value));
    char digits[8];
    const int count = static_cast<int>(std::to_chars(digits, digits + 8, d.digits).ptr - digits);
    const std::string_view all(digits, count);

    ByteString text(1, (bits >> 31) != 0 ? '-' : ' ');
    const int before_point = d.exponent + count;
    if (d.exponent < -7 || d.exponent > 7 || before_point > 7) {
        text += all[0];
        if (count > 1) {
            text += '.';
            text += all.substr(1);
        }
        const int shown_exponent = before_point - 1;
        text += shown_exponent < 0 ? "E-" : "E+";
        const int magnitude = shown_exponent < 0 ? -shown_exponent : shown_exponent;
        if (magnitude < 10) text += '0';
        text += std::to_string(magnitude);
    } else if (before_point <= 0) {
        text += '.';
        text.append(static_cast<std::size_t>(-before_point), '0');
        text += all;
    } else if (before_point < count) {
        text += all.substr(0, before_point);
        text += '.';
        text += all.substr(before_point);
    } else {
        text += all;
        text.append(static_cast<std::size_t>(before_point - count), '0');
    }
    return text;
}

}  // namespace jibester
