#pragma once

#include "orbisel/devicesupport/Angle.h"
#include "orbisel/devicesupport/Export.h"
#include "orbisel/devicesupport/Result.h"

#include <chrono>
#include <optional>
#include <stop_token>
#include <vector>

namespace orbisel::devicesupport {

struct HingeAngleSnapshot {
    Angle angle;
    Angle mechanicalAngle;
    bool angleValid = false;
    double timestamp = 0.0;  // seconds, on the device's own clock
};

struct SpatialOrientationSnapshot {
    Angle roll;
    Angle pitch;
    Angle yaw;
    double timestamp = 0.0;  // seconds, on the device's own clock
};

struct StreamConfiguration {
    Angle changeThreshold;  // smaller changes are not reported
    std::chrono::duration<double> updateInterval{0.02};
};

enum class BatchStatus {
    batch,      // `snapshots` holds at least one snapshot, oldest first
    ended,      // the device ended the stream; every later call says so again
    cancelled,  // the caller's stop token was triggered; the stream itself is still open
    failed,     // `error` says why; every later call says so again
};

template <class Snapshot>
struct NextBatch {
    BatchStatus status = BatchStatus::ended;
    std::vector<Snapshot> snapshots;
    std::optional<Error> error;

    bool isBatch() const noexcept { return status == BatchStatus::batch; }
};

// A stream of batches from one device. One reader at a time; concurrent callers are
// served one after the other.
template <class Snapshot>
class ORBISEL_DEVICESUPPORT_API MotionStream {
public:
    virtual ~MotionStream() = default;

    // Blocks until the next batch, the end of the stream, a failure, or `stop`.
    virtual NextBatch<Snapshot> nextBatch(std::stop_token stop) = 0;
};

using HingeAngleStream = MotionStream<HingeAngleSnapshot>;
using SpatialOrientationStream = MotionStream<SpatialOrientationSnapshot>;

}  // namespace orbisel::devicesupport
