#pragma once
// The front end that shows nothing.

#include "host/front_end.hpp"

namespace jibester {

// Nothing is shown: the screen lives in memory, for capture and tests. Keys,
// when standard input is a terminal, are its bytes.
class HeadlessFrontEnd : public FrontEnd {
public:
    using FrontEnd::FrontEnd;
    void idle(Machine& machine, int timeout_ms) override;
};

// The key word a byte typed on a plain terminal stands for.
KeyWord key_for_byte(std::uint8_t byte);

}  // namespace jibester
