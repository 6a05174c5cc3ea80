#pragma once
// Whether the coarse clock has ticked since the last look: for a check made between every two
// command lines that needs to act within milliseconds, not for each line. Reading the coarse
// clock costs a few nanoseconds; the precise one, or a system call, costs more than a line.

#include <time.h>

namespace tessaro {

class CoarseTick {
public:
    // True on the first call and whenever the coarse clock (a tick of a few milliseconds)
    // has moved since the call before; also true when the clock cannot be read.
    bool moved() {
        timespec now{};
        if (::clock_gettime(CLOCK_MONOTONIC_COARSE, &now) != 0) return true;
        if (looked_ && now.tv_sec == last_.tv_sec && now.tv_nsec == last_.tv_nsec) return false;
        looked_ = true;
        last_ = now;
        return true;
    }

private:
    timespec last_{};
    bool looked_ = false;
};

}  // namespace tessaro
