#pragma once
// The front ends that present the machine to a person, and how one is chosen.

#include <memory>
#include <string>

#include "host/front_end.hpp"
#include "host/options.hpp"

namespace jibester {

// Each gives nothing, with the reason in `why`, when it cannot run here.
std::unique_ptr<FrontEnd> make_window_front_end(StdioStreams& streams, const Options& options,
                                                std::string& why);
std::unique_ptr<FrontEnd> make_terminal_front_end(StdioStreams& streams, const Options& options,
                                                  std::string& why);

// The front end the options ask for or, by default, the one that fits: headless
// when both standard streams are redirected, else the window when there is a
// display, else the terminal when there is one, else headless.
std::unique_ptr<FrontEnd> choose_front_end(StdioStreams& streams, const Options& options,
                                           std::string& why);

}  // namespace jibester
