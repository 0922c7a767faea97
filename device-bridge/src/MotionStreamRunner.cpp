#include "MotionStreamRunner.h"

#include "DeviceLookup.h"
#include "Failures.h"
#include "Readings.h"

#include <algorithm>
#include <optional>
#include <variant>

namespace orbisel::devicebridge {
namespace {

using namespace devicesupport;

struct StreamEnded {};

// Why an attempt ended, and its batch delay once its stream had opened.
struct AttemptEnd {
    std::variant<StreamEnded, NotFound, Unsupported, Error> why;
    std::optional<Seconds> batchDelay;
};

const StreamConfiguration kHingeConfiguration{Angle::degrees(0.1), Seconds(0.02)};
const StreamConfiguration kAttitudeConfiguration{Angle::degrees(0.2), Seconds(0.02)};

const char* const kNotFinite = "The device sent an angle or time stamp that is not a finite number.";
const char* const kFailedWithoutReason = "The sensor stream failed.";
const char* const kInternalFailure = "The sensor stream failed unexpectedly.";

template <class Snapshot>
bool allFinite(const std::vector<Snapshot>& snapshots) {
    return std::all_of(snapshots.begin(), snapshots.end(), [](const Snapshot& s) { return reading(s).finite(); });
}

// From "streaming" to the end of the stream. A batch with a value the helper could not
// send fails the stream as a whole, like any other malformed batch.
template <class Snapshot>
AttemptEnd deliver(MotionStream<Snapshot>& stream, const StreamCallbacks& callbacks, Seconds retryDelay,
                   const std::stop_token& stop) {
    callbacks.status(StreamStatus::streaming, "");
    Seconds batchDelay = retryDelay;
    for (;;) {
        auto next = stream.nextBatch(stop);
        switch (next.status) {
        case BatchStatus::batch:
            if (!allFinite(next.snapshots)) return {Error(kNotFinite), batchDelay};
            for (const auto& snapshot : next.snapshots) {
                const auto r = reading(snapshot);
                callbacks.sample(r.values(), r.valid, r.sensorTime);
            }
            batchDelay = MotionStreamRunner::kDelayAfterBatch;
            break;
        case BatchStatus::ended:
        case BatchStatus::cancelled:  // a stopped wait ends the sequence; the caller stays quiet then
            return {StreamEnded{}, batchDelay};
        case BatchStatus::failed: return {next.error.value_or(Error(kFailedWithoutReason)), batchDelay};
        }
    }
}

AttemptEnd attempt(DeviceSource& source, Sleeper& sleeper, const StreamRequest& request,
                   const StreamCallbacks& callbacks, Seconds retryDelay, const std::stop_token& stop) {
    auto found = DeviceLookup(source, sleeper).device(request.stream, request.captureIdentifier, request.deviceName, stop);
    if (auto* notFound = std::get_if<NotFound>(&found)) return {std::move(*notFound), {}};
    if (auto* error = std::get_if<Error>(&found)) return {std::move(*error), {}};
    const auto device = std::get<std::shared_ptr<Device>>(std::move(found));

    if (auto connected = device->connect(stop); !connected) return {connected.error(), {}};
    std::shared_ptr<MotionManager> manager;
    {
        auto service = device->motionService(stop);
        if (!service) return {service.error(), {}};
        auto obtained = service.value()->motionManager(stop);
        if (!obtained) return {obtained.error(), {}};
        manager = std::move(obtained.value());
    }  // the service is not needed once the manager is there

    if (request.stream == DeviceSensorBridgeStream::iPhoneAttitude) {
        if (!manager->supportsSpatialOrientation()) return {Unsupported{"Attitude is not available on this device."}, {}};
        auto opened = manager->openSpatialOrientationStream(kAttitudeConfiguration, stop);
        if (!opened) return {opened.error(), {}};
        return deliver(*opened.value(), callbacks, retryDelay, stop);
    }
    if (!manager->supportsHingeAngle()) return {Unsupported{"Hinge angle is not available on this device."}, {}};
    auto opened = manager->openHingeAngleStream(kHingeConfiguration, stop);
    if (!opened) return {opened.error(), {}};
    return deliver(*opened.value(), callbacks, retryDelay, stop);
}

// An exception (memory running out, or thrown by a callback) ends the attempt like any
// other failure, so the task goes on retrying instead of taking the helper down.
AttemptEnd guardedAttempt(DeviceSource& source, Sleeper& sleeper, const StreamRequest& request,
                          const StreamCallbacks& callbacks, Seconds retryDelay, const std::stop_token& stop) {
    try {
        return attempt(source, sleeper, request, callbacks, retryDelay, stop);
    } catch (const std::exception&) {
        return {Error(kInternalFailure), {}};
    }
}

}  // namespace

void MotionStreamRunner::run(const StreamRequest& request, const StreamCallbacks& callbacks,
                             std::stop_token stop) const {
    Seconds retryDelay = kFirstRetryDelay;
    for (;;) {
        if (stop.stop_requested()) return;
        callbacks.status(StreamStatus::connecting, "");
        auto end = guardedAttempt(source_, sleeper_, request, callbacks, retryDelay, stop);
        const Seconds pause = end.batchDelay.value_or(retryDelay);

        // The one place where the ways an attempt ends become status reports.
        if (std::holds_alternative<StreamEnded>(end.why)) {
            if (stop.stop_requested()) return;
            callbacks.status(StreamStatus::interrupted, "Sensor stream finished.");
        } else if (auto* unsupported = std::get_if<Unsupported>(&end.why)) {
            callbacks.status(StreamStatus::unsupported, unsupported->detail);
            return;
        } else if (auto* notFound = std::get_if<NotFound>(&end.why)) {
            callbacks.status(StreamStatus::deviceNotFound, notFound->detail);
        } else {
            if (stop.stop_requested()) return;
            callbacks.status(StreamStatus::interrupted, std::get<Error>(end.why).description());
        }

        sleeper_.sleep(pause, stop);  // cut short by a stop request, which the next line sees
        if (stop.stop_requested()) return;
        retryDelay = std::min(pause * 2, kLongestDelay);
    }
}

}  // namespace orbisel::devicebridge
