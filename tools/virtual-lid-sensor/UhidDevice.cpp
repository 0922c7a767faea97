/*
 * Wraps the kernel's /dev/uhid character device as one virtual HID device. create() opens the node
 * and writes a UHID_CREATE2 event carrying the name, a per-process phys string, the USB bus, the
 * vendor and product ids and the report descriptor, and destroy() writes UHID_DESTROY and closes
 * the node. readEvent() reads one uhid_event and maps the types the sensor handles into a
 * DeviceEvent. replyToGetReport() and refuseSetReport() write the matching reply, keyed by the
 * kernel's request id. The file descriptor is the only state: -1 means no device, and create,
 * destroy and both reply methods check it first.
 */
#include "UhidDevice.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/input.h>
#include <linux/uhid.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace orbisel::virtualsensor {

namespace {

// Reads errno, so it must be called right after the failing call, before anything else can change
// errno.
std::string failed(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The whole struct goes out in one write; any count other than its full size is reported as a
// short write rather than retried. Returns an empty string on success.
std::string writeEvent(int fd, const uhid_event& event) {
    const ssize_t n = ::write(fd, &event, sizeof event);
    if (n < 0) return failed("writing to /dev/uhid");
    if (static_cast<std::size_t>(n) != sizeof event) return "short write to /dev/uhid";
    return {};
}

// Zero-fills the field, then copies at most N - 1 bytes, so the field always ends in a NUL. For
// example, with N = 128 a 200-byte name keeps its first 127 bytes.
template <std::size_t N>
void copyText(std::uint8_t (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

}  // namespace

UhidDevice::UhidDevice(std::string name) : name_(std::move(name)) {}

UhidDevice::~UhidDevice() { destroy(); }

std::string UhidDevice::create() {
    // When the device already exists, nothing is done, so a second call never makes a second
    // device.
    if (fd_ >= 0) return {};
    fd_ = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
        return errno == ENOENT ? "there is no /dev/uhid (load the uhid kernel module: modprobe uhid)"
                               : failed("opening /dev/uhid");
    }
    // uhid_event holds large report buffers in its union, so it goes on the heap. The memset
    // leaves every field not set below at zero.
    auto event = std::make_unique<uhid_event>();
    std::memset(event.get(), 0, sizeof *event);
    event->type = UHID_CREATE2;
    uhid_create2_req& req = event->u.create2;
    copyText(req.name, name_);
    // The process id keeps the devices of two running sensors apart in sysfs.
    copyText(req.phys, "virtual-lid-sensor/" + std::to_string(::getpid()));
    // The descriptor must fit in rd_data, because std::copy below writes it without a bound.
    req.rd_size = static_cast<std::uint16_t>(kReportDescriptor.size());
    req.bus = BUS_USB;
    req.vendor = kVendorId;
    req.product = kProductId;
    std::copy(kReportDescriptor.begin(), kReportDescriptor.end(), req.rd_data);
    // On a failed write, destroy() closes the descriptor, so exists() turns false and a later
    // create() starts from scratch.
    if (std::string error = writeEvent(fd_, *event); !error.empty()) {
        destroy();
        return error;
    }
    return {};
}

void UhidDevice::destroy() {
    if (fd_ < 0) return;
    uhid_event event{};
    event.type = UHID_DESTROY;
    // Closing removes the device as well, so a failed write loses nothing.
    (void)writeEvent(fd_, event);
    ::close(fd_);
    // Resetting fd_ makes a second destroy(), such as the destructor's after an explicit call, a
    // no-op.
    fd_ = -1;
}

std::optional<DeviceEvent> UhidDevice::readEvent(std::string& error) {
    auto event = std::make_unique<uhid_event>();
    const ssize_t n = ::read(fd_, event.get(), sizeof *event);
    if (n < 0) {
        // An interrupted or empty read gives a default DeviceEvent of kind other rather than an
        // error, so a spurious wake-up is not fatal.
        if (errno == EAGAIN || errno == EINTR) return DeviceEvent{};
        error = failed("reading /dev/uhid");
        return std::nullopt;
    }
    // Only the type field must arrive. Anything shorter cannot be classified.
    if (static_cast<std::size_t>(n) < sizeof event->type) {
        error = "short read from /dev/uhid";
        return std::nullopt;
    }
    DeviceEvent out;
    switch (event->type) {
    case UHID_START: out.kind = DeviceEvent::Kind::started; break;
    case UHID_STOP: out.kind = DeviceEvent::Kind::stopped; break;
    case UHID_OPEN: out.kind = DeviceEvent::Kind::opened; break;
    case UHID_CLOSE: out.kind = DeviceEvent::Kind::closed; break;
    case UHID_GET_REPORT:
        out.kind = DeviceEvent::Kind::getReport;
        out.requestId = event->u.get_report.id;
        out.reportNumber = event->u.get_report.rnum;
        out.reportType = event->u.get_report.rtype;
        break;
    case UHID_SET_REPORT:
        out.kind = DeviceEvent::Kind::setReport;
        out.requestId = event->u.set_report.id;
        out.reportNumber = event->u.set_report.rnum;
        out.reportType = event->u.set_report.rtype;
        break;
    // Every other event type stays Kind::other, with a zero request id.
    default: break;
    }
    return out;
}

std::string UhidDevice::replyToGetReport(std::uint32_t requestId, const Reply& reply) {
    if (fd_ < 0) return "the device is gone";
    auto event = std::make_unique<uhid_event>();
    std::memset(event.get(), 0, sizeof *event);
    event->type = UHID_GET_REPORT_REPLY;
    uhid_get_report_reply_req& req = event->u.get_report_reply;
    req.id = requestId;
    // A nonzero error makes the kernel fail the read. In that case the data is normally empty.
    req.err = static_cast<std::uint16_t>(reply.error);
    // Data longer than the kernel's buffer is cut to fit, without any error.
    const std::size_t size = std::min(reply.data.size(), sizeof req.data);
    req.size = static_cast<std::uint16_t>(size);
    std::copy_n(reply.data.begin(), size, req.data);
    return writeEvent(fd_, *event);
}

std::string UhidDevice::refuseSetReport(std::uint32_t requestId) {
    if (fd_ < 0) return "the device is gone";
    uhid_event event{};
    event.type = UHID_SET_REPORT_REPLY;
    event.u.set_report_reply.id = requestId;
    // Every set-report request gets EIO at once, since the sensor accepts no writes, and the
    // caller is not left waiting for an answer.
    event.u.set_report_reply.err = EIO;
    return writeEvent(fd_, event);
}

}  // namespace orbisel::virtualsensor

