#pragma once
// What every fuzz target shares: a fresh machine and run-time for each input,
// and a way to check an invariant that libFuzzer reports as a crash.

#include <cstdio>
#include <cstdlib>
#include <new>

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

// A fresh rig for each input, built in the same memory every time: the
// machine's quarter of a megabyte is then not mapped anew (and faulted in
// page by page) for every input.
class FreshRig {
public:
    FreshRig() : rig_(*new (storage()) FuzzRig) {}
    ~FreshRig() { rig_.~FuzzRig(); }
    FreshRig(const FreshRig&) = delete;
    FreshRig& operator=(const FreshRig&) = delete;
    FuzzRig* operator->() { return &rig_; }

private:
    static void* storage() {
        alignas(FuzzRig) static unsigned char bytes[sizeof(FuzzRig)];
        return bytes;
    }
    FuzzRig& rig_;
};

}  // namespace jibester::fuzzing
