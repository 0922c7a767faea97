#pragma once

#include "DeviceSensorBridge.h"
#include "DeviceSource.h"

#include <memory>

namespace orbisel::devicebridge {

// The body of a real stream task: the motion stream runner over `source`, pausing on the
// boot clock.
DeviceSensorBridge::StreamBody motionStreamTask(std::shared_ptr<DeviceSource> source);

}  // namespace orbisel::devicebridge
