#pragma once
// One run of the program in a front end, with capture when it is asked for.

#include "host/front_end.hpp"
#include "host/options.hpp"

namespace jibester {

int run_program(FrontEnd& front_end, const Options& options);

}  // namespace jibester
