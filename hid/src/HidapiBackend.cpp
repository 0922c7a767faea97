#include "orbisel/hid/HidapiBackend.h"

#include <hidapi/hidapi.h>

#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace orbisel::hid {

namespace {

// hidapi keeps its last global error in one unguarded string that hid_init and
// hid_enumerate rewrite, so those calls are serialised across the process. They are short
// (sysfs reads). Device I/O never takes this lock.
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

HidNodeState nodeStateOf(const std::string& path, dev_t openedAs) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? HidNodeState::missing : HidNodeState::unknown;
    }
    return info.st_rdev == openedAs ? HidNodeState::unchanged : HidNodeState::replaced;
}

// An open hidraw node, used through the kernel's hidraw interface itself: hidapi's
// hid_open_path (0.13) writes to freed memory when the node stops answering between its
// open(2) and its first ioctl, which is just what a device that comes and goes can do, and
// for these three calls hidapi adds nothing but that. Every errno here is the kernel's own.
class HidrawDevice final : public HidDevice {
public:
    HidrawDevice(int fd, std::string path, dev_t node) : fd_(fd), path_(std::move(path)), node_(node) {}
    ~HidrawDevice() override { close(); }
    HidrawDevice(const HidrawDevice&) = delete;
    HidrawDevice& operator=(const HidrawDevice&) = delete;

    HidReadResult readFeatureReport(std::uint8_t reportId, std::span<std::uint8_t> buffer) override {
        if (fd_ < 0) return {HidReadStatus::gone, 0, EBADF};
        if (buffer.empty()) return {HidReadStatus::failed, 0, EINVAL};
        // The report id goes in byte 0 and stays there; the count returned includes it
        // (report 1 with a two-byte angle gives 3), which is exactly the length
        // IOHIDDeviceGetReport reports on macOS, so it passes through unchanged.
        buffer[0] = reportId;
        const int received = ::ioctl(fd_, HIDIOCGFEATURE(buffer.size()), buffer.data());
        if (received >= 0) return {HidReadStatus::ok, static_cast<std::size_t>(received), 0};
        const int error = errno;
        return {readFailureFor(error, nodeStateOf(path_, node_)), 0, error};
    }

    void close() override {
        if (fd_ < 0) return;
        ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
    const std::string path_;
    const dev_t node_;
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

    HidOpenResult open(const HidDeviceInfo& device) override {
        if (closed_) return HidOpenResult::failure(HidOpenError::failed);
        const int fd = ::open(device.path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            return HidOpenResult::failure(openErrorFor(error), error);
        }
        // A node that is no hidraw device (or no longer one) fails this; ENODEV then says
        // the device went away right after the open.
        int descriptorSize = 0;
        struct stat info {};
        if (::ioctl(fd, HIDIOCGRDESCSIZE, &descriptorSize) < 0 || ::fstat(fd, &info) != 0) {
            const int error = errno;
            ::close(fd);
            return HidOpenResult::failure(error == ENODEV ? HidOpenError::notFound : HidOpenError::failed, error);
        }
        return {std::make_unique<HidrawDevice>(fd, device.path, info.st_rdev), HidOpenError::none, 0};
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

HidOpenError openErrorFor(int errorNumber) {
    switch (errorNumber) {
    case EACCES:
    case EPERM:
        return HidOpenError::accessDenied;
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
        return HidOpenError::notFound;
    case EMFILE:
    case ENFILE:
    case ENOMEM:
        return HidOpenError::noResources;
    default:
        return HidOpenError::failed;
    }
}

HidReadStatus readFailureFor(int errorNumber, HidNodeState node) {
    if (errorNumber == ENODEV || errorNumber == ENXIO || errorNumber == ESHUTDOWN) return HidReadStatus::gone;
    if (node == HidNodeState::missing || node == HidNodeState::replaced) return HidReadStatus::gone;
    return HidReadStatus::failed;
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
