#pragma once

#include <optional>

namespace orbisel {

// Maps a source's time stamps onto the helper's uptime clock. The offset is the smallest
// finite lag (uptime at recording minus sensor time) seen since the last reset: delivery
// delays only ever add to the lag, so the smallest one is the best estimate, and a mapped
// time never lies after the moment it was recorded.
struct SensorClock {
    std::optional<double> offset;

    // The sample's time on the helper's clock. A lag that is not finite leaves the offset
    // as it was and maps with it (or with 0 when there is none yet).
    double map(double sensorTime, double uptime);
    void reset() { offset.reset(); }
};

}  // namespace orbisel
