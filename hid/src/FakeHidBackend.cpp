#include "orbisel/hid/FakeHidBackend.h"

#include <algorithm>

namespace orbisel::hid {

class FakeHidBackend::Device final : public HidDevice {
public:
    explicit Device(std::shared_ptr<State> state) : state_(std::move(state)) {}
    ~Device() override { close(); }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    HidReadResult readFeatureReport(std::uint8_t reportId, std::span<std::uint8_t> buffer) override {
        const std::lock_guard lock(state_->mutex);
        ++state_->counters.reads;
        state_->lastReportId = reportId;
        state_->lastBufferSize = buffer.size();
        if (closed_) return {};
        if (!state_->reads.empty()) {
            state_->lastRead = std::move(state_->reads.front());
            state_->reads.pop_front();
        }
        if (!state_->lastRead || !state_->lastRead->ok) return {};
        const std::vector<std::uint8_t>& bytes = state_->lastRead->bytes;
        std::copy_n(bytes.begin(), std::min(bytes.size(), buffer.size()), buffer.begin());
        return {true, std::min(bytes.size(), buffer.size())};
    }

    void close() override {
        const std::lock_guard lock(state_->mutex);
        if (closed_) return;
        closed_ = true;
        ++state_->counters.devicesClosed;
    }

private:
    std::shared_ptr<State> state_;
    bool closed_ = false;
};

class FakeHidBackend::Manager final : public HidManager {
public:
    explicit Manager(std::shared_ptr<State> state) : state_(std::move(state)) {}
    ~Manager() override { close(); }
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    std::vector<HidDeviceInfo> devices() override {
        const std::lock_guard lock(state_->mutex);
        if (closed_) return {};
        return state_->devices;
    }

    std::unique_ptr<HidDevice> open(const HidDeviceInfo& device) override {
        const std::lock_guard lock(state_->mutex);
        if (closed_ || state_->deviceOpenFails) return nullptr;
        ++state_->counters.devicesOpened;
        state_->lastOpenedDevice = device;
        return std::make_unique<Device>(state_);
    }

    void close() override {
        const std::lock_guard lock(state_->mutex);
        if (closed_) return;
        closed_ = true;
        ++state_->counters.managersClosed;
    }

private:
    std::shared_ptr<State> state_;
    bool closed_ = false;
};

std::unique_ptr<HidManager> FakeHidBackend::openManager(const HidMatch& match) {
    const std::lock_guard lock(state_->mutex);
    state_->lastMatch = match;
    if (state_->managerOpenFails) return nullptr;
    ++state_->counters.managersOpened;
    return std::make_unique<Manager>(state_);
}

void FakeHidBackend::setManagerOpenFails(bool fails) {
    const std::lock_guard lock(state_->mutex);
    state_->managerOpenFails = fails;
}

void FakeHidBackend::setDevices(std::vector<HidDeviceInfo> devices) {
    const std::lock_guard lock(state_->mutex);
    state_->devices = std::move(devices);
}

void FakeHidBackend::setDeviceOpenFails(bool fails) {
    const std::lock_guard lock(state_->mutex);
    state_->deviceOpenFails = fails;
}

void FakeHidBackend::queueReads(std::initializer_list<FakeRead> reads) {
    const std::lock_guard lock(state_->mutex);
    state_->reads.insert(state_->reads.end(), reads.begin(), reads.end());
}

FakeHidBackend::Counters FakeHidBackend::counters() const {
    const std::lock_guard lock(state_->mutex);
    return state_->counters;
}

std::optional<HidMatch> FakeHidBackend::lastMatch() const {
    const std::lock_guard lock(state_->mutex);
    return state_->lastMatch;
}

std::optional<HidDeviceInfo> FakeHidBackend::lastOpenedDevice() const {
    const std::lock_guard lock(state_->mutex);
    return state_->lastOpenedDevice;
}

std::optional<std::uint8_t> FakeHidBackend::lastReportId() const {
    const std::lock_guard lock(state_->mutex);
    return state_->lastReportId;
}

std::size_t FakeHidBackend::lastBufferSize() const {
    const std::lock_guard lock(state_->mutex);
    return state_->lastBufferSize;
}

HidDeviceInfo FakeHidBackend::lidSensor(const char* path) {
    return {path, kLidAngleSensorMatch.vendorId, kLidAngleSensorMatch.productId, kLidAngleSensorMatch.usagePage,
            kLidAngleSensorMatch.usage};
}

}  // namespace orbisel::hid
