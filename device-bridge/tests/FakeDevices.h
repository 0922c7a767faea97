#pragma once

// Devices played by the test: scripted information, connection attempts and streams.

#include "DeviceSource.h"

#include <orbisel/devicesupport/DeviceSupport.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orbisel::devicebridge::testing {

using namespace devicesupport;

// One answer of a stream to nextBatch().
template <class Snapshot>
using Step = std::function<NextBatch<Snapshot>(std::stop_token)>;

template <class Snapshot>
Step<Snapshot> batch(std::vector<Snapshot> snapshots) {
    return [snapshots](std::stop_token) { return NextBatch<Snapshot>{BatchStatus::batch, snapshots, {}}; };
}
template <class Snapshot>
Step<Snapshot> failed(const std::string& description) {
    return [description](std::stop_token) { return NextBatch<Snapshot>{BatchStatus::failed, {}, Error(description)}; };
}
// A stop request that arrives while the stream waits for its next batch.
template <class Snapshot>
Step<Snapshot> stoppedWhileWaiting(std::stop_source& stop) {
    return [&stop](std::stop_token) {
        stop.request_stop();
        return NextBatch<Snapshot>{BatchStatus::cancelled, {}, {}};
    };
}
HingeAngleSnapshot hinge(Angle angle, Angle mechanical, bool valid, double timestamp);
SpatialOrientationSnapshot attitude(Angle roll, Angle pitch, Angle yaw, double timestamp);

// What one connection attempt meets, step by step. Once its steps are used up the stream
// ends.
struct AttemptScript {
    std::function<void()> duringConnect = {};  // runs unless the attempt was stopped before
    std::optional<Error> connectError = {};
    std::optional<Error> serviceError = {};
    std::optional<Error> managerError = {};
    bool hingeAngle = true;
    bool spatialOrientation = true;
    std::optional<Error> openError = {};
    std::vector<Step<HingeAngleSnapshot>> hingeSteps = {};
    std::vector<Step<SpatialOrientationSnapshot>> attitudeSteps = {};
};

class FakeDevice final : public Device {
public:
    FakeDevice(std::string uuid, DeviceInfo info) : uuid_(std::move(uuid)), info_(std::move(info)) {}

    const std::string& uuid() const override { return uuid_; }
    Result<DeviceInfo> deviceInfo(std::stop_token stop) override;
    // Each call begins the next scripted attempt; the last script is replayed after that.
    Result<void> connect(std::stop_token stop) override;
    Result<std::shared_ptr<MotionService>> motionService(std::stop_token stop) override;

    // Set up before the device is used.
    std::optional<Error> infoError;
    std::function<void()> onInfo;  // runs during a read that is not cut short
    std::vector<AttemptScript> attempts{AttemptScript{}};
    int connects = 0;  // guarded by mutex_ once tasks run

private:
    std::string uuid_;
    DeviceInfo info_;
    std::mutex mutex_;  // tasks that overlap after a restart may share the device
    std::optional<AttemptScript> current_;
};

class FakeDeviceSource final : public DeviceSource {
public:
    explicit FakeDeviceSource(std::vector<std::shared_ptr<Device>> table = {}) : table_(std::move(table)) {}

    std::vector<std::shared_ptr<Device>> devices() override;
    void setTable(std::vector<std::shared_ptr<Device>> table);

    // The first `emptyReads` reads find no device; `onRead` runs before every read.
    int emptyReads = 0;
    std::function<void(int read)> onRead;
    int reads() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Device>> table_;
    int reads_ = 0;
};

}  // namespace orbisel::devicebridge::testing
