/*
 * Reads CLOCK_MONOTONIC as fractional seconds and hands out one shared, stateless instance of that
 * clock.
 */
#include "UptimeClock.h"

#include <ctime>

namespace orbisel {

double SystemUptimeClock::now() const {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

const SystemUptimeClock& SystemUptimeClock::shared() {
    static const SystemUptimeClock clock;
    return clock;
}

}  // namespace orbisel
