#pragma once

#include "Sleeper.h"

namespace orbisel::devicebridge {

// Sleeps on CLOCK_BOOTTIME, so a pause that spans a suspend ends when it is due rather than
// that long after the resume. A timerfd is polled together with an eventfd that a stop
// request writes to, which ends the sleep at once. When no descriptors can be had it falls
// back to a condition variable on the monotonic clock: still a pause, still stoppable.
class BootClockSleeper final : public Sleeper {
public:
    bool sleep(Seconds duration, std::stop_token stop) override;
};

}  // namespace orbisel::devicebridge
