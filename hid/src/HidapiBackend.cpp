#include "orbisel/hid/HidapiBackend.h"

#include <hidapi/hidapi.h>

#include <mutex>

namespace orbisel::hid {

namespace {

// hidapi keeps its last global error in one unguarded string that hid_init, hid_enumerate
// and hid_open_path all rewrite, so those calls are serialised across the process. Calls on
// an open device only touch that device's own state.
std::mutex& globalStateMutex() {
    static std::mutex mutex;
    return mutex;
}

// hid_init once for the process. hid_exit is never called: another manager, or other code
// in the process, may still be using hidapi, and its state is freed at exit anyway.
bool ensureInitialised() {
    static const bool initialised = [] {
        const std::lock_guard lock(globalStateMutex());
        return ::hid_init() == 0;
    }();
    return initialised;
}

class HidapiDevice final : public HidDevice {
public:
    explicit HidapiDevice(hid_device* handle) : handle_(handle) {}
    ~HidapiDevice() override { close(); }
    HidapiDevice(const HidapiDevice&) = delete;
    HidapiDevice& operator=(const HidapiDevice&) = delete;

    HidReadResult readFeatureReport(std::uint8_t reportId, std::span<std::uint8_t> buffer) override {
        if (handle_ == nullptr || buffer.empty()) return {};
        // hidapi wants the report id in byte 0 and leaves it there; its return value counts
        // that byte (report 1 with a two-byte angle gives 3), which is exactly the length
        // IOHIDDeviceGetReport reports on macOS, so it passes through unchanged.
        buffer[0] = reportId;
        const int received = ::hid_get_feature_report(handle_, buffer.data(), buffer.size());
        if (received < 0) return {};
        return {true, static_cast<std::size_t>(received)};
    }

    void close() override {
        if (handle_ == nullptr) return;
        ::hid_close(handle_);
        handle_ = nullptr;
    }

private:
    hid_device* handle_;
};

class HidapiManager final : public HidManager {
public:
    explicit HidapiManager(const HidMatch& match) : match_(match) {}

    std::vector<HidDeviceInfo> devices() override {
        if (closed_) return {};
        const std::lock_guard lock(globalStateMutex());
        // hid_enumerate can only filter on vendor and product; the usage pair is checked
        // against what it read from each device's report descriptor. An external Apple
        // display can carry the same vendor/product (and even the usage): when several
        // devices match, callers take the first, which is our choice, not the system's.
        hid_device_info* list = ::hid_enumerate(match_.vendorId, match_.productId);
        std::vector<HidDeviceInfo> found = matchingDevices(list, match_);
        ::hid_free_enumeration(list);
        return found;
    }

    std::unique_ptr<HidDevice> open(const HidDeviceInfo& device) override {
        if (closed_) return nullptr;
        hid_device* handle = nullptr;
        {
            const std::lock_guard lock(globalStateMutex());
            handle = ::hid_open_path(device.path.c_str());
        }
        if (handle == nullptr) return nullptr;
        return std::make_unique<HidapiDevice>(handle);
    }

    // hidapi has no manager object to release; closing only ends this manager's use.
    void close() override { closed_ = true; }

private:
    HidMatch match_;
    bool closed_ = false;
};

}  // namespace

std::vector<HidDeviceInfo> matchingDevices(const hid_device_info* list, const HidMatch& match) {
    std::vector<HidDeviceInfo> found;
    for (const hid_device_info* entry = list; entry != nullptr; entry = entry->next) {
        if (entry->vendor_id != match.vendorId || entry->product_id != match.productId) continue;
        if (entry->usage_page != match.usagePage || entry->usage != match.usage) continue;
        if (entry->path == nullptr) continue;
        found.push_back({entry->path, entry->vendor_id, entry->product_id, entry->usage_page, entry->usage});
    }
    return found;
}

std::unique_ptr<HidManager> HidapiBackend::openManager(const HidMatch& match) {
    if (!ensureInitialised()) return nullptr;
    return std::make_unique<HidapiManager>(match);
}

std::shared_ptr<HidapiBackend> HidapiBackend::shared() {
    static const std::shared_ptr<HidapiBackend> backend = std::make_shared<HidapiBackend>();
    return backend;
}

}  // namespace orbisel::hid
