#pragma once
// Comparing ByteStrings byte by byte: no case folding, trimming or mapping.

#include <string_view>

namespace jibester {

// Negative, zero or positive as `a` orders before, with or after `b`: the
// first differing byte decides, taken unsigned; a proper beginning of the
// other string is the smaller.
inline int compare_strings(std::string_view a, std::string_view b) {
    const std::size_t shorter = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < shorter; ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

inline bool strings_equal(std::string_view a, std::string_view b) {
    return compare_strings(a, b) == 0;
}

}  // namespace jibester
