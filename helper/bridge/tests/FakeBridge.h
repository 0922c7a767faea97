#pragma once

#include "BridgeObject.h"

#include <memory>
#include <string>

namespace orbisel::testing {

// What a fake bridge was asked to do; the test keeps it after the bridge is gone, and with
// it the callbacks, as the plug-in may keep them.
struct FakeBridgeLog {
    int starts = 0;
    int stops = 0;
    int destroys = 0;
    std::int64_t stream = -1;
    std::string captureIdentifier;
    std::string deviceName;
    devicebridge::BridgeSampleCallback sample;
    devicebridge::BridgeStatusCallback status;
};

class FakeBridge final : public devicebridge::DeviceSensorBridging {
public:
    explicit FakeBridge(std::shared_ptr<FakeBridgeLog> log) : log_(std::move(log)) {}
    ~FakeBridge() override { ++log_->destroys; }
    void start(std::int64_t stream, const char* captureIdentifier, const char* deviceName,
               devicebridge::BridgeSampleCallback sample, devicebridge::BridgeStatusCallback status) override {
        ++log_->starts;
        log_->stream = stream;
        log_->captureIdentifier = captureIdentifier;
        log_->deviceName = deviceName;
        log_->sample = std::move(sample);
        log_->status = std::move(status);
    }
    void stop() override { ++log_->stops; }

private:
    std::shared_ptr<FakeBridgeLog> log_;
};

inline void destroyFakeBridge(devicebridge::DeviceSensorBridging* bridge) noexcept { delete bridge; }

inline BridgeObject makeFakeBridge(std::shared_ptr<FakeBridgeLog> log) {
    return BridgeObject(new FakeBridge(std::move(log)), BridgeDestroyer{destroyFakeBridge});
}

}  // namespace orbisel::testing
