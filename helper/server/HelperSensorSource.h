#pragma once

#include "orbisel/wire/HelperStreamStatus.h"

#include <functional>
#include <span>
#include <string>

namespace orbisel {

// Called from the source's own threads, at any time, also while start() runs.
// `values` is only valid during the call; `sensorTime` is seconds on the source's own clock.
using SampleCallback = std::function<void(std::span<const double> values, bool valid, double sensorTime)>;
using StatusCallback = std::function<void(OrbiselHelperWire::HelperStreamStatus status, const std::string& detail)>;

// A running sensor behind one session. The session calls start() once when it is created;
// the server calls stop() once, on the main thread, before it lets the session go.
class HelperSensorSource {
public:
    virtual ~HelperSensorSource() = default;
    virtual void start(SampleCallback sample, StatusCallback status) = 0;
    virtual void stop() = 0;
};

}  // namespace orbisel
