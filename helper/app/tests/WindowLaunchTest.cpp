#include "orbisel/testing/ChildProcess.h"
#include "orbisel/testing/ScopedRuntimeDir.h"

#include <gtest/gtest.h>

using namespace orbisel::testing;
using namespace std::chrono_literals;

namespace {

// Qt aborts when told to use X without a display; the helper says what to do instead.
TEST(WindowLaunch, XcbWithoutADisplayIsAClearError) {
    ScopedRuntimeDir runtime;
    ChildProcess helper({ORBISEL_HELPER_BINARY},
                        {.environment = {runtime.environmentEntry(), "QT_QPA_PLATFORM=xcb", "DISPLAY", "WAYLAND_DISPLAY"},
                         .stopSignal = 0,
                         .gracePeriod = {}});
    const auto status = helper.waitForExit(10s);
    ASSERT_TRUE(status) << helper.output();
    EXPECT_EQ(*status, 1) << helper.output();
    EXPECT_NE(helper.err().find("--serve"), std::string::npos) << helper.output();
}

}  // namespace
