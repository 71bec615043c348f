#include "host/cp437.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace jibester {

namespace {

constexpr std::array<char32_t, 32> kLow = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
};

constexpr char32_t kHouse = U'\u2302';  // 0x7F

constexpr std::array<char32_t, 128> kHigh = {
    // 0x80: accented letters and currency
    U'\u00C7',
    U'\u00FC',
    U'\u00E9',
    U'\u00E2',
    U'\u00E4',
    U'\u00E0',
    U'\u00E5',
    U'\u00E7',
    U'\u00EA',
    U'\u00EB',
    U'\u00E8',
    U'\u00EF',
    U'\u00EE',
    U'\u00EC',
    U'\u00C4',
    U'\u00C5',
    U'\u00C9',
    U'\u00E6',
    U'\u00C6',
    U'\u00F4',
    U'\u00F6',
    U'\u00F2',
    U'\u00FB',
    U'\u00F9',
    U'\u00FF',
    U'\u00D6',
    U'\u00DC',
    U'\u00A2',
    U'\u00A3',
    U'\u00A5',
    U'\u20A7',
    U'\u0192',
    // 0xA0
    U'\u00E1',
    U'\u00ED',
    U'\u00F3',
    U'\u00FA',
    U'\u00F1',
    U'\u00D1',
    U'\u00AA',
    U'\u00BA',
    U'\u00BF',
    U'\u2310',
    U'\u00AC',
    U'\u00BD',
    U'\u00BC',
    U'\u00A1',
    U'\u00AB',
    U'\u00BB',
    // 0xB0: shades and box drawing
    U'\u2591',
    U'\u2592',
    U'\u2593',
    U'\u2502',
    U'\u2524',
    U'\u2561',
    U'\u2562',
    U'\u2556',
    U'\u2555',
    U'\u2563',
    U'\u2551',
    U'\u2557',
    U'\u255D',
    U'\u255C',
    U'\u255B',
    U'\u2510',
    U'\u2514',
    U'\u2534',
    U'\u252C',
    U'\u251C',
    U'\u2500',
    U'\u253C',
    U'\u255E',
    U'\u255F',
    U'\u255A',
    U'\u2554',
    U'\u2569',
    U'\u2566',
    U'\u2560',
    U'\u2550',
    U'\u256C',
    U'\u2567',
    U'\u2568',
    U'\u2564',
    U'\u2565',
    U'\u2559',
    U'\u2558',
    U'\u2552',
    U'\u2553',
    U'\u256B',
    U'\u256A',
    U'\u2518',
    U'\u250C',
    U'\u2588',
    U'\u2584',
    U'\u258C',
    U'\u2590',
    U'\u2580',
    // 0xE0: Greek and mathematics
    U'\u03B1',
    U'\u00DF',
    U'\u0393',
    U'\u03C0',
    U'\u03A3',
    U'\u03C3',
    U'\u00B5',
    U'\u03C4',
    U'\u03A6',
    U'\u0398',
    U'\u03A9',
    U'\u03B4',
    U'\u221E',
    U'\u03C6',
    U'\u03B5',
    U'\u2229',
    U'\u2261',
    U'\u00B1',
    U'\u2265',
    U'\u2264',
    U'\u2320',
    U'\u2321',
    U'\u00F7',
    U'\u2248',
    U'\u00B0',
    U'\u2219',
    U'\u00B7',
    U'\u221A',
    U'\u207F',
    U'\u00B2',
    U'\u25A0',
    U'\u00A0',
};

// Look-alikes people type for the Greek and mathematical glyphs, which the
// glyphs were drawn to serve as well.
constexpr std::array<std::pair<char32_t, std::uint8_t>, 6> kAliases = {{
    {U'\u03B2', 0xE1},  // beta
    {U'\u03BC', 0xE6},  // mu
    {U'\u2126', 0xEA},  // ohm sign
    {U'\u2211', 0xE4},  // n-ary sum
    {U'\u2205', 0xED},  // empty set
    {U'\u2208', 0xEE},  // element of
}};

