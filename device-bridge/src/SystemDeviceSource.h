/*
 * Adapts a shared device manager to the DeviceSource interface that stream tasks read devices
 * from.
 */
#pragma once

#include "DeviceSource.h"

#include <memory>

namespace orbisel::devicebridge {

// The devices of the process-wide device manager.
class SystemDeviceSource final : public DeviceSource {
public:
    explicit SystemDeviceSource(std::shared_ptr<devicesupport::DeviceManager> manager)
        : manager_(std::move(manager)) {}

    std::vector<std::shared_ptr<devicesupport::Device>> devices() override;

private:
    // Shared ownership keeps the manager alive for as long as this source exists.
    const std::shared_ptr<devicesupport::DeviceManager> manager_;
};

}  // namespace orbisel::devicebridge
