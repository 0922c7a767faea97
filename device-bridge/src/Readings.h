#pragma once

#include <orbisel/devicesupport/Motion.h>

#include <array>
#include <cstddef>
#include <span>

namespace orbisel::devicebridge {

// One snapshot as the helper receives it: its angles in degrees, in order, the validity
// flag and the device's own time stamp.
struct Reading {
    std::array<double, 3> storage{};
    std::size_t count = 0;
    bool valid = false;
    double sensorTime = 0.0;

    std::span<const double> values() const { return {storage.data(), count}; }
    // A huge angle in a large unit can overflow on its way to degrees; the helper cannot
    // send what is not a finite number.
    bool finite() const;
};

// Hinge: angle and mechanical angle, with the device's validity flag.
Reading reading(const devicesupport::HingeAngleSnapshot& snapshot);
// Attitude: roll, pitch and yaw, always valid.
Reading reading(const devicesupport::SpatialOrientationSnapshot& snapshot);

}  // namespace orbisel::devicebridge
