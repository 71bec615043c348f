#pragma once
// The second half of the script: the insult dialogue in text mode.

#include "frame/runtime.hpp"

namespace jibester {

[[noreturn]] void run_dialogue(Runtime& rt);

}  // namespace jibester
