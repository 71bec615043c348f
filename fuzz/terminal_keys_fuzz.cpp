// The terminal's key decoder fed arbitrary batches of characters and curses
// key codes, with characters as curses gives them in each kind of locale. Each item gives at most
// one key word; decoding is deterministic; an Esc always starts afresh, so a batch decodes as its
// pieces cut before each Esc; a piece without an Esc loses no item; and a break comes only from
// what stands for one (a NUL, Meta with NUL, a key bound to it, or a sequence).

#include <cstdint>
#include <optional>
#include <vector>

#include "fuzz_rig.hpp"
#include "host/terminal/terminal_keys.hpp"
#include "input/keys.hpp"

using namespace jibester;

namespace {

using Items = std::vector<TerminalInput>;
using Keys = std::vector<std::optional<KeyWord>>;

constexpr std::uint32_t kFirstCode = 0x100;  // curses key codes start above the characters
constexpr int kBoundCodes = 64;
constexpr int kNamedKeys = static_cast<int>(NamedKey::ctrl_break) + 1;

NamedKey bound_key(std::uint32_t code) {
    return static_cast<NamedKey>((code - kFirstCode) % kNamedKeys);
}

// How the terminal's locale hands over characters beyond ASCII.
enum Mode { wide, eight_bit_meta, utf8_bytes, kModes };

TerminalKeyDecoder make_decoder(int mode) {
    TerminalKeyDecoder decoder;
    for (int i = 0; i < kBoundCodes; ++i) {
        const int code = static_cast<int>(kFirstCode) + i;
        const int m = i / kNamedKeys;  // a few keys again with modifiers
        decoder.bind(code, bound_key(static_cast<std::uint32_t>(code)),
                     {(m & 1) != 0, false, (m & 2) != 0});
    }
    decoder.set_eight_bit_meta(mode == eight_bit_meta);
    decoder.set_utf8_bytes(mode == utf8_bytes);
    return decoder;
}

// FFh n: the key code 100h + n (the first 64 bound); FEh a b c: the
// character abc (to beyond U+10FFFF); any other byte: that character.
Items items_of(const std::uint8_t* data, std::size_t size) {
    Items items;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF && i + 1 < size) {
            items.push_back({true, kFirstCode + data[++i]});
        } else if (data[i] == 0xFE && i + 3 < size) {
            items.push_back({false, std::uint32_t{data[i + 1]} << 16 |
                                        std::uint32_t{data[i + 2]} << 8 | data[i + 3]});
            i += 3;
        } else {
            items.push_back({false, data[i]});
        }
    }
    return items;
}

bool is_esc(const TerminalInput& item) {
    return !item.key_code && item.value == 0x1B;
}

bool stands_for_break(const TerminalInput& item, int mode) {
    if (item.key_code) {
        return item.value - kFirstCode < kBoundCodes &&
               bound_key(item.value) == NamedKey::ctrl_break;
    }
    return item.value == 0 || (mode == eight_bit_meta && item.value == 0x80) || item.value == 0x1B;
}

// A bound key code, or a character that stays one item in any mode.
bool stands_alone(const TerminalInput& item, int mode) {
    if (item.key_code) return item.value - kFirstCode < kBoundCodes;
    return mode != utf8_bytes || item.value < 0x80 || item.value > 0xFF;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // Built once: binding is not what is fuzzed. Two alike, to show that
    // decoding depends on nothing but the batch and the bindings.
    static const TerminalKeyDecoder decoders[2][kModes] = {
        {make_decoder(wide), make_decoder(eight_bit_meta), make_decoder(utf8_bytes)},
        {make_decoder(wide), make_decoder(eight_bit_meta), make_decoder(utf8_bytes)},
    };
    const int mode = data[0] % kModes;
    const TerminalKeyDecoder& decoder = decoders[0][mode];
    const Items items = items_of(data + 1, size - 1);

    const Keys whole = decoder.decode(items);
    fuzzing::require(whole.size() <= items.size(), "at most one key word for each item");
    fuzzing::require(decoders[1][mode].decode(items) == whole, "the same batch decodes the same");

    Keys joined;
    std::size_t start = 0;
    while (start < items.size()) {
        std::size_t end = start + 1;
        while (end < items.size() && !is_esc(items[end])) ++end;
        const Items piece(items.begin() + static_cast<std::ptrdiff_t>(start),
                          items.begin() + static_cast<std::ptrdiff_t>(end));
        const Keys decoded = decoder.decode(piece);
        if (!is_esc(piece.front())) {
            std::size_t alone = 0, bytes = 0;
            for (const TerminalInput& item : piece) {
                alone += stands_alone(item, mode);
                bytes += !item.key_code && !stands_alone(item, mode);
            }
            // UTF-8 bytes give one entry for each character they make, at least one.
            fuzzing::require(
                decoded.size() >= alone + (bytes > 0) && decoded.size() <= alone + bytes,
                "no item vanishes outside a sequence");
        }
        bool may_break = false;
        for (const TerminalInput& item : piece) may_break |= stands_for_break(item, mode);
        for (const auto& key : decoded) {
            fuzzing::require(may_break || key != keys::kCtrlBreak,
                             "a break only from what stands for one");
        }
        joined.insert(joined.end(), decoded.begin(), decoded.end());
        start = end;
    }
    fuzzing::require(joined == whole, "an Esc starts afresh");
    if (!items.empty() && is_esc(items.back())) {
        fuzzing::require(!whole.empty() && whole.back() == keys::kEscape, "a last Esc is Esc");
    }
    return 0;
}
