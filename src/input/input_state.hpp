#pragma once
// The line buffer that line input keeps for all its calls.

#include <cstdint>
#include <string>

namespace jibester {

struct InputState {
    std::string line;  // at most 255 bytes
};

}  // namespace jibester
