#pragma once

#include "orbisel/devicesupport/DeviceSupport.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace orbisel::devicesupport::detail {

// Everything needed to reach one agent; copied into each object so none depends on the
// manager outliving it.
struct AgentEndpoint {
    std::string uuid;
    std::string socketPath;
    std::chrono::milliseconds requestTimeout;
};

class AgentDevice final : public Device {
public:
    explicit AgentDevice(AgentEndpoint endpoint);

    const std::string& uuid() const override { return endpoint_->uuid; }
    Result<DeviceInfo> deviceInfo(std::stop_token stop) override;
    Result<void> connect(std::stop_token stop) override;
    Result<std::shared_ptr<MotionService>> motionService(std::stop_token stop) override;

private:
    std::shared_ptr<const AgentEndpoint> endpoint_;
    std::atomic<bool> connected_{false};
};

}  // namespace orbisel::devicesupport::detail
