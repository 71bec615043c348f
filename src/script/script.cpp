#include "script/script.hpp"

namespace jibester {

Script program_script() {
    // The title sequence and the dialogue are still to come; the frame ends the
    // program when the script runs out.
    return {};
}

}  // namespace jibester
