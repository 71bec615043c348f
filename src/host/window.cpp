/*
 * Opens no window: the caller gets null and a reason in `why`.
 */
#include "host/front_ends.hpp"

namespace jibester {

std::unique_ptr<FrontEnd> make_window_front_end(StdioStreams&, const Options&, std::string& why) {
    why = "this build has no window front end yet";
    return nullptr;
}

}  // namespace jibester
