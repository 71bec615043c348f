#pragma once
// The program's own script: the title sequence, then the dialogue.

#include "frame/frame.hpp"

namespace jibester {

Script program_script();

}  // namespace jibester
