#pragma once

#include "orbisel/hid/HidBackend.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace orbisel::hid {

// One scripted answer to readFeatureReport. `bytes` is what the device returns, report id
// included, so the reported length is bytes.size().
struct FakeRead {
    bool ok = true;
    std::vector<std::uint8_t> bytes;

    // Report 1 carrying a little-endian 16-bit angle: {0x01, low, high}.
    static FakeRead angle(std::uint8_t low, std::uint8_t high) { return {true, {0x01, low, high}}; }
    static FakeRead bytesOnly(std::initializer_list<std::uint8_t> bytes) { return {true, bytes}; }
    static FakeRead failure() { return {false, {}}; }
};

// A scriptable HID layer for tests. Thread-safe: the code under test may use it from its own
// thread while the test scripts and inspects it.
//
// Reads are answered from a queue; once it is empty the last answer repeats (a lid that stays
// where it is), and with nothing ever scripted every read fails.
class FakeHidBackend final : public HidBackend {
public:
    std::unique_ptr<HidManager> openManager(const HidMatch& match) override;

    // Scripting.
    void setManagerOpenFails(bool fails);
    void setDevices(std::vector<HidDeviceInfo> devices);
    void setDeviceOpenFails(bool fails);
    void queueReads(std::initializer_list<FakeRead> reads);

    // Inspection.
    struct Counters {
        int managersOpened = 0;
        int managersClosed = 0;  // Counts close() or destruction, once per manager.
        int devicesOpened = 0;
        int devicesClosed = 0;   // Counts close() or destruction, once per device.
        int reads = 0;
    };
    Counters counters() const;
    std::optional<HidMatch> lastMatch() const;
    std::optional<HidDeviceInfo> lastOpenedDevice() const;
    // The report id and buffer size of the latest read.
    std::optional<std::uint8_t> lastReportId() const;
    std::size_t lastBufferSize() const;

    // A device that matches kLidAngleSensorMatch.
    static HidDeviceInfo lidSensor(const char* path = "/dev/hidraw-fake0");

private:
    class Manager;
    class Device;

    struct State {
        mutable std::mutex mutex;
        bool managerOpenFails = false;
        bool deviceOpenFails = false;
        std::vector<HidDeviceInfo> devices;
        std::deque<FakeRead> reads;
        std::optional<FakeRead> lastRead;
        Counters counters;
        std::optional<HidMatch> lastMatch;
        std::optional<HidDeviceInfo> lastOpenedDevice;
        std::optional<std::uint8_t> lastReportId;
        std::size_t lastBufferSize = 0;
    };
    // Shared with the managers and devices, which may outlive the backend.
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace orbisel::hid
