/*
 * Implements the scriptable HID fake, whose managers and devices share one State with the backend
 * and take its mutex on every call. The scripting methods change that State, and each manager or
 * device call reads it at the moment it runs. Removals are tracked by generation. setDevices gives
 * every path that leaves the list a new generation number, and each device remembers the
 * generation it was opened at. Reads take answers from a queue one at a time, and the last answer
 * taken keeps being returned once the queue is empty.
 */
#include "orbisel/hid/FakeHidBackend.h"

#include <algorithm>
#include <cerrno>
#include <thread>

namespace orbisel::hid {

class FakeHidBackend::Device final : public HidDevice {
public:
    // Snapshot of the generation at open. Example: opened at 2, the path later removed as 3, and 3
    // > 2 makes this handle gone. A handle reopened afterwards starts at 3 and is not affected by
    // that removal.
    Device(std::shared_ptr<State> state, std::string path)
        : state_(std::move(state)), path_(std::move(path)), openedAt_(state_->generation) {}
    ~Device() override { close(); }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    HidReadResult readFeatureReport(std::uint8_t reportId, std::span<std::uint8_t> buffer) override {
        std::unique_lock lock(state_->mutex);
        // Sleeps with the lock released so other devices and the test thread can proceed
        // meanwhile. The latency is copied first because it may change while unlocked.
        if (state_->readLatency.count() > 0) {
            const auto latency = state_->readLatency;
            lock.unlock();
            std::this_thread::sleep_for(latency);
            lock.lock();
        }
        // Counted before every other check, so held, closed and gone reads are all recorded too.
        ++state_->counters.reads;
        state_->lastReportId = reportId;
        state_->lastBufferSize = buffer.size();
        // The wait releases the mutex until releaseReads. The read then fails with ETIMEDOUT
        // without consuming a queued answer.
        if (state_->readsHeld) {
            ++state_->counters.readsWaiting;
            state_->released.wait(lock, [&] { return !state_->readsHeld; });
            --state_->counters.readsWaiting;
            return {HidReadStatus::failed, 0, ETIMEDOUT};
        }
        // Checked before removal, so a handle closed by its owner reports EBADF rather than
        // ENODEV.
        if (closed_) return {HidReadStatus::gone, 0, EBADF};
        if (isGone()) return {HidReadStatus::gone, 0, ENODEV};
        // A failure entry also becomes lastRead. If the queue ends with one, every later read
        // fails.
        if (!state_->reads.empty()) {
            state_->lastRead = std::move(state_->reads.front());
            state_->reads.pop_front();
        }
        // Reached when nothing was ever scripted, or when the current answer is a scripted
        // failure.
        if (!state_->lastRead || !state_->lastRead->ok) return {HidReadStatus::failed, 0, EPIPE};
        const std::vector<std::uint8_t>& bytes = state_->lastRead->bytes;
        // Truncates to the buffer. A 3-byte angle read into a 2-byte buffer returns length 2.
        std::copy_n(bytes.begin(), std::min(bytes.size(), buffer.size()), buffer.begin());
        return {HidReadStatus::ok, std::min(bytes.size(), buffer.size()), 0};
    }

    // Idempotent, so close() followed by the destructor counts once.
    void close() override {
        const std::lock_guard lock(state_->mutex);
        if (closed_) return;
        closed_ = true;
        ++state_->counters.devicesClosed;
    }

private:
    bool isGone() const {
        return std::any_of(state_->removals.begin(), state_->removals.end(), [&](const auto& removal) {
            return removal.first == path_ && removal.second > openedAt_;
        });
    }

    std::shared_ptr<State> state_;
    const std::string path_;
    const std::uint64_t openedAt_;
    bool closed_ = false;
};

class FakeHidBackend::Manager final : public HidManager {
public:
    explicit Manager(std::shared_ptr<State> state) : state_(std::move(state)) {}
    ~Manager() override { close(); }
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    // Returns the whole scripted list regardless of the manager's match.
    std::vector<HidDeviceInfo> devices() override {
        const std::lock_guard lock(state_->mutex);
        if (closed_) return {};
        return state_->devices;
    }

    // Each call counts as an attempt, even one that fails.
    HidOpenResult open(const HidDeviceInfo& device) override {
        const std::lock_guard lock(state_->mutex);
        ++state_->counters.openAttempts;
        if (closed_) return HidOpenResult::failure(HidOpenError::failed);
        if (state_->openError != HidOpenError::none) return HidOpenResult::failure(state_->openError);
        // Matches on path alone; the ids of the requested info are not compared.
        const bool present = std::any_of(state_->devices.begin(), state_->devices.end(),
                                         [&](const HidDeviceInfo& d) { return d.path == device.path; });
        if (!present) return HidOpenResult::failure(HidOpenError::notFound, ENOENT);
        ++state_->counters.devicesOpened;
        state_->lastOpenedDevice = device;
        return {std::make_unique<Device>(state_, device.path), HidOpenError::none, 0};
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

// The match is recorded even when opening fails.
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

// Example: going from {A, B} to {B} records A with the next generation. Adding A back later does
// not erase that removal.
void FakeHidBackend::setDevices(std::vector<HidDeviceInfo> devices) {
    const std::lock_guard lock(state_->mutex);
    for (const HidDeviceInfo& old : state_->devices) {
        const bool stays = std::any_of(devices.begin(), devices.end(),
                                       [&](const HidDeviceInfo& d) { return d.path == old.path; });
        if (!stays) state_->removals.emplace_back(old.path, ++state_->generation);
    }
    state_->devices = std::move(devices);
}

void FakeHidBackend::setOpenError(HidOpenError error) {
    const std::lock_guard lock(state_->mutex);
    state_->openError = error;
}

void FakeHidBackend::queueReads(std::initializer_list<FakeRead> reads) {
    const std::lock_guard lock(state_->mutex);
    state_->reads.insert(state_->reads.end(), reads.begin(), reads.end());
}

void FakeHidBackend::holdReads() {
    const std::lock_guard lock(state_->mutex);
    state_->readsHeld = true;
}

// Notifies after unlocking, so the woken reads can take the mutex at once.
void FakeHidBackend::releaseReads() {
    {
        const std::lock_guard lock(state_->mutex);
        state_->readsHeld = false;
    }
    state_->released.notify_all();
}

void FakeHidBackend::setReadLatency(std::chrono::microseconds latency) {
    const std::lock_guard lock(state_->mutex);
    state_->readLatency = latency;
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
