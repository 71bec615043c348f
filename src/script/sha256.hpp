#pragma once
// SHA-256 of a byte string, for comparing a typed answer with a value the
// program holds only as a hash.

#include <array>
#include <cstdint>
#include <string_view>

namespace jibester {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::string_view bytes);

}  // namespace jibester
