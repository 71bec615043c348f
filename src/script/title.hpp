#pragma once
// The first half of the script: the graphics title.

#include "frame/runtime.hpp"

namespace jibester {

void run_title_sequence(Runtime& rt);

// How often the pause loop ran, and what its counter held at the end.
struct PauseCount {
    long iterations;
    float counter;
};
PauseCount count_pause();

}  // namespace jibester
