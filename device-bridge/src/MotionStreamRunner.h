#pragma once

#include "DeviceSource.h"
#include "Sleeper.h"
#include "StreamCallbacks.h"

#include <stop_token>

namespace orbisel::devicebridge {

// The body of a stream task: finds the device, opens its motion stream, hands each reading
// on in degrees and reports progress, and after whatever ends an attempt pauses with a
// doubling back-off and tries again. Only a stop request or a device that cannot deliver
// the stream ends it; every outcome is a status report, never an exception.
class MotionStreamRunner {
public:
    static constexpr Seconds kFirstRetryDelay{0.5};
    static constexpr Seconds kDelayAfterBatch{0.5};
    static constexpr Seconds kLongestDelay{5.0};

    MotionStreamRunner(DeviceSource& source, Sleeper& sleeper) : source_(source), sleeper_(sleeper) {}

    // Blocks the calling (task) thread until `stop` is requested or the stream turns out to
    // be unsupported. All callbacks are made from here, one at a time. `stop` is looked at
    // only between attempts, during waits and when an attempt ends: a batch already being
    // delivered is delivered whole.
    void run(const StreamRequest& request, const StreamCallbacks& callbacks, std::stop_token stop) const;

private:
    DeviceSource& source_;
    Sleeper& sleeper_;
};

}  // namespace orbisel::devicebridge
