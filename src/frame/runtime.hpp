#pragma once
// One run of the program: the machine it runs on and every service's record.
// Each run has its own, so tests build a fresh one.

#include "frame/frame_state.hpp"
#include "input/input_state.hpp"
#include "machine/machine.hpp"
#include "screen/console_state.hpp"
#include "screen/screen_state.hpp"
#include "sound/sound_state.hpp"

namespace jibester {

struct Runtime {
    explicit Runtime(Machine& on) : machine(on) {}
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    Machine& machine;
    FrameState frame;
    StepLists steps;
    ScreenState screen;
    ConsoleState console;
    InputState input;
    SoundState sound;
};

}  // namespace jibester
