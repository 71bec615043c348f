/*
 * Always declines to make a front end, returning null with the reason in `why`.
 */
#include "host/front_ends.hpp"

namespace jibester {

std::unique_ptr<FrontEnd> make_terminal_front_end(StdioStreams&, const Options&, std::string& why) {
    why = "this build has no terminal front end yet";
    return nullptr;
}

}  // namespace jibester
