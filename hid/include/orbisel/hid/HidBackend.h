#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace orbisel::hid {

// Which devices a manager lists: all four values must match.
struct HidMatch {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t usagePage = 0;
    std::uint16_t usage = 0;

    friend bool operator==(const HidMatch&, const HidMatch&) = default;
};

// The lid angle sensor of Apple laptops: vendor Apple, the sensor hub product, and the
// sensor page's orientation usage.
inline constexpr HidMatch kLidAngleSensorMatch{0x05AC, 0x8104, 0x0020, 0x008A};

struct HidDeviceInfo {
    std::string path;  // What the backend opens the device by, e.g. /dev/hidraw3.
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t usagePage = 0;
    std::uint16_t usage = 0;

    friend bool operator==(const HidDeviceInfo&, const HidDeviceInfo&) = default;
};

// How a read ended. `failed` is a device that is there but did not answer well (an error
// reply, a timeout); reading it again may work. `gone` is a handle that will never read
// again: the device was unplugged, its driver rebound, or it was re-created (across
// suspend, say), possibly under another path. Its owner closes it, which frees the node's
// number, and looks for the device anew.
enum class HidReadStatus { ok, failed, gone };

// `length` counts every byte the device returned, including the report id in byte 0,
// the way IOHIDDeviceGetReport does on macOS.
struct HidReadResult {
    HidReadStatus status = HidReadStatus::failed;
    std::size_t length = 0;
    int error = 0;  // the system's error number for a read that did not succeed, 0 if none

    bool ok() const { return status == HidReadStatus::ok; }
};

// One open device. Not thread-safe: use it from one thread at a time.
class HidDevice {
public:
    virtual ~HidDevice() = default;

    // Reads feature report `reportId` into `buffer`. On success byte 0 holds the report id
    // and the report data follows it. Does not allocate. May block for as long as the
    // system lets a device take to answer (5 s on Linux).
    virtual HidReadResult readFeatureReport(std::uint8_t reportId, std::span<std::uint8_t> buffer) = 0;

    // Releases the device. Safe to call twice; the destructor calls it too.
    virtual void close() = 0;
};

// Why a device would not open.
enum class HidOpenError {
    none,
    notFound,      // no such device (any more)
    accessDenied,  // it is there, but this user may not open it
    noResources,   // the process or system is out of file descriptors or memory
    failed,        // anything else
};

struct HidOpenResult {
    std::unique_ptr<HidDevice> device;  // set exactly when `error` is none
    HidOpenError error = HidOpenError::none;
    int errorNumber = 0;  // the system's error number where there was one

    static HidOpenResult failure(HidOpenError why, int number = 0) { return {nullptr, why, number}; }
};

// The devices matching one HidMatch. Not thread-safe: use it from one thread at a time.
class HidManager {
public:
    virtual ~HidManager() = default;

    // The matching devices present now, in the backend's order.
    virtual std::vector<HidDeviceInfo> devices() = 0;

    // The open device, or why it could not be opened.
    virtual HidOpenResult open(const HidDeviceInfo& device) = 0;

    // Releases the manager. Safe to call twice; the destructor calls it too. Devices it
    // opened stay usable until they are closed themselves.
    virtual void close() = 0;
};

// The entry point. Thread-safe: several sensors may open managers at the same time.
class HidBackend {
public:
    virtual ~HidBackend() = default;

    // nullptr when the HID system is not available.
    virtual std::unique_ptr<HidManager> openManager(const HidMatch& match) = 0;
};

}  // namespace orbisel::hid
