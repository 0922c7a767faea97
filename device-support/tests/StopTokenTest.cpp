// Stop requests end blocking calls promptly whatever other threads are doing.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>

namespace orbisel::devicesupport {
namespace {

using namespace testing;

TEST(StopTokenTest, ReaderWaitingBehindAnotherOnTheSameStreamStopsAtOnce) {
    ScopedRuntimeDir runtime;
    auto agent = startSimulator({"--stall"});  // opens streams but never sends a batch
    auto manager = DeviceManager::create();
    auto table = manager->waitForDevices(10s, {});
    ASSERT_TRUE(table.ok() && !table.value().empty()) << agent->output();
    auto& device = *table.value().begin()->second;
    ASSERT_TRUE(device.connect({}).ok());
    auto service = device.motionService({});
    ASSERT_TRUE(service.ok()) << service.error().description();
    auto motion = service.value()->motionManager({});
    ASSERT_TRUE(motion.ok()) << motion.error().description();
    auto stream = motion.value()->openHingeAngleStream({Angle::degrees(0), std::chrono::duration<double>(0.02)}, {});
    ASSERT_TRUE(stream.ok()) << stream.error().description();

    std::promise<BatchStatus> first, second;
    auto firstDone = first.get_future();
    auto secondDone = second.get_future();
    std::jthread firstReader([&](std::stop_token stop) { first.set_value(stream.value()->nextBatch(stop).status); });
    std::jthread secondReader([&](std::stop_token stop) { second.set_value(stream.value()->nextBatch(stop).status); });

    // Whichever of the two holds the connection, stopping the second ends its call alone.
    secondReader.request_stop();
    ASSERT_EQ(secondDone.wait_for(2s), std::future_status::ready) << "the second reader's stop was not honoured";
    EXPECT_EQ(secondDone.get(), BatchStatus::cancelled);
    EXPECT_EQ(firstDone.wait_for(100ms), std::future_status::timeout) << "the first reader stopped waiting too";

    firstReader.request_stop();
    ASSERT_EQ(firstDone.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(firstDone.get(), BatchStatus::cancelled);

    // The stream is still usable once both have let go.
    agent->signal(SIGTERM);
    const auto after = within<BatchStatus>(5s, [&](std::stop_token stop) { return stream.value()->nextBatch(stop).status; });
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, BatchStatus::ended);
}

}  // namespace
}  // namespace orbisel::devicesupport
