#pragma once

#include "DeviceSource.h"
#include "Failures.h"
#include "Sleeper.h"
#include "orbisel/devicebridge/DeviceSensorBridging.h"

#include <memory>
#include <stop_token>
#include <string>
#include <variant>

namespace orbisel::devicebridge {

// The device, no unique match, or the error of an interrupted wait.
using LookupResult = std::variant<std::shared_ptr<devicesupport::Device>, NotFound, devicesupport::Error>;

// Finds the one paired device a request means from its loose clues: the capture
// identifier ending in the device's ECID, the device name, then the only foldable phone,
// then (for attitude) the only phone. Keeps nothing between calls, so each connection
// attempt sees devices that were paired, renamed or unpaired since.
class DeviceLookup {
public:
    static constexpr int kWaitTries = 25;
    static constexpr Seconds kWaitPause{0.2};

    DeviceLookup(DeviceSource& source, Sleeper& sleeper) : source_(source), sleeper_(sleeper) {}

    // Runs on the stream task's thread. A device whose information cannot be read counts as
    // one with no ECID, no name and no product type; a read cut short by `stop` ends the
    // lookup like an interrupted wait, since a count built on it would be wrong.
    LookupResult device(DeviceSensorBridgeStream stream, const std::string& captureIdentifier,
                        const std::string& deviceName, const std::stop_token& stop) const;

private:
    DeviceSource& source_;
    Sleeper& sleeper_;
};

}  // namespace orbisel::devicebridge
