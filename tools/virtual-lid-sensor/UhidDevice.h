#pragma once

#include "LidReport.h"

#include <cstdint>
#include <optional>
#include <string>

namespace orbisel::virtualsensor {

// One event from the kernel that the sensor cares about.
struct DeviceEvent {
    enum class Kind { started, stopped, opened, closed, getReport, setReport, other };
    Kind kind = Kind::other;
    std::uint32_t requestId = 0;  // getReport, setReport
    std::uint8_t reportNumber = 0;
    std::uint8_t reportType = 0;  // 0 feature, 1 output, 2 input (the uhid numbering)
};

// The virtual device behind /dev/uhid. Each create() opens /dev/uhid afresh and destroy()
// closes it, which is also what removes the device when the program dies.
class UhidDevice {
public:
    explicit UhidDevice(std::string name);
    ~UhidDevice();
    UhidDevice(const UhidDevice&) = delete;
    UhidDevice& operator=(const UhidDevice&) = delete;

    // Empty on success, else why the device could not be made.
    std::string create();
    void destroy();
    bool exists() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Reads one event; call when fd() is readable. Empty when the read failed.
    std::optional<DeviceEvent> readEvent(std::string& error);
    // Empty on success.
    std::string replyToGetReport(std::uint32_t requestId, const Reply& reply);
    std::string refuseSetReport(std::uint32_t requestId);

private:
    const std::string name_;
    int fd_ = -1;
};

}  // namespace orbisel::virtualsensor
