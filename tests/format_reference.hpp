#pragma once
// A second, independent way to the number format, for checking format_single:
// the C library's correctly rounded conversion gives the 16 significant
// digits, and the rest is done on the digit text.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace jibester::testing {

// The text of a finite float (sign character included).
inline std::string reference_format(float value) {
    if (value == 0) return " 0";
    const std::string sign = std::signbit(value) ? "-" : " ";
    char text[40];
    // "d.ddddddddddddddde+XX". The library breaks exact ties to even where
    // the format breaks them away from zero; a tie only ever sits in the 17th
    // digit and changes the 16th by one without a carry, which the 7-digit
    // rounding below (it looks at the 8th digit only) cannot see.
    std::snprintf(text, sizeof text, "%.15e", std::fabs(static_cast<double>(value)));
    std::string digits = std::string(1, text[0]) + std::string(text + 2, 15);
    int before_point = std::atoi(std::strchr(text, 'e') + 1) + 1;

    std::string kept = digits.substr(0, 7);
    if (digits[7] >= '5') {
        int i = 6;
        while (i >= 0 && kept[i] == '9') kept[i--] = '0';
        if (i < 0) {
            kept = "1000000";
            ++before_point;
        } else {
            ++kept[i];
        }
    }
    while (kept.size() > 1 && kept.back() == '0') kept.pop_back();
    const int count = static_cast<int>(kept.size());
    const int exponent = before_point - count;

    if (exponent < -7 || exponent > 7 || before_point > 7) {
        std::string out = sign + kept.substr(0, 1);
        if (count > 1) out += "." + kept.substr(1);
        char tail[16];
        std::snprintf(tail, sizeof tail, "E%+03d", before_point - 1);
        return out + tail;
    }
    if (before_point <= 0) return sign + "." + std::string(-before_point, '0') + kept;
    if (before_point < count) {
        return sign + kept.substr(0, before_point) + "." + kept.substr(before_point);
    }
    return sign + kept + std::string(before_point - count, '0');
}

}  // namespace jibester::testing
