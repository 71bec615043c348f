#pragma once
// What every fuzz target shares: a fresh machine and run-time for each input,
// and a way to check an invariant that libFuzzer reports as a crash.

#include <cstdio>
#include <cstdlib>

#include "test_host.hpp"

namespace jibester::fuzzing {

inline void require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// A run with the fast clock whose reports go to a standard output in memory.
struct FuzzRig : testing::Rig {
    FuzzRig() : testing::Rig(testing::fast_machine()) { host.stdout_console = false; }
};

}  // namespace jibester::fuzzing
