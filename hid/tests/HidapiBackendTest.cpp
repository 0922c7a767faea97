/*
 * Tests the HID backend in three layers: picking lid-sensor entries out of an enumeration list,
 * translating errno values into open errors and read outcomes, and opening real paths through the
 * shared backend's manager. EnumerationList fakes a hid_enumerate result, so matchingDevices runs
 * without hardware. Only the last test touches this machine's devices and temporary files.
 */
#include "orbisel/hid/HidapiBackend.h"

#include <hidapi/hidapi.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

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

    // The path and next pointers are set here rather than in add, because push_back may reallocate
    // either vector and move what earlier pointers aimed at. Call head after the last add; a later
    // add invalidates the returned list.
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

// hidraw0 and hidraw2 differ from the kept entries in usage page or usage, and hidraw3 differs
// only in product id. So the match also checks the product, and the two survivors keep their
// enumeration order.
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
    // A null head is how an empty enumeration arrives.
    EXPECT_TRUE(matchingDevices(nullptr, kLidAngleSensorMatch).empty());
}

TEST(HidapiErrors, OpenErrorsSayWhyInTheSystemsOwnTerms) {
    const std::vector<std::pair<int, HidOpenError>> cases{
        {EACCES, HidOpenError::accessDenied}, {EPERM, HidOpenError::accessDenied},
        {ENOENT, HidOpenError::notFound},     {ENODEV, HidOpenError::notFound},
        {ENXIO, HidOpenError::notFound},      {EMFILE, HidOpenError::noResources},
        {ENFILE, HidOpenError::noResources},  {ENOMEM, HidOpenError::noResources},
        {ENOTTY, HidOpenError::failed},       {EIO, HidOpenError::failed},
        {0, HidOpenError::failed},
    };
    // The errno is streamed into the failure message so a mismatch names its case. An errno of 0
    // falls through to failed, like any unlisted value.
    for (const auto& [error, expected] : cases) EXPECT_EQ(openErrorFor(error), expected) << error;
}

TEST(HidapiErrors, AReadFailureIsALostDeviceWhenTheKernelOrTheNodeSaysSo) {
    struct Case {
        int error;
        HidNodeState node;
        HidReadStatus expected;
    };
    // ENODEV and ESHUTDOWN mean gone whatever the node state. EIO alone is ambiguous, so it counts
    // as gone only when the node is missing or replaced. EPROTO with a missing node is also gone,
    // so a missing node settles other errnos as well.
    const std::vector<Case> cases{
        // A handle whose device was removed answers ENODEV, whatever became of the node.
        {ENODEV, HidNodeState::unchanged, HidReadStatus::gone},
        {ENODEV, HidNodeState::unknown, HidReadStatus::gone},
        {ESHUTDOWN, HidNodeState::unchanged, HidReadStatus::gone},
        // EIO: a device removed during the read, or (uhid) one that let the 5 s run out.
        {EIO, HidNodeState::missing, HidReadStatus::gone},
        {EIO, HidNodeState::replaced, HidReadStatus::gone},
        {EIO, HidNodeState::unchanged, HidReadStatus::failed},
        {EIO, HidNodeState::unknown, HidReadStatus::failed},
        {ETIMEDOUT, HidNodeState::unchanged, HidReadStatus::failed},
        {EPIPE, HidNodeState::unchanged, HidReadStatus::failed},
        {EPROTO, HidNodeState::missing, HidReadStatus::gone},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readFailureFor(c.error, c.node), c.expected) << c.error << " node " << static_cast<int>(c.node);
    }
}

// Runs against this machine's real HID devices: the kernel's errno must reach us intact.
TEST(HidapiBackend, OpeningSaysWhyANodeWouldNotOpen) {
    // Each device the manager lists must carry the match's usage.
    auto manager = HidapiBackend::shared()->openManager(kLidAngleSensorMatch);
    ASSERT_NE(manager, nullptr);
    for (const HidDeviceInfo& device : manager->devices()) EXPECT_EQ(device.usage, kLidAngleSensorMatch.usage);

    // A path that does not exist must report ENOENT as notFound and hand back no device.
    const HidOpenResult missing = manager->open({"/dev/orbisel-no-such-hidraw", 0x05AC, 0x8104, 0x0020, 0x008A});
    EXPECT_EQ(missing.device, nullptr);
    EXPECT_EQ(missing.error, HidOpenError::notFound);
    EXPECT_EQ(missing.errorNumber, ENOENT);

    // Opens, but is no hidraw node. (hidapi 0.13's own open crashes on this path.)
    const HidOpenResult notHid = manager->open({"/dev/null", 0x05AC, 0x8104, 0x0020, 0x008A});
    EXPECT_EQ(notHid.device, nullptr);
    EXPECT_EQ(notHid.error, HidOpenError::failed);
    EXPECT_EQ(notHid.errorNumber, ENOTTY);

    if (::geteuid() != 0) {  // root opens whatever the mode says
        char path[] = "/tmp/orbisel-hidraw-XXXXXX";
        // mkstemp replaces the XXXXXX in place, so path then names the file actually created.
        const int fd = ::mkstemp(path);
        ASSERT_GE(fd, 0);
        ::close(fd);
        ::chmod(path, 0);
        const HidOpenResult refused = manager->open({path, 0x05AC, 0x8104, 0x0020, 0x008A});
        ::unlink(path);
        EXPECT_EQ(refused.error, HidOpenError::accessDenied);
        EXPECT_EQ(refused.errorNumber, EACCES);
    }

    // A second close must do no harm, and afterwards the device list is empty.
    manager->close();
    manager->close();
    EXPECT_TRUE(manager->devices().empty());
}

}  // namespace
}  // namespace orbisel::hid
