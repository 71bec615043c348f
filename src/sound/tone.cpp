#include "sound/tone.hpp"

namespace jibester {

void beep(Runtime& rt) { rt.machine.dos.direct_console_output(0x07); }

}  // namespace jibester
