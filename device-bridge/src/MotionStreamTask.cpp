/*
 * Builds the body each bridge stream task runs: a lambda that shares the device source and runs a
 * motion stream runner on it.
 */
#include "MotionStreamTask.h"

#include "BootClockSleeper.h"
#include "MotionStreamRunner.h"

namespace orbisel::devicebridge {

DeviceSensorBridge::StreamBody motionStreamTask(std::shared_ptr<DeviceSource> source) {
    return [source = std::move(source)](const StreamRequest& request, const StreamCallbacks& callbacks,
                                        std::stop_token stop) {
        // A fresh sleeper for each call, so tasks running at once share none.
        BootClockSleeper sleeper;
        MotionStreamRunner(*source, sleeper).run(request, callbacks, std::move(stop));
    };
}

}  // namespace orbisel::devicebridge
