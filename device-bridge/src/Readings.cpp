/*
 * Turns hinge and attitude snapshots into readings in degrees, and checks that every angle and the
 * time stamp are finite before they are sent.
 */
#include "Readings.h"

#include <algorithm>
#include <cmath>

namespace orbisel::devicebridge {

bool Reading::finite() const {
    const auto all = values();
    return std::isfinite(sensorTime) && std::all_of(all.begin(), all.end(), [](double v) { return std::isfinite(v); });
}

Reading reading(const devicesupport::HingeAngleSnapshot& snapshot) {
    // A count of 2 leaves the third slot at 0.0, so values() yields only angle and mechanical
    // angle.
    return {{snapshot.angle.toDegrees(), snapshot.mechanicalAngle.toDegrees(), 0.0}, 2, snapshot.angleValid,
            snapshot.timestamp};
}

Reading reading(const devicesupport::SpatialOrientationSnapshot& snapshot) {
    return {{snapshot.roll.toDegrees(), snapshot.pitch.toDegrees(), snapshot.yaw.toDegrees()}, 3, true,
            snapshot.timestamp};
}

}  // namespace orbisel::devicebridge
