#pragma once

#include "BridgeObject.h"
#include "HelperSensorSource.h"

#include <string>

namespace orbisel {

// A phone stream: one bridge object of the plug-in, which it owns, seen as a sensor source.
//
// It relies on the plug-in's promises: start() and stop() return without waiting for the
// stream's task, and so does destroying the object. So stop() never blocks the main thread,
// the source may be destroyed on any thread without blocking, and callbacks that come
// after stop() or after the source is gone reach only what the callbacks themselves hold
// (the session, weakly), never this object.
class BridgeSensorSource final : public HelperSensorSource {
public:
    BridgeSensorSource(BridgeObject bridge, devicebridge::DeviceSensorBridgeStream stream,
                       std::string captureIdentifier, std::string deviceName);

    void start(SampleCallback sample, StatusCallback status) override;
    // Only forwards to the bridge; destroying the source does not stop the stream by itself.
    void stop() override;

private:
    const BridgeObject bridge_;
    const devicebridge::DeviceSensorBridgeStream stream_;
    const std::string captureIdentifier_;
    const std::string deviceName_;
};

}  // namespace orbisel
