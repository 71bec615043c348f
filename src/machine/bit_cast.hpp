#pragma once
// The bits of a value as another type of the same size. Some standard
// libraries the program is built with lack std::bit_cast; the compiler's own
// builtin is there in all of them.

#include <type_traits>

namespace jibester {

template <class To, class From>
constexpr To bit_cast(const From& from) noexcept {
    static_assert(sizeof(To) == sizeof(From), "bit_cast between types of different sizes");
    static_assert(std::is_trivially_copyable_v<To> && std::is_trivially_copyable_v<From>);
    return __builtin_bit_cast(To, from);
}

}  // namespace jibester
