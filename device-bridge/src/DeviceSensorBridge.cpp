/*
 * Keeps at most one stream task in a mutex-guarded optional handle. Each start cancels the earlier
 * task, maps the stream number, and launches a task that captures copies of the body, the request
 * and the callbacks, so it holds nothing of the bridge.
 */
#include "DeviceSensorBridge.h"

#include <new>

namespace orbisel::devicebridge {
namespace {

// Only the two enum numbers map to a stream; any other number leads to an unsupported report.
std::optional<DeviceSensorBridgeStream> streamFromNumber(std::int64_t number) {
    switch (number) {
    case static_cast<std::int64_t>(DeviceSensorBridgeStream::duoHinge): return DeviceSensorBridgeStream::duoHinge;
    case static_cast<std::int64_t>(DeviceSensorBridgeStream::iPhoneAttitude):
        return DeviceSensorBridgeStream::iPhoneAttitude;
    default: return std::nullopt;
    }
}

std::string text(const char* maybeNull) { return maybeNull ? maybeNull : ""; }

}  // namespace

DeviceSensorBridge::~DeviceSensorBridge() {
    // Nothing else can reach this object any more, so no lock.
    if (task_) task_->cancel();
}

void DeviceSensorBridge::start(std::int64_t stream, const char* captureIdentifier, const char* deviceName,
                               BridgeSampleCallback sample, BridgeStatusCallback status) {
    std::lock_guard guard(lock_);
    // If the new task fails to launch, the cancelled handle stays in task_.
    if (task_) task_->cancel();
    const auto kind = streamFromNumber(stream);
    if (!kind) {
        StreamCallbacks::report(status, StreamStatus::unsupported, "Unknown sensor stream.");
        return;
    }

    const char* refused = nullptr;
    // Out-of-memory during launch is reported as an interrupted stream instead of escaping through
    // the C++ interface.
    try {
        auto launched = launcher_.launch(
            [body = body_, request = StreamRequest{*kind, text(captureIdentifier), text(deviceName)},
             callbacks = StreamCallbacks(sample, status)](std::stop_token stop) { body(request, callbacks, stop); });
        if (auto* task = std::get_if<TaskHandle>(&launched)) {
            task_ = std::move(*task);
            return;
        }
        refused = std::get<LaunchRefused>(launched).detail;
    } catch (const std::bad_alloc&) {
        refused = "The sensor stream could not start because the system is out of memory.";
    }
    StreamCallbacks::report(status, StreamStatus::interrupted, refused);
}

void DeviceSensorBridge::stop() {
    std::lock_guard guard(lock_);
    if (task_) task_->cancel();
    // Cancel does not wait, so dropping the handle lets the task finish on its own.
    task_.reset();
}

}  // namespace orbisel::devicebridge
