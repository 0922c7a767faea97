#pragma once

#include "orbisel/hid/HidBackend.h"

#include <memory>
#include <vector>

struct hid_device_info;

namespace orbisel::hid {

// The HID layer on Linux: hidapi's hidraw backend finds the devices, the kernel's hidraw
// interface (open, HIDIOCGFEATURE, close) talks to them. Opening a device needs read/write
// access to its /dev/hidrawN node (the udev rule in packaging/udev grants it to the
// logged-in user); listing devices needs no privileges.
class HidapiBackend final : public HidBackend {
public:
    std::unique_ptr<HidManager> openManager(const HidMatch& match) override;

    // The process-wide instance: hidapi keeps global state, so one backend is enough.
    static std::shared_ptr<HidapiBackend> shared();
};

// The entries of a hid_enumerate() list that match all of `match`, in list order.
std::vector<HidDeviceInfo> matchingDevices(const hid_device_info* list, const HidMatch& match);

// What became of the node a device was opened by, seen when a read fails.
enum class HidNodeState {
    unchanged,  // still there, still the same device
    missing,    // removed: the device went away
    replaced,   // there again, but now another device (a new one took its number)
    unknown,    // could not be checked
};

// What the errno of a failed open of a hidraw node means.
HidOpenError openErrorFor(int errorNumber);

// Whether a feature-report read that failed with `errorNumber` leaves a device worth
// reading again (failed) or one that is gone. The kernel answers ENODEV on a handle whose
// device was removed; other errors (EIO, ETIMEDOUT, EPIPE) also come from a device that is
// there but did not answer (uhid gives EIO for a 5 s timeout), so for them the node decides.
HidReadStatus readFailureFor(int errorNumber, HidNodeState node);

}  // namespace orbisel::hid
