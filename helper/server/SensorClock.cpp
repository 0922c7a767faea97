/*
 * Each mapping lowers the offset to the smallest finite lag yet seen, then shifts the sensor time
 * by it.
 */
#include "SensorClock.h"

#include <cmath>

namespace orbisel {

double SensorClock::map(double sensorTime, double uptime) {
    const double lag = uptime - sensorTime;
    if (std::isfinite(lag) && (!offset || lag < *offset)) offset = lag;
    return sensorTime + offset.value_or(0.0);
}

}  // namespace orbisel
