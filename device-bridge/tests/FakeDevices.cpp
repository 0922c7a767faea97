/*
 * Scripted fakes for device lookup and motion streaming. FakeDeviceSource hands out a device
 * table. FakeDevice plays one AttemptScript per connect call. The service, manager and streams
 * built from that script either return its errors or play its steps one per call. Each connect
 * picks a script under the device's mutex and stores it as current_, so a later motionService call
 * builds from that same attempt; a call before any connect fails. Streams copy their steps into a
 * queue and pop one per nextBatch call.
 */
#include "FakeDevices.h"


namespace orbisel::devicebridge::testing {
namespace {

template <class Snapshot>
class FakeStream final : public MotionStream<Snapshot> {
public:
    // Steps go into a deque so each call can take the front one.
    explicit FakeStream(std::vector<Step<Snapshot>> steps) : steps_(steps.begin(), steps.end()) {}

    NextBatch<Snapshot> nextBatch(std::stop_token stop) override {
        // Stop is checked before each step, so a stopped stream consumes no more steps.
        if (stop.stop_requested()) return {BatchStatus::cancelled, {}, {}};
        // Once the steps are used up, every further call reports the stream as ended.
        if (steps_.empty()) return {BatchStatus::ended, {}, {}};
        auto step = std::move(steps_.front());
        steps_.pop_front();
        return step(stop);
    }

private:
    std::deque<Step<Snapshot>> steps_;
};

class FakeMotionManager final : public MotionManager {
public:
    explicit FakeMotionManager(AttemptScript script) : script_(std::move(script)) {}

    bool supportsHingeAngle() const override { return script_.hingeAngle; }
    bool supportsSpatialOrientation() const override { return script_.spatialOrientation; }

    Result<std::shared_ptr<HingeAngleStream>> openHingeAngleStream(const StreamConfiguration&, std::stop_token) override {
        // openError wins over the steps. Otherwise each open builds a new stream from the script's
        // step list, so a reopened stream starts over at its first step.
        if (script_.openError) return *script_.openError;
        return std::shared_ptr<HingeAngleStream>(std::make_shared<FakeStream<HingeAngleSnapshot>>(script_.hingeSteps));
    }
    Result<std::shared_ptr<SpatialOrientationStream>> openSpatialOrientationStream(const StreamConfiguration&,
                                                                                   std::stop_token) override {
        if (script_.openError) return *script_.openError;
        return std::shared_ptr<SpatialOrientationStream>(
            std::make_shared<FakeStream<SpatialOrientationSnapshot>>(script_.attitudeSteps));
    }

private:
    AttemptScript script_;
};

class FakeMotionService final : public MotionService {
public:
    explicit FakeMotionService(AttemptScript script) : script_(std::move(script)) {}

    Result<std::shared_ptr<MotionManager>> motionManager(std::stop_token) override {
        if (script_.managerError) return *script_.managerError;
        // The manager keeps its own copy of the script, so it is unaffected by later connects.
        return std::shared_ptr<MotionManager>(std::make_shared<FakeMotionManager>(script_));
    }

private:
    AttemptScript script_;
};

}  // namespace

HingeAngleSnapshot hinge(Angle angle, Angle mechanical, bool valid, double timestamp) {
    return {angle, mechanical, valid, timestamp};
}

SpatialOrientationSnapshot attitude(Angle roll, Angle pitch, Angle yaw, double timestamp) {
    return {roll, pitch, yaw, timestamp};
}

Result<DeviceInfo> FakeDevice::deviceInfo(std::stop_token stop) {
    // Stop is checked first, so a cancelled read never runs onInfo; infoError is returned only
    // after the hook has run.
    if (stop.stop_requested()) return Error("Cancelled.");
    if (onInfo) onInfo();
    if (infoError) return *infoError;
    return info_;
}

Result<void> FakeDevice::connect(std::stop_token stop) {
    AttemptScript script;
    {
        std::lock_guard lock(mutex_);
        // Every call is counted, including stopped ones. The index is clamped to the last script:
        // with two scripts, calls 0, 1, 2 and 3 use scripts 0, 1, 1 and 1.
        const auto index = static_cast<std::size_t>(connects++);
        current_ = attempts.at(std::min(index, attempts.size() - 1));
        // The copy lets the hook and the error checks run after the lock is released.
        script = *current_;
    }
    // current_ is already set, so even a cancelled attempt leaves its script for motionService.
    if (stop.stop_requested()) return Error("Cancelled.");
    if (script.duringConnect) script.duringConnect();
    if (script.connectError) return *script.connectError;
    return {};
}

Result<std::shared_ptr<MotionService>> FakeDevice::motionService(std::stop_token) {
    std::lock_guard lock(mutex_);
    // The stop token is not consulted here; only a missing connect or the script's serviceError
    // fails.
    if (!current_) return Error("The device is not connected; connect to it first.");
    if (current_->serviceError) return *current_->serviceError;
    return std::shared_ptr<MotionService>(std::make_shared<FakeMotionService>(*current_));
}

std::vector<std::shared_ptr<Device>> FakeDeviceSource::devices() {
    int read = 0;
    {
        std::lock_guard lock(mutex_);
        // Each call takes its own read number, starting at 0.
        read = reads_++;
    }
    // onRead runs without the lock held, so it may call setTable.
    if (onRead) onRead(read);
    std::lock_guard lock(mutex_);
    // With emptyReads = 2, reads 0 and 1 find nothing and read 2 returns the table.
    return read < emptyReads ? std::vector<std::shared_ptr<Device>>{} : table_;
}

void FakeDeviceSource::setTable(std::vector<std::shared_ptr<Device>> table) {
    std::lock_guard lock(mutex_);
    table_ = std::move(table);
}

int FakeDeviceSource::reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

}  // namespace orbisel::devicebridge::testing
