#include "orbisel/hid/HidapiBackend.h"

#include <hidapi/hidapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orbisel::hid {
namespace {

// Builds a hid_enumerate-style linked list; the strings and nodes live as long as the builder.
class EnumerationList {
public:
    void add(std::string path, unsigned short vendor, unsigned short product, unsigned short usagePage,
             unsigned short usage) {
        paths_.push_back(std::move(path));
        hid_device_info info{};
        info.vendor_id = vendor;
        info.product_id = product;
        info.usage_page = usagePage;
        info.usage = usage;
        nodes_.push_back(info);
    }

    const hid_device_info* head() {
        for (std::size_t i = 0; i < nodes_.size(); ++i) {
            nodes_[i].path = paths_[i].data();
            nodes_[i].next = i + 1 < nodes_.size() ? &nodes_[i + 1] : nullptr;
        }
        return nodes_.empty() ? nullptr : nodes_.data();
    }

private:
    std::vector<std::string> paths_;
    std::vector<hid_device_info> nodes_;
};

TEST(HidapiMatching, KeepsOnlyEntriesWithTheSensorUsageInListOrder) {
    EnumerationList list;
    // The same hub exposes several collections; only the orientation one is the lid sensor.
    list.add("/dev/hidraw0", 0x05AC, 0x8104, 0x0001, 0x0006);
    list.add("/dev/hidraw1", 0x05AC, 0x8104, 0x0020, 0x008A);
    list.add("/dev/hidraw2", 0x05AC, 0x8104, 0x0020, 0x0073);
    list.add("/dev/hidraw3", 0x05AC, 0x9999, 0x0020, 0x008A);
    list.add("/dev/hidraw4", 0x05AC, 0x8104, 0x0020, 0x008A);

    const std::vector<HidDeviceInfo> found = matchingDevices(list.head(), kLidAngleSensorMatch);

    const std::vector<HidDeviceInfo> expected{
        {"/dev/hidraw1", 0x05AC, 0x8104, 0x0020, 0x008A},
        {"/dev/hidraw4", 0x05AC, 0x8104, 0x0020, 0x008A},
    };
    EXPECT_EQ(found, expected);
}

TEST(HidapiMatching, EmptyListGivesNoDevices) {
    EXPECT_TRUE(matchingDevices(nullptr, kLidAngleSensorMatch).empty());
}

// Runs against this machine's real HID devices.
TEST(HidapiBackend, OpensManagerAndReportsAMissingDeviceAsUnopenable) {
    auto manager = HidapiBackend::shared()->openManager(kLidAngleSensorMatch);
    ASSERT_NE(manager, nullptr);
    for (const HidDeviceInfo& device : manager->devices()) EXPECT_EQ(device.usage, kLidAngleSensorMatch.usage);

    EXPECT_EQ(manager->open({"/dev/orbisel-no-such-hidraw", 0x05AC, 0x8104, 0x0020, 0x008A}), nullptr);

    manager->close();
    manager->close();
    EXPECT_TRUE(manager->devices().empty());
}

}  // namespace
}  // namespace orbisel::hid
