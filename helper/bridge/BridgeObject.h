#pragma once

#include "orbisel/devicebridge/DeviceSensorBridging.h"

#include <memory>

namespace orbisel {

// Gives a bridge object back to the class that made it; the plug-in's objects must never
// be deleted by the helper.
struct BridgeDestroyer {
    void (*destroy)(devicebridge::DeviceSensorBridging*) noexcept = nullptr;
    void operator()(devicebridge::DeviceSensorBridging* bridge) const noexcept {
        if (bridge != nullptr && destroy != nullptr) destroy(bridge);
    }
};

using BridgeObject = std::unique_ptr<devicebridge::DeviceSensorBridging, BridgeDestroyer>;

// A new object of `type`, or null when the class makes none.
inline BridgeObject createBridge(const devicebridge::BridgeClass& type) {
    if (type.create == nullptr || type.destroy == nullptr) return BridgeObject(nullptr, BridgeDestroyer{type.destroy});
    return BridgeObject(type.create(), BridgeDestroyer{type.destroy});
}

}  // namespace orbisel
