#pragma once

// Stand-in on Linux for the device framework the device-bridge plug-in is written
// against: devices are published by agent processes (see PROTOCOL.md), and every blocking
// call takes a std::stop_token and ends promptly when it is triggered.

#include "orbisel/devicesupport/Angle.h"
#include "orbisel/devicesupport/Export.h"
#include "orbisel/devicesupport/Motion.h"
#include "orbisel/devicesupport/Result.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace orbisel::devicesupport {

struct DeviceInfo {
    std::optional<std::uint64_t> ecid;
    std::optional<std::string> name;
    std::optional<std::string> productType;

    friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

class ORBISEL_DEVICESUPPORT_API MotionManager {
public:
    virtual ~MotionManager() = default;

    virtual bool supportsHingeAngle() const = 0;
    virtual bool supportsSpatialOrientation() const = 0;

    virtual Result<std::shared_ptr<HingeAngleStream>> openHingeAngleStream(
        const StreamConfiguration& configuration, std::stop_token stop) = 0;
    virtual Result<std::shared_ptr<SpatialOrientationStream>> openSpatialOrientationStream(
        const StreamConfiguration& configuration, std::stop_token stop) = 0;
};

class ORBISEL_DEVICESUPPORT_API MotionService {
public:
    virtual ~MotionService() = default;

    virtual Result<std::shared_ptr<MotionManager>> motionManager(std::stop_token stop) = 0;
};

class ORBISEL_DEVICESUPPORT_API Device {
public:
    virtual ~Device() = default;

    virtual const std::string& uuid() const = 0;

    // Asks the device each time, so a renamed device shows its new name.
    virtual Result<DeviceInfo> deviceInfo(std::stop_token stop) = 0;

    virtual Result<void> connect(std::stop_token stop) = 0;

    // Fails until connect() has succeeded.
    virtual Result<std::shared_ptr<MotionService>> motionService(std::stop_token stop) = 0;
};

using DeviceTable = std::map<std::string, std::shared_ptr<Device>>;  // UUID to device

struct DeviceManagerOptions {
    // Where agents register. Empty: <runtime directory>/orbiselapp-devices, with the
    // runtime directory resolved from the environment when the manager is created.
    std::string devicesDirectory;
    // How long a request may wait for an agent's answer; streams themselves never time out.
    std::chrono::milliseconds requestTimeout{3000};
};

class ORBISEL_DEVICESUPPORT_API DeviceManager {
public:
    // The process-wide manager, created on first use.
    static std::shared_ptr<DeviceManager> shared();
    // An independent manager, mainly for tests and tools.
    static std::shared_ptr<DeviceManager> create(DeviceManagerOptions options = {});

    ~DeviceManager();
    DeviceManager(const DeviceManager&) = delete;
    DeviceManager& operator=(const DeviceManager&) = delete;

    // The devices whose agents are running now. A device keeps the same object for as
    // long as it stays in the table. Empty when the devices directory is unusable.
    DeviceTable devices();

    // Returns as soon as the table is not empty, or when `timeout` passes or `stop` is
    // triggered (then with whatever the table holds, possibly nothing). Fails only when
    // the devices directory is unusable, with the reason.
    Result<DeviceTable> waitForDevices(std::chrono::milliseconds timeout, std::stop_token stop);

    const std::string& devicesDirectory() const;

private:
    struct Impl;
    explicit DeviceManager(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace orbisel::devicesupport