using ReverseEntry = std::pair<char32_t, std::uint8_t>;
constexpr std::size_t kReverseSize = kLow.size() - 1 + 1 + kHigh.size() + kAliases.size();

// Everything outside U+0000-U+007F, sorted for a binary search.
const std::array<ReverseEntry, kReverseSize>& reverse_table() {
    static const auto table = [] {
        std::array<ReverseEntry, kReverseSize> t{};
        std::size_t n = 0;
        for (std::size_t i = 1; i < kLow.size(); ++i)
            t[n++] = {kLow[i], static_cast<std::uint8_t>(i)};
        t[n++] = {kHouse, 0x7F};
        for (std::size_t i = 0; i < kHigh.size(); ++i)
            t[n++] = {kHigh[i], static_cast<std::uint8_t>(0x80 + i)};
        for (const auto& alias : kAliases) t[n++] = alias;
        std::sort(t.begin(), t.end());
        return t;
    }();
    return table;
}

// nearest_ascii's stand-ins for 0x01-0x1F and 0x80-0xFF.
constexpr std::string_view kLowAscii = "oo****.#o#*****><|!PS-|^v><L-^v";
constexpr std::string_view kHighAscii =
    "CueaaaaceeeiiiAA"
    "EaAooouuyOUcLYPf"
    "aiounNao?--?"
    "?!<>"  // split: ??! would be a trigraph
    ":%#|++++++|+++++"
    "++++-++++++++=++"
    "+++++++++++#####"
    "aBGpSsutFOOd8fen"
    "=+><()/~o..vn2# ";
static_assert(kLowAscii.size() == 31 && kHighAscii.size() == 128);

}  // namespace

char32_t cp437_to_unicode(std::uint8_t code) {
    if (code < 0x20) return kLow[code];
    if (code == 0x7F) return kHouse;
    if (code < 0x80) return code;
    return kHigh[code - 0x80];
}

std::optional<std::uint8_t> unicode_to_cp437(char32_t c) {
    if (c < 0x80) return static_cast<std::uint8_t>(c);
    const auto& table = reverse_table();
    const auto it = std::lower_bound(table.begin(), table.end(), ReverseEntry{c, 0});
    if (it == table.end() || it->first != c) return std::nullopt;
    return it->second;
}

void append_utf8(std::string& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    auto byte = [&out](char32_t v) { out.push_back(static_cast<char>(v)); };
    if (c < 0x80) {
        byte(c);
    } else if (c < 0x800) {
        byte(0xC0 | (c >> 6));
        byte(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        byte(0xE0 | (c >> 12));
        byte(0x80 | ((c >> 6) & 0x3F));
        byte(0x80 | (c & 0x3F));
    } else {
        byte(0xF0 | (c >> 18));
        byte(0x80 | ((c >> 12) & 0x3F));
        byte(0x80 | ((c >> 6) & 0x3F));
        byte(0x80 | (c & 0x3F));
    }
}

char32_t next_code_point(std::string_view text, std::size_t& at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(at++);
    if (lead < 0x80) return lead;
    int more = 0;
    unsigned low = 0x80, high = 0xBF;  // the range of the byte after the lead
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3;
        if (lead == 0xF0) low = 0x90;   // no overlong forms
        if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
        return U'\uFFFD';
    }
    char32_t c = lead & (0x3F >> more);
    for (; more > 0; --more, low = 0x80, high = 0xBF) {
        if (at == text.size() || byte(at) < low || byte(at) > high) return U'\uFFFD';
        c = c << 6 | (byte(at++) & 0x3F);
    }
    return c;
}

char nearest_ascii(char32_t c) {
    if (c < 0x80) return c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    const std::optional<std::uint8_t> code = unicode_to_cp437(c);
    if (!code) return '?';
    if (*code < 0x20) return kLowAscii[*code - 1];
    if (*code == 0x7F) return '^';
    return kHighAscii[*code - 0x80];
}

}  // namespace jibester
