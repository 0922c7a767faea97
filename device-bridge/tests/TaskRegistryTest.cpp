#include "DeviceSensorBridge.h"
#include "FakeDevices.h"
#include "MotionStreamTask.h"
#include "TaskRegistry.h"

#include <gtest/gtest.h>

#include <orbisel/testing/Eventually.h>

#include <atomic>
#include <filesystem>

namespace orbisel::devicebridge {
namespace {

using namespace testing;
using orbisel::testing::eventually;

std::size_t entries(const char* directory) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory)) ++n;
    return n;
}
std::size_t threads() { return entries("/proc/self/task"); }

// The count with no task running, once the process's own helpers (a sanitizer's background
// thread, for one) have started with the first thread made.
std::size_t settledThreads() {
    std::thread([] {}).join();
    return threads();
}
std::size_t descriptors() { return entries("/proc/self/fd"); }

TEST(TaskRegistryTest, ThousandStartStopCyclesLeaveNoThreadOrDescriptorBehind) {
    // Real stream tasks on the boot clock over a device whose streams end at once, so the
    // tasks are stopped in every state: connecting, streaming, pausing on a timer.
    auto device = std::make_shared<FakeDevice>("A", DeviceInfo{1, "Fold", "iPhone19,4"});
    auto source = std::make_shared<FakeDeviceSource>(std::vector<std::shared_ptr<Device>>{device});
    std::atomic<int> reports{0};
    const BridgeStatusCallback status = [&](std::int64_t, const char*) { ++reports; };
    TaskRegistry registry;  // after what the tasks use: its end joins them

    const auto threadsBefore = settledThreads();
    const auto descriptorsBefore = descriptors();
    {
        DeviceSensorBridge bridge(motionStreamTask(source), registry);
        for (int cycle = 0; cycle < 1000; ++cycle) {
            bridge.start(cycle % 2, "", "", {}, status);
            if (cycle % 3 == 0) bridge.start(cycle % 2, "", "", {}, status);  // a restart as well
            bridge.stop();
        }
        DeviceSensorBridge leftRunning(motionStreamTask(source), registry);
        leftRunning.start(0, "", "", {}, status);
    }
    EXPECT_TRUE(eventually([&] { return threads() == threadsBefore && descriptors() == descriptorsBefore; }))
        << threads() << " threads (" << threadsBefore << " before), " << descriptors() << " descriptors ("
        << descriptorsBefore << " before)";
    EXPECT_EQ(registry.runningTasks(), 0u);
    EXPECT_GT(reports.load(), 0);
}

TEST(TaskRegistryTest, CloseStopsAndJoinsEveryTaskAndRefusesNewOnes) {
    std::atomic<int> ended{0};
    TaskRegistry registry;
    for (int i = 0; i < 3; ++i) {
        auto launched = registry.launch([&](std::stop_token stop) {
            std::mutex mutex;
            std::condition_variable_any never;
            std::unique_lock lock(mutex);
            never.wait(lock, stop, [] { return false; });
            ++ended;
        });
        ASSERT_TRUE(std::holds_alternative<TaskHandle>(launched));
    }
    registry.close();
    EXPECT_EQ(ended.load(), 3);
    EXPECT_EQ(registry.runningTasks(), 0u);

    auto refused = registry.launch([](std::stop_token) {});
    ASSERT_TRUE(std::holds_alternative<LaunchRefused>(refused));
    EXPECT_STREQ(std::get<LaunchRefused>(refused).detail,
                 "The sensor stream could not start because the device bridge is shutting down.");
}

}  // namespace
}  // namespace orbisel::devicebridge
