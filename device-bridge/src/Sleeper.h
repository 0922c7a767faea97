#pragma once

#include <chrono>
#include <stop_token>

namespace orbisel::devicebridge {

using Seconds = std::chrono::duration<double>;

class Sleeper {
public:
    virtual ~Sleeper() = default;

    // Sleeps for `duration` on a clock that keeps counting while the system is suspended.
    // Returns false, as soon as it happens, when `stop` is requested (also when it already
    // was); true once the whole duration has passed.
    virtual bool sleep(Seconds duration, std::stop_token stop) = 0;
};

}  // namespace orbisel::devicebridge
