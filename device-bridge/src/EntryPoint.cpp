// The plug-in's only exported symbol: the description of its bridge class.

#include "DeviceSensorBridge.h"
#include "MotionStreamTask.h"
#include "SystemDeviceSource.h"
#include "TaskRegistry.h"

#include <type_traits>

namespace orbisel::devicebridge {
namespace {

DeviceSensorBridging* createBridge() noexcept {
    try {
        // The device manager first, then the task registry: exit handlers run in reverse,
        // so the registry stops and joins every task while the manager still exists.
        auto source = std::make_shared<SystemDeviceSource>(devicesupport::DeviceManager::shared());
        return new DeviceSensorBridge(motionStreamTask(std::move(source)), TaskRegistry::process());
    } catch (...) {
        return nullptr;
    }
}

void destroyBridge(DeviceSensorBridging* bridge) noexcept { delete bridge; }

constexpr BridgeClass kBridgeClass{kBridgeClassName, kProtocolName, kProtocolVersion, &createBridge, &destroyBridge};

}  // namespace
}  // namespace orbisel::devicebridge

extern "C" __attribute__((visibility("default"))) const orbisel::devicebridge::BridgeClass*
OBDeviceSensorBridgePrincipalClass() noexcept {
    return &orbisel::devicebridge::kBridgeClass;
}

static_assert(std::is_same_v<decltype(&OBDeviceSensorBridgePrincipalClass), orbisel::devicebridge::BridgeClassEntryPoint>);
