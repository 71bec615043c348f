/*
 * Reads one field at a time from a line of text, as a number or as a string, moving the caller's
 * `pos` past it and the blanks around it. separator_at() then tells whether a comma, the end or
 * something else stands there. Numbers starting with "&" go to read_based(); the others go to
 * DecimalReader, which gathers digits, scale and exponent and lets strtod make the value. Range
 * and type errors come back inside the NumberField.
 */
#include "input/convert.hpp"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace jibester {

namespace {

// Only the first 18 significant digits of a decimal number make its value.
constexpr int kSignificantDigits = 18;
// Clamping at each digit keeps the exponent within an int however many digits follow.
constexpr int kExponentLimit = 32767;

bool is_field_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

void skip_blanks(std::string_view line, std::size_t& pos) {
    while (pos < line.size() && is_field_blank(line[pos])) ++pos;
}

bool is_digit(int c) {
    return c >= '0' && c <= '9';
}

// Gives -1 for anything that is no digit of the base, so an 8 ends an octal number.
int digit_in_base(char c, int base) {
    if (c >= '0' && c <= '9') return c - '0' < base ? c - '0' : -1;
    if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool fits(std::int64_t value, std::int64_t low, std::int64_t high) {
    return value >= low && value <= high;
}

// A decimal number stands between blanks, which may also stand inside it.
class DecimalReader {
public:
    DecimalReader(std::string_view line, std::size_t& pos) : line_(line), pos_(pos) {}

    // The next character after blanks, or -1 at the end of the line.
    int peek() {
        while (pos_ < line_.size() && (is_field_blank(line_[pos_]) || line_[pos_] == '\r')) ++pos_;
        // Going through unsigned char keeps a byte of FFh from looking like the -1 for the end.
        return pos_ < line_.size() ? static_cast<unsigned char>(line_[pos_]) : -1;
    }
    void take() { ++pos_; }

    // Blanks may stand between any two characters: "12 3.4 5E2" gathers the digits 12345 with
    // scale -2 and exponent 2, so strtod sees "12345e0". Without any digit the field keeps its
    // default value and no error is set.
    NumberField read() {
        int c = peek();
        const bool negative = c == '-';
        if (c == '+' || c == '-') take();
        read_mantissa();
        read_exponent();

        NumberField field;
        if (count_ > 0) {
            // strtod rounds the decimal digits correctly to the nearest double.
            const std::string text = std::string(digits_, static_cast<std::size_t>(count_)) + 'e' +
                                     std::to_string(static_cast<long>(scale_) + exponent_);
            const double magnitude = std::strtod(text.c_str(), nullptr);
            if (magnitude >= DBL_MAX) return {0, error::kOverflow};
            const auto single = static_cast<Single>(magnitude);
            if (std::isinf(single)) return {0, error::kOverflow};
            // A zero result skips the sign, so "-0" does not become a negative zero.
            if (single != 0) field.value = negative ? -single : single;
        }

        c = peek();
        if (c == '!' || c == '#') {
            take();
        } else if (c == '%' || c == '&') {
            take();
            // Checks the digits themselves, because rounding to Single could carry a number at the
            // limit across it.
            if (!whole_number_fits(negative,
                                   c == '%' ? std::numeric_limits<std::int16_t>::min()
                                            : std::numeric_limits<std::int32_t>::min(),
                                   c == '%' ? std::numeric_limits<std::int16_t>::max()
                                            : std::numeric_limits<std::int32_t>::max())) {
                field = {0, error::kTypeMismatch};
            }
        }
        return field;
    }

private:
    // Leading zeros are not stored, so they use up none of the 18 digits. In "0.05" the zero
    // behind the point makes the scale -1 and the 5 makes it -2, giving 5e-2. A second point ends
    // the number.
    void read_mantissa() {
        for (;;) {
            const int c = peek();
            if (is_digit(c)) {
                take();
                if (count_ == 0 && c == '0') {
                    if (point_) --scale_;  // a leading zero behind the point
                } else if (count_ < kSignificantDigits) {
                    digits_[count_++] = static_cast<char>(c);
                    if (point_) --scale_;
                } else if (!point_) {
                    ++scale_;  // dropped, but it still counts for the size
                }
            } else if (c == '.' && !point_) {
                take();
                point_ = true;
            } else {
                return;
            }
        }
    }

    // D is taken just like E, and a letter with no digits after it means exponent 0.
    void read_exponent() {
        int c = peek();
        if (c != 'E' && c != 'e' && c != 'D' && c != 'd') return;
        take();
        exponent_letter_ = true;
        c = peek();
        const bool negative = c == '-';
        if (c == '+' || c == '-') take();
        while (is_digit(c = peek())) {
            take();
            exponent_ = std::min(exponent_ * 10 + (c - '0'), kExponentLimit);
        }
        if (negative) exponent_ = -exponent_;
    }

    // For the % and & suffixes: written without point or exponent, and in range.
    bool whole_number_fits(bool negative, std::int64_t low, std::int64_t high) const {
        if (point_ || exponent_letter_) return false;
        if (count_ == 0) return true;
        // Limits the value to ten digits before it is built, so the multiplications cannot
        // overflow 64 bits. The scale is never negative here, as only digits behind a point lower
        // it.
        if (count_ + scale_ > 10) return false;
        std::int64_t value = 0;
        for (int i = 0; i < count_; ++i) value = value * 10 + (digits_[i] - '0');
        for (int i = 0; i < scale_; ++i) value *= 10;
        // The sign is applied first, so "-32768%" fits while "32768%" does not.
        return fits(negative ? -value : value, low, high);
    }

    std::string_view line_;
    std::size_t& pos_;
    char digits_[kSignificantDigits] = {};
    int count_ = 0;
    int scale_ = 0;  // the digits are an integer times 10^scale_
    bool point_ = false;
    bool exponent_letter_ = false;
    int exponent_ = 0;
};

// &H and &O numbers: no blanks inside, and the suffix right behind the digits.
NumberField read_based(std::string_view line, std::size_t& pos) {
    ++pos;  // the "&"
    int base = 8;
    if (pos < line.size() && (line[pos] == 'H' || line[pos] == 'h')) {
        base = 16;
        ++pos;
    } else if (pos < line.size() && (line[pos] == 'O' || line[pos] == 'o')) {
        ++pos;
    }
    bool negative = false;
    if (pos < line.size() && (line[pos] == '+' || line[pos] == '-')) {
        negative = line[pos] == '-';
        ++pos;
    }
    std::uint64_t digits = 0;
    bool too_long = false;
    for (int d; pos < line.size() && (d = digit_in_base(line[pos], base)) >= 0; ++pos) {
        digits = digits * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
        if (digits > 0xFFFFFFFF) {
            too_long = true;
            digits = 0xFFFFFFFF;  // keep reading the digits, without wrapping
        }
    }
    if (too_long) return {0, error::kOverflow};

    auto bits = static_cast<std::uint32_t>(digits);
    // Negation wraps in 32 bits: "&H-1" becomes FFFFFFFFh, which the next step reads as -1.
    if (negative) bits = 0u - bits;
    // Up to 65535 the bits are a 16-bit integer, above that a 32-bit one.
    std::int64_t value = bits <= 0xFFFF ? std::int64_t{static_cast<std::int16_t>(bits)}
                                        : std::int64_t{static_cast<std::int32_t>(bits)};
    if (pos < line.size()) {
        const char suffix = line[pos];
        if (suffix == '!' || suffix == '#') {
            ++pos;
        } else if (suffix == '%') {
            ++pos;
            if (!fits(value, INT16_MIN, INT16_MAX)) return {0, error::kTypeMismatch};
        } else if (suffix == '&') {
            ++pos;
            // A long integer takes the digits as they are written, not as 16 bits.
            value =
                negative ? -static_cast<std::int64_t>(digits) : static_cast<std::int64_t>(digits);
            if (!fits(value, INT32_MIN, INT32_MAX)) return {0, error::kTypeMismatch};
        }
    }
    return {static_cast<Single>(value), 0};
}

}  // namespace

// After "12abc" has been read as a number, the "a" left at `pos` gives `other`.
Separator separator_at(std::string_view line, std::size_t pos) {
    if (pos >= line.size()) return Separator::end;
    return line[pos] == ',' ? Separator::comma : Separator::other;
}

NumberField read_number_field(std::string_view line, std::size_t& pos) {
    skip_blanks(line, pos);
    NumberField field = pos < line.size() && line[pos] == '&' ? read_based(line, pos)
                                                              : DecimalReader(line, pos).read();
    skip_blanks(line, pos);
    return field;
}

// A quoted field keeps its commas and blanks, and one with no closing quote runs to the end of the
// line. An unquoted field ends before the next comma, with trailing spaces cut: "ab c  ,x" gives
// "ab c". An unquoted field leaves `pos` on the comma or at the end.
ByteString read_text_field(std::string_view line, std::size_t& pos) {
    skip_blanks(line, pos);
    if (pos < line.size() && line[pos] == '"') {
        const std::size_t start = pos + 1;
        std::size_t close = line.find('"', start);
        if (close == std::string_view::npos) close = line.size();
        // Without a closing quote `close` is already the line's size, and one more would point
        // past it.
        pos = std::min(close + 1, line.size());
        skip_blanks(line, pos);
        return ByteString(line.substr(start, close - start));
    }
    std::size_t end = line.find(',', pos);
    if (end == std::string_view::npos) end = line.size();
    std::size_t last = end;
    while (last > pos && line[last - 1] == ' ') --last;
    ByteString text(line.substr(pos, last - pos));
    pos = end;
    return text;
}

}  // namespace jibester
