#pragma once

#include "orbisel/devicebridge/DeviceSensorBridging.h"

#include <cstdint>
#include <span>
#include <string>

namespace orbisel::devicebridge {

// The status numbers the plug-in sends; they are the helper's stream status codes.
// 4 (device support missing) is the helper's alone.
enum class StreamStatus : std::int64_t {
    connecting = 0,
    streaming = 1,
    interrupted = 2,
    unsupported = 3,
    deviceNotFound = 5,
};

// The two callbacks of one start(), owned by the task that start() made. Only that task
// calls them, one call at a time; an empty callback is skipped rather than thrown at.
class StreamCallbacks {
public:
    StreamCallbacks(BridgeSampleCallback sample, BridgeStatusCallback status)
        : sample_(std::move(sample)), status_(std::move(status)) {}

    void sample(std::span<const double> values, bool valid, double sensorTime) const {
        if (sample_) sample_(values, valid, sensorTime);
    }
    void status(StreamStatus status, const std::string& detail) const { report(status_, status, detail.c_str()); }

    // For the reports start() makes itself, on the caller's thread.
    static void report(const BridgeStatusCallback& callback, StreamStatus status, const char* detail) {
        if (callback) callback(static_cast<std::int64_t>(status), detail);
    }

private:
    BridgeSampleCallback sample_;
    BridgeStatusCallback status_;
};

// What one stream task is asked to do; its own copies of what start() was given.
struct StreamRequest {
    DeviceSensorBridgeStream stream = DeviceSensorBridgeStream::duoHinge;
    std::string captureIdentifier;
    std::string deviceName;
};

}  // namespace orbisel::devicebridge
