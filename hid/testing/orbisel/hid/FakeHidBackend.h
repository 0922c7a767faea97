#pragma once

#include "orbisel/hid/HidBackend.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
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
    // A device that is there but answers with an error.
    static FakeRead failure() { return {false, {}}; }
};

// A scriptable HID layer for tests. Thread-safe: the code under test may use it from its own
// thread while the test scripts and inspects it.
//
// Reads are answered from a queue; once it is empty the last answer repeats (a lid that stays
// where it is), and with nothing ever scripted every read fails. Like the kernel, a device
// that leaves the list (setDevices without its path) is gone for every handle opened on it:
// their reads say so from then on, even if a device with that path comes back.
class FakeHidBackend final : public HidBackend {
public:
    std::unique_ptr<HidManager> openManager(const HidMatch& match) override;

    // Scripting.
    void setManagerOpenFails(bool fails);
    void setDevices(std::vector<HidDeviceInfo> devices);
    void setDeviceOpenFails(bool fails) { setOpenError(fails ? HidOpenError::failed : HidOpenError::none); }
    // Every open fails this way (none: opens succeed).
    void setOpenError(HidOpenError error);
    void queueReads(std::initializer_list<FakeRead> reads);
    // While held, every read waits inside readFeatureReport until released, as on a device
    // that stopped answering; releasing lets the waiting reads fail.
    void holdReads();
    void releaseReads();
    // Every read takes this long, outside the backend's lock, as a USB transfer would.
    void setReadLatency(std::chrono::microseconds latency);

    // Inspection.
    struct Counters {
        int managersOpened = 0;
        int managersClosed = 0;  // Counts close() or destruction, once per manager.
        int devicesOpened = 0;
        int devicesClosed = 0;   // Counts close() or destruction, once per device.
        int reads = 0;
        int openAttempts = 0;
        int readsWaiting = 0;    // Reads held right now.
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
        std::condition_variable released;
        bool managerOpenFails = false;
        HidOpenError openError = HidOpenError::none;
        bool readsHeld = false;
        std::chrono::microseconds readLatency{0};
        std::vector<HidDeviceInfo> devices;
        std::uint64_t generation = 0;  // bumped for each path that leaves the list
        std::vector<std::pair<std::string, std::uint64_t>> removals;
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
