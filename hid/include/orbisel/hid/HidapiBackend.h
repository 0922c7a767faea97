#pragma once

#include "orbisel/hid/HidBackend.h"

#include <memory>
#include <vector>

struct hid_device_info;

namespace orbisel::hid {

// The HID layer on hidapi's hidraw backend. Opening a device needs read/write access to its
// /dev/hidrawN node (the udev rule in packaging/udev grants it to the logged-in user);
// listing devices needs no privileges.
class HidapiBackend final : public HidBackend {
public:
    std::unique_ptr<HidManager> openManager(const HidMatch& match) override;

    // The process-wide instance: hidapi keeps global state, so one backend is enough.
    static std::shared_ptr<HidapiBackend> shared();
};

// The entries of a hid_enumerate() list that match all of `match`, in list order.
std::vector<HidDeviceInfo> matchingDevices(const hid_device_info* list, const HidMatch& match);

}  // namespace orbisel::hid
