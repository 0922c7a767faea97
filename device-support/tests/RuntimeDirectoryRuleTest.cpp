// The library finds agents only in a runtime directory no other user can write to: an
// XDG_RUNTIME_DIR that fails the rule is passed over for the private fallback, exactly as
// the helper's port does.

#include "TestSupport.h"

#include "orbisel/testing/HostileDirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace orbisel::devicesupport {
namespace {

using namespace testing;
using orbisel::testing::HostileCase;
using orbisel::testing::hostileDirectoryCases;
using orbisel::testing::makeHostileDirectory;

class RuntimeDirectoryRuleTest : public ::testing::TestWithParam<HostileCase> {
protected:
    ScopedRuntimeDir runtime_;
};

TEST_P(RuntimeDirectoryRuleTest, DevicesAreNeverLookedForInAnUnsafeXdgRuntimeDir) {
    const std::string unsafe = runtime_.path() + "/xdg";
    std::string why;
    if (!makeHostileDirectory(unsafe, GetParam().kind, why)) GTEST_SKIP() << why;
    ::setenv("XDG_RUNTIME_DIR", unsafe.c_str(), 1);

    const auto manager = DeviceManager::create();
    const std::string& directory = manager->devicesDirectory();
    EXPECT_NE(directory.rfind(unsafe, 0), 0u) << directory;
    // Where the rule sends it, unless that place is unusable on this machine too.
    if (!directory.empty()) {
        EXPECT_EQ(directory, "/tmp/orbiselapp-" + std::to_string(::getuid()) + "/orbiselapp-devices");
    }
}

INSTANTIATE_TEST_SUITE_P(Hostile, RuntimeDirectoryRuleTest, ::testing::ValuesIn(hostileDirectoryCases()),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace orbisel::devicesupport
