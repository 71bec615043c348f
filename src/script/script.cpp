/*
 * Pairs the title sequence with the dialogue, in playing order.
 */
#include "script/script.hpp"

#include "script/dialogue.hpp"
#include "script/title.hpp"

namespace jibester {

Script program_script() {
    return {run_title_sequence, run_dialogue};
}

}  // namespace jibester
