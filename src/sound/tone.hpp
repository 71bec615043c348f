#pragma once
// The speaker queue, its timer player, tones and the bell.

#include "frame/runtime.hpp"

namespace jibester {

// One ring of the console bell, once any queued sound has played out.
void beep(Runtime& rt);

}  // namespace jibester
