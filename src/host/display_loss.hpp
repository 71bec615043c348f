#pragma once
// What a run finishes when its display is lost and the process must end at
// once (see host/window/x_connection.hpp).

#include <functional>

namespace jibester {

// While one lives, a broken connection runs `finish` before the process ends,
// when the thread that uses SDL's video meets the break. They nest: the one
// made last runs first.
class DisplayLossFinish {
public:
    explicit DisplayLossFinish(std::function<void()> finish);
    ~DisplayLossFinish();
    DisplayLossFinish(const DisplayLossFinish&) = delete;
    DisplayLossFinish& operator=(const DisplayLossFinish&) = delete;

    // This one's finish, then those of the ones made before it.
    void run() const;

    // The one made last that still lives, if any.
    static const DisplayLossFinish* innermost();

private:
    std::function<void()> finish_;
    const DisplayLossFinish* outer_;
};

}  // namespace jibester
