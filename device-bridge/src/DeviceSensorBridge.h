#pragma once

#include "StreamCallbacks.h"
#include "TaskLauncher.h"
#include "orbisel/devicebridge/DeviceSensorBridging.h"

#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>

namespace orbisel::devicebridge {

// The plug-in's bridge class ("OBDeviceSensorBridge"): at most one stream task per object.
// start() and stop() may be called from any thread and never wait for a task to end;
// destruction cancels the task without waiting either. The task keeps its own copies of
// the request and the callbacks and no reference to the bridge, so it may end after it.
class DeviceSensorBridge final : public DeviceSensorBridging {
public:
    // The body of each task; called on the task's thread.
    using StreamBody = std::function<void(const StreamRequest&, const StreamCallbacks&, std::stop_token)>;

    DeviceSensorBridge(StreamBody body, TaskLauncher& launcher) : body_(std::move(body)), launcher_(launcher) {}
    ~DeviceSensorBridge() override;
    DeviceSensorBridge(const DeviceSensorBridge&) = delete;
    DeviceSensorBridge& operator=(const DeviceSensorBridge&) = delete;

    // Cancels the running task, then starts a new one. An unrecognised stream number, or a
    // task the system will not run, is reported through `status` before this returns, on
    // the calling thread, with the lock held (so such a report must not call back into this
    // object); the cancelled task's handle is then kept until the next start() or stop().
    void start(std::int64_t stream, const char* captureIdentifier, const char* deviceName,
               BridgeSampleCallback sample, BridgeStatusCallback status) override;
    void stop() override;

private:
    const StreamBody body_;
    TaskLauncher& launcher_;
    std::mutex lock_;
    std::optional<TaskHandle> task_;  // guarded by lock_
};

}  // namespace orbisel::devicebridge
