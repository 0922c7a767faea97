#pragma once

#include "orbisel/devicebridge/DeviceSensorBridging.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace orbisel {

// Finds, checks and loads the device bridge plug-in, once per process. The phone streams
// are served only when failure() is absent; its text is what their polls answer otherwise.
class DeviceBridgeLoader {
public:
    // Why the bridge cannot be used, or nothing when it can. Computed on the first read
    // (concurrent first readers wait for that one computation) and never again: a failure
    // stays until the helper restarts.
    static const std::optional<std::string>& failure();
    // The plug-in's bridge class; null exactly when failure() is present.
    static const devicebridge::BridgeClass* bridgeType();

    struct Outcome {
        std::optional<std::string> failure;
        const devicebridge::BridgeClass* bridgeType = nullptr;
    };
    // The checks themselves: device support installed (`deviceSupportLibrary` exists; it
    // is never opened), then the plug-in in `plugInsFolder`, which must be safe to load,
    // then loading it and checking its class. A plug-in that was loaded stays loaded, even
    // when it is refused: its initialisers have run and may have left code behind.
    static Outcome load(const std::string& deviceSupportLibrary, const std::optional<std::string>& plugInsFolder);
    // "PlugIns" beside this executable, wherever the application folder was put; nothing
    // when the executable cannot be located.
    static std::optional<std::string> builtInPlugInsFolder();
};

// An outcome computed by the first call of outcome() and kept for the object's life.
class BridgeLoadOnce {
public:
    explicit BridgeLoadOnce(std::function<DeviceBridgeLoader::Outcome()> compute) : compute_(std::move(compute)) {}
    const DeviceBridgeLoader::Outcome& outcome();

private:
    std::function<DeviceBridgeLoader::Outcome()> compute_;
    std::once_flag once_;
    DeviceBridgeLoader::Outcome outcome_;
};

}  // namespace orbisel
