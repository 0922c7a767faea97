// The library against real agents: each test runs orbisel-device-simulator processes in
// a runtime directory of its own.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <sys/stat.h>

namespace orbisel::devicesupport {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Builds a well-formed UUID whose last group is n zero-padded to twelve digits, so tests pick
// distinct devices by small numbers: uuidNumber(9) gives 00000000-0000-4000-8000-000000000009.
// Callers pass numbers of at most twelve digits.
std::string uuidNumber(int n) {
    std::string id = std::to_string(n);
    return "00000000-0000-4000-8000-" + std::string(12 - id.size(), '0') + id;
}

// Gives each test a private runtime directory, its own manager and the simulators it starts.
// TearDown stops the simulators and, if the test failed, dumps their output.
class DeviceSupportTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Every simulator still running must stop cleanly (which also catches sanitizer
        // reports, as they change its exit status).
        for (const auto& agent : agents_) {
            if (!agent->running()) continue;
            agent->signal(SIGTERM);
            EXPECT_EQ(agent->waitForExit(), 0) << agent->commandLine() << " did not stop cleanly";
        }
        // Output is printed only for a failed test, after every agent has been stopped, so it is
        // complete.
        if (!HasFailure()) return;
        for (const auto& agent : agents_)
            std::cout << "----- " << agent->commandLine() << "\n" << agent->output() << "-----\n";
    }

    // Starts a simulator publishing the device uuidNumber(n).
    ChildProcess& startAgent(int n, std::vector<std::string> args) {
        // The caller's options follow --uuid, so a test never has to name the device itself.
        args.insert(args.begin(), {"--uuid", uuidNumber(n)});
        // agents_ owns the process through a unique_ptr, so the returned reference stays valid
        // while later agents are added.
        return *agents_.emplace_back(startSimulator(std::move(args)));
    }

    // Polls the manager's table through eventually until the device appears. Returns null if it
    // never does, which callers turn into a failed assertion.
    std::shared_ptr<Device> waitForDevice(int n) {
        std::shared_ptr<Device> found;
        eventually([&] {
            auto table = manager_->devices();
            const auto it = table.find(uuidNumber(n));
            if (it != table.end()) found = it->second;
            return found != nullptr;
        });
        return found;
    }

    bool inTable(int n) { return manager_->devices().contains(uuidNumber(n)); }

    ScopedRuntimeDir runtime_;  // first: the manager resolves the directory it sets
    std::shared_ptr<DeviceManager> manager_ = DeviceManager::create();
    // Members are destroyed in reverse order, so the agents go before the manager and the runtime
    // directory.
    std::vector<std::unique_ptr<ChildProcess>> agents_;
};

// What the device-bridge plug-in does for each connection attempt.
template <class Snapshot>
Result<std::shared_ptr<MotionStream<Snapshot>>> openStream(Device& device, const StreamConfiguration& configuration) {
    // Each step needs the one before: a device must be connected before it has a motion service,
    // and the motion manager comes from that service. The first error is returned as it is. {}
    // passes a stop token that can never be triggered.
    if (auto connected = device.connect({}); !connected) return connected.error();
    auto service = device.motionService({});
    if (!service) return service.error();
    auto manager = service.value()->motionManager({});
    if (!manager) return manager.error();
    if constexpr (std::is_same_v<Snapshot, HingeAngleSnapshot>)
        return manager.value()->openHingeAngleStream(configuration, {});
    else
        return manager.value()->openSpatialOrientationStream(configuration, {});
}

// A zero change threshold and a 0.01 s interval, which the trace tests rely on to get every traced
// sample back.
const StreamConfiguration kEverySample{Angle::degrees(0), std::chrono::duration<double>(0.01)};

// Reads until the stream ends or fails; a stream that does neither fails the test.
template <class Snapshot>
std::vector<NextBatch<Snapshot>> readToTheEnd(MotionStream<Snapshot>& stream) {
    std::vector<NextBatch<Snapshot>> out;
    // The cap of 10,000 results keeps a stream that sends batches forever from looping the test
    // endlessly.
    while (out.size() < 10'000) {
        // within yields nothing when nextBatch has not returned within ten seconds.
        auto next = within<NextBatch<Snapshot>>(10s, [&](std::stop_token stop) { return stream.nextBatch(stop); });
        if (!next) {
            ADD_FAILURE() << "the stream neither ended nor failed";
            break;
        }
        out.push_back(*next);
        // The first result that is not a batch is kept as the last element and ends the loop.
        if (!next->isBatch()) break;
    }
    return out;
}

TEST_F(DeviceSupportTest, SharedManagerSeesADeviceThatAppearsLater) {
    // The process-wide manager must resolve to the same devices directory as this test's runtime
    // directory.
    auto shared = DeviceManager::shared();
    EXPECT_EQ(shared->devicesDirectory(), devicesDirectory(runtime_));
    EXPECT_TRUE(shared->devices().empty());

    startAgent(1, {});
    // Waits up to ten seconds for a device. The single agent just started must be the only entry,
    // keyed by its UUID.
    const auto table = shared->waitForDevices(10s, {});
    ASSERT_TRUE(table.ok()) << table.error().description();
    ASSERT_EQ(table.value().size(), 1u);
    EXPECT_EQ(table.value().begin()->first, uuidNumber(1));
    EXPECT_EQ(table.value().begin()->second->uuid(), uuidNumber(1));
    // The same device keeps the same object while it stays.
    EXPECT_EQ(shared->devices().at(uuidNumber(1)), table.value().begin()->second);
}

TEST_F(DeviceSupportTest, DeviceLeavesTheTableWhenItsAgentGoes) {
    // The signal number doubles as the device number, giving each round its own UUID and socket
    // file.
    for (int signo : {SIGTERM, SIGINT, SIGKILL}) {
        SCOPED_TRACE(sigabbrev_np(signo));
        auto& agent = startAgent(signo, {});
        ASSERT_TRUE(waitForDevice(signo));
        agent.signal(signo);
        const auto status = agent.waitForExit();
        ASSERT_TRUE(status);
        // SIGTERM and SIGINT must let the agent exit with status 0. A SIGKILLed agent is reported
        // as 128 + SIGKILL, which is 137 on Linux.
        EXPECT_EQ(*status, signo == SIGKILL ? 128 + SIGKILL : 0);
        // A killed agent leaves its socket file behind; it must not count as a device.
        EXPECT_EQ(fs::exists(devicesDirectory(runtime_) + "/" + uuidNumber(signo) + ".sock"), signo == SIGKILL);
        // The device is already out of the table right after the exit, even when its socket file
        // remains.
        EXPECT_FALSE(inTable(signo));
    }
}

// With no agent, waitForDevices runs its whole 100 ms and returns an empty table, not an error.
TEST_F(DeviceSupportTest, WaitForDevicesEndsOnTimeoutAndOnStop) {
    const auto start = std::chrono::steady_clock::now();
    auto table = manager_->waitForDevices(100ms, {});
    ASSERT_TRUE(table.ok()) << table.error().description();
    EXPECT_TRUE(table.value().empty());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);

    std::promise<Result<DeviceTable>> result;
    auto future = result.get_future();
    // The waiter blocks on a 30 s wait in another thread. A stop request must end it within two
    // seconds, still with an ok result.
    std::jthread waiter([&](std::stop_token stop) { result.set_value(manager_->waitForDevices(30s, stop)); });
    ASSERT_EQ(future.wait_for(100ms), std::future_status::timeout) << "returned without a device";
    waiter.request_stop();
    ASSERT_EQ(future.wait_for(2s), std::future_status::ready) << "waitForDevices ignored the stop request";
    EXPECT_TRUE(future.get().ok());
}

TEST_F(DeviceSupportTest, DeviceInformationIsReadAfresh) {
    // --name is given twice: the agent starts with the first and, per the SIGUSR1 step below,
    // switches to the second. The ECID is the largest unsigned 64-bit value, so the full range
    // must survive.
    auto& named = startAgent(1, {"--name", "Fold A", "--name", "Fold B", "--product-type", "iPhone19,4",
                                 "--ecid", "18446744073709551615"});
    // An agent that reports no name, product type or ECID must yield a default-constructed
    // DeviceInfo.
    startAgent(2, {"--no-name", "--no-product-type", "--no-ecid"});

    auto device = waitForDevice(1);
    ASSERT_TRUE(device);
    auto info = device->deviceInfo({});
    ASSERT_TRUE(info.ok()) << info.error().description();
    EXPECT_EQ(info.value(), (DeviceInfo{18446744073709551615ULL, "Fold A", "iPhone19,4"}));

    named.signal(SIGUSR1);
    // The same Device object must report the new name, so deviceInfo asks the agent again rather
    // than keeping its first answer.
    EXPECT_TRUE(eventually([&] {
        auto renamed = device->deviceInfo({});
        return renamed.ok() && renamed.value().name == "Fold B";
    }));

    auto anonymous = waitForDevice(2);
    ASSERT_TRUE(anonymous);
    info = anonymous->deviceInfo({});
    ASSERT_TRUE(info.ok()) << info.error().description();
    EXPECT_EQ(info.value(), DeviceInfo{});
}

TEST_F(DeviceSupportTest, ConnectFailuresAreReported) {
    // One agent refuses every connect. The other is killed later so its device can be asked after
    // the agent is gone.
    startAgent(1, {"--fail-connect"});
    auto& leaving = startAgent(2, {});
    auto refusing = waitForDevice(1);
    auto left = waitForDevice(2);
    ASSERT_TRUE(refusing && left);

    EXPECT_FALSE(refusing->motionService({}).ok()) << "the motion service needs a connection first";
    auto refused = refusing->connect({});
    ASSERT_FALSE(refused.ok());
    // The agent's own words, unchanged.
    EXPECT_EQ(refused.error().description(),
              "The simulated device refused the connection, as it was told to (--fail-connect).");
    // A refused connect leaves the device without a motion service, as before.
    EXPECT_FALSE(refusing->motionService({}).ok());

    leaving.signal(SIGKILL);
    ASSERT_TRUE(leaving.waitForExit());
    // The Device object outlives its agent. Calls on it must fail with a message saying so, not
    // hang.
    const auto gone = left->connect({});
    ASSERT_FALSE(gone.ok());
    EXPECT_NE(gone.error().description().find("no longer running"), std::string::npos) << gone.error().description();
    EXPECT_FALSE(left->deviceInfo({}).ok());
}

TEST_F(DeviceSupportTest, CapabilitiesFollowTheStreamsOffered) {
    // Each case names the --streams option and which streams the device must then report and open.
    const struct {
        const char* streams;
        bool hinge;
        bool attitude;
    } cases[] = {{"both", true, true}, {"hinge", true, false}, {"attitude", false, true}, {"none", false, false}};
    // The case index doubles as the device number, 0 to 3, and all four agents run at once.
    for (int i = 0; i < 4; ++i) startAgent(i, {"--streams", cases[i].streams});

    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(cases[i].streams);
        auto device = waitForDevice(i);
        ASSERT_TRUE(device);
        ASSERT_TRUE(device->connect({}).ok());
        auto service = device->motionService({});
        ASSERT_TRUE(service.ok()) << service.error().description();
        auto motion = service.value()->motionManager({});
        ASSERT_TRUE(motion.ok()) << motion.error().description();
        EXPECT_EQ(motion.value()->supportsHingeAngle(), cases[i].hinge);
        EXPECT_EQ(motion.value()->supportsSpatialOrientation(), cases[i].attitude);
        // Opening must succeed exactly when the capability says so, for both kinds of stream.
        EXPECT_EQ(motion.value()->openHingeAngleStream(kEverySample, {}).ok(), cases[i].hinge);
        const auto attitude = motion.value()->openSpatialOrientationStream(kEverySample, {});
        EXPECT_EQ(attitude.ok(), cases[i].attitude);
        if (!attitude.ok()) {
            EXPECT_EQ(attitude.error().description(), "This device does not stream spatial orientation.");
        }
    }
}

// A trace with distinct values, so order and conversion can be checked sample by sample.
constexpr const char* kTrace =
    "# test trace\n"
    "0.00 hinge 10 11 0\n"
    "0.00 attitude 1 2 3\n"
    "0.01 hinge 45 46 1\n"
    "0.02 attitude -4 5 -179.5\n"
    "0.02 hinge 90 91 1\n"
    "0.03 hinge 135.25 136 1\n"
    "0.04 attitude 7 -8 90\n"
    "0.04 hinge 180 179.5 1  # flat\n";

TEST_F(DeviceSupportTest, BatchesArriveInOrderInTheUnitsSent) {
    const std::string tracePath = runtime_.path() + "/trace.txt";
    writeFile(tracePath, kTrace);
    const struct {
        AngleUnit unit;
        std::size_t batchSize;
    } cases[] = {{AngleUnit::radians, 2}, {AngleUnit::degrees, 1}, {AngleUnit::arcSeconds, 5}};
    // Three agents replay the same trace, each in its own unit and batch size.
    for (int i = 0; i < 3; ++i)
        startAgent(i, {"--trace", tracePath, "--unit", std::string(angleUnitName(cases[i].unit)), "--batch-size",
                       std::to_string(cases[i].batchSize)});

    for (int i = 0; i < 3; ++i) {
        const auto [unit, batchSize] = cases[i];
        SCOPED_TRACE(angleUnitName(unit));
        auto device = waitForDevice(i);
        ASSERT_TRUE(device);

        auto hinge = openStream<HingeAngleSnapshot>(*device, kEverySample);
        ASSERT_TRUE(hinge.ok()) << hinge.error().description();
        const auto batches = readToTheEnd(*hinge.value());
        ASSERT_FALSE(batches.empty());
        EXPECT_EQ(batches.back().status, BatchStatus::ended);
        std::vector<HingeAngleSnapshot> got;
        // b runs over every result but the last, which must be the ended status.
        for (std::size_t b = 0; b + 1 < batches.size(); ++b) {
            ASSERT_TRUE(batches[b].isBatch());
            // Full batches, then what is left when the trace is over.
            EXPECT_EQ(batches[b].snapshots.size(), b + 2 < batches.size() ? batchSize : (4 % batchSize) + 1);
            got.insert(got.end(), batches[b].snapshots.begin(), batches[b].snapshots.end());
        }
        // These are the trace's hinge lines in order. The first has 0 in its last column, so its
        // angle is invalid. Angles are compared in degrees, whatever unit the agent sent them in.
        const struct { double angle, mechanical, time; bool valid; } expected[] = {
            {10, 11, 0.00, false}, {45, 46, 0.01, true}, {90, 91, 0.02, true}, {135.25, 136, 0.03, true}, {180, 179.5, 0.04, true}};
        ASSERT_EQ(got.size(), 5u);
        for (std::size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].angle.unit, unit);
            EXPECT_EQ(got[k].mechanicalAngle.unit, unit);
            EXPECT_NEAR(got[k].angle.toDegrees(), expected[k].angle, 1e-9);
            EXPECT_NEAR(got[k].mechanicalAngle.toDegrees(), expected[k].mechanical, 1e-9);
            // Timestamps must come through exactly; only the angle conversions get the 1e-9
            // tolerance.
            EXPECT_DOUBLE_EQ(got[k].timestamp, expected[k].time);
            EXPECT_EQ(got[k].angleValid, expected[k].valid);
        }
        // Once ended, always ended.
        EXPECT_EQ(hinge.value()->nextBatch({}).status, BatchStatus::ended);

        // A second stream on the same device, opened after the first has ended, replays only the
        // three attitude lines.
        auto attitude = openStream<SpatialOrientationSnapshot>(*device, kEverySample);
        ASSERT_TRUE(attitude.ok()) << attitude.error().description();
        std::vector<SpatialOrientationSnapshot> orientations;
        for (const auto& batch : readToTheEnd(*attitude.value()))
            orientations.insert(orientations.end(), batch.snapshots.begin(), batch.snapshots.end());
        const double expectedAttitude[][3] = {{1, 2, 3}, {-4, 5, -179.5}, {7, -8, 90}};
        ASSERT_EQ(orientations.size(), 3u);
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(orientations[k].yaw.unit, unit);
            // The columns of an attitude line are roll, pitch and yaw, in that order.
            EXPECT_NEAR(orientations[k].roll.toDegrees(), expectedAttitude[k][0], 1e-9);
            EXPECT_NEAR(orientations[k].pitch.toDegrees(), expectedAttitude[k][1], 1e-9);
            EXPECT_NEAR(orientations[k].yaw.toDegrees(), expectedAttitude[k][2], 1e-9);
        }
    }
}

TEST_F(DeviceSupportTest, ShippedExampleTraceReplays) {
    startAgent(1, {"--trace", ORBISEL_EXAMPLE_TRACE});
    auto device = waitForDevice(1);
    ASSERT_TRUE(device);
    auto stream = openStream<HingeAngleSnapshot>(*device, kEverySample);
    ASSERT_TRUE(stream.ok()) << stream.error().description();
    const auto first = stream.value()->nextBatch({});
    // When the first result is not a batch, its error, if any, is printed. The shipped trace must
    // start with a sample marked invalid.
    ASSERT_TRUE(first.isBatch()) << (first.error ? first.error->description() : "");
    EXPECT_FALSE(first.snapshots.front().angleValid);
}

TEST_F(DeviceSupportTest, SnapshotsDifferByAtLeastTheChangeThreshold) {
    startAgent(1, {"--streams", "attitude"});
    auto device = waitForDevice(1);
    ASSERT_TRUE(device);
    // A 1 degree change threshold with a 5 ms interval. Every snapshot after the first must differ
    // from the one before by at least 1 degree on some axis.
    const StreamConfiguration oneDegree{Angle::degrees(1), std::chrono::duration<double>(0.005)};
    auto stream = openStream<SpatialOrientationSnapshot>(*device, oneDegree);
    ASSERT_TRUE(stream.ok()) << stream.error().description();
    std::vector<SpatialOrientationSnapshot> got;
    // Reads batches until at least eight snapshots have arrived, however they are grouped.
    while (got.size() < 8) {
        const auto next = stream.value()->nextBatch({});
        ASSERT_TRUE(next.isBatch());
        got.insert(got.end(), next.snapshots.begin(), next.snapshots.end());
    }
    for (std::size_t k = 1; k < got.size(); ++k) {
        const auto delta = [&](auto member) {
            // Angular distance with wrap-around: 359 and 1 give |358| mod 360 = 358, then min(358,
            // 2) = 2.
            const double d = std::fmod(std::abs((got[k].*member).toDegrees() - (got[k - 1].*member).toDegrees()), 360.0);
            return std::min(d, 360.0 - d);
        };
        // The largest of the three axis changes must reach the threshold, less a 1e-9 rounding
        // margin.
        EXPECT_GE(std::max({delta(&SpatialOrientationSnapshot::roll), delta(&SpatialOrientationSnapshot::pitch),
                            delta(&SpatialOrientationSnapshot::yaw)}),
                  1.0 - 1e-9);
        EXPECT_GT(got[k].timestamp, got[k - 1].timestamp);
    }
}

TEST_F(DeviceSupportTest, StreamEndsAfterTheBatchesAskedFor) {
    // --end-after 3 makes the agent end the stream after three batches. Four results are read:
    // three batches and the ended status.
    startAgent(1, {"--end-after", "3"});
    auto device = waitForDevice(1);
    ASSERT_TRUE(device);
    auto stream = openStream<HingeAngleSnapshot>(*device, kEverySample);
    ASSERT_TRUE(stream.ok()) << stream.error().description();
    const auto batches = readToTheEnd(*stream.value());
    ASSERT_EQ(batches.size(), 4u);
    for (int b = 0; b < 3; ++b) EXPECT_TRUE(batches[static_cast<std::size_t>(b)].isBatch());
    EXPECT_EQ(batches[3].status, BatchStatus::ended);
}

TEST_F(DeviceSupportTest, AgentGoingAwayMidStreamEndsTheStreamPromptly) {
    const struct {
        int signo;
        BatchStatus expected;
    } cases[] = {{SIGKILL, BatchStatus::failed}, {SIGTERM, BatchStatus::ended}};
    // SIGKILL leaves the stream cut off, which must fail it. SIGTERM must let the agent end it
    // properly.
    for (const auto& c : cases) {
        SCOPED_TRACE(sigabbrev_np(c.signo));
        auto& agent = startAgent(c.signo, {});
        auto device = waitForDevice(c.signo);
        ASSERT_TRUE(device);
        auto stream = openStream<HingeAngleSnapshot>(*device, kEverySample);
        ASSERT_TRUE(stream.ok()) << stream.error().description();
        ASSERT_TRUE(stream.value()->nextBatch({}).isBatch());

        agent.signal(c.signo);
        // Two seconds for the batches still in flight to drain and the final status to arrive.
        const auto last = within<NextBatch<HingeAngleSnapshot>>(2s, [&](std::stop_token stop) {
            auto next = stream.value()->nextBatch(stop);
            while (next.isBatch()) next = stream.value()->nextBatch(stop);  // what was already on its way
            return next;
        });
        ASSERT_TRUE(last) << "the stream hung after its agent went away";
        EXPECT_EQ(last->status, c.expected);
        if (c.expected == BatchStatus::failed) {
            ASSERT_TRUE(last->error);
            EXPECT_NE(last->error->description().find("closed the stream"), std::string::npos)
                << last->error->description();
        }
        // The device must also leave the table. This can take a moment, hence eventually.
        EXPECT_TRUE(eventually([&] { return !inTable(c.signo); }));
    }
}

TEST_F(DeviceSupportTest, CancellingABlockedNextBatchReturnsPromptly) {
    // With --stall the agent opens the stream and then sends nothing, so nextBatch blocks until it
    // is cancelled.
    auto& agent = startAgent(1, {"--stall"});
    auto device = waitForDevice(1);
    ASSERT_TRUE(device);
    auto opened = openStream<HingeAngleSnapshot>(*device, kEverySample);
    ASSERT_TRUE(opened.ok()) << opened.error().description();
    auto& stream = *opened.value();

    std::promise<NextBatch<HingeAngleSnapshot>> result;
    auto future = result.get_future();
    std::jthread reader([&](std::stop_token stop) { result.set_value(stream.nextBatch(stop)); });
    ASSERT_EQ(future.wait_for(200ms), std::future_status::timeout) << "a stalled stream delivered something";
    reader.request_stop();
    ASSERT_EQ(future.wait_for(2s), std::future_status::ready) << "cancellation did not end the wait";
    EXPECT_EQ(future.get().status, BatchStatus::cancelled);

    // A token that is already stopped must return cancelled at once, without waiting.
    std::stop_source already;
    already.request_stop();
    EXPECT_EQ(stream.nextBatch(already.get_token()).status, BatchStatus::cancelled);

    // Cancelling a wait does not close the stream: it still sees the agent end it.
    agent.signal(SIGTERM);
    const auto after = within<NextBatch<HingeAngleSnapshot>>(5s, [&](std::stop_token stop) { return stream.nextBatch(stop); });
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, BatchStatus::ended);
}

TEST_F(DeviceSupportTest, UnsafeDevicesDirectoryIsRefused) {
    ::mkdir(devicesDirectory(runtime_).c_str(), 0700);  // the manager may have made it already
    // Mode 0755 lets other users read and search the directory, which both the manager and the
    // simulator must refuse.
    ASSERT_EQ(::chmod(devicesDirectory(runtime_).c_str(), 0755), 0);
    // A manager created after the change must report the unsafe directory from waitForDevices
    // instead of listing devices.
    auto manager = DeviceManager::create();
    const auto waited = manager->waitForDevices(10s, {});
    ASSERT_FALSE(waited.ok());
    EXPECT_NE(waited.error().description().find("open to other users"), std::string::npos)
        << waited.error().description();

    auto& agent = startAgent(1, {});
    // The simulator refuses too, exiting with status 1 and the same words in its output.
    EXPECT_EQ(agent.waitForExit(), 1);
    EXPECT_NE(agent.output().find("open to other users"), std::string::npos);
}

TEST_F(DeviceSupportTest, SimulatorCommandLine) {
    // --help must exit with status 0 and mention each option, and SIGUSR1, in its output.
    auto& help = startAgent(0, {"--help"});
    EXPECT_EQ(help.waitForExit(), 0);
    for (const char* option : {"--name", "--no-name", "--product-type", "--no-product-type", "--ecid", "--no-ecid",
                               "--uuid", "--streams", "--trace", "--loop", "--unit", "--radians", "--batch-size",
                               "--fail-connect", "--end-after", "--stall", "SIGUSR1"})
        EXPECT_NE(help.output().find(option), std::string::npos) << option << " is not documented";

    const std::string badTrace = runtime_.path() + "/bad-trace.txt";
    writeFile(badTrace, "0 hinge 1 2 1\n0.5 hinge 3 x 1\n");
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {{{"--frobnicate"}, "unknown option"},
                 {{"--ecid", "-5"}, "--ecid"},
                 {{"--batch-size", "0"}, "--batch-size"},
                 {{"--unit", "furlongs"}, "furlongs"},
                 {{"--trace", badTrace}, "bad-trace.txt:2:"},
                 {{"--trace", badTrace + ".missing"}, "cannot be read"}};
    for (const auto& c : cases) {
        auto& agent = startAgent(0, c.args);
        // Every bad command line must end the simulator with status 2 and name the problem in its
        // output.
        EXPECT_EQ(agent.waitForExit(), 2) << agent.commandLine();
        EXPECT_NE(agent.output().find(c.message), std::string::npos) << agent.output();
    }
}

}  // namespace
}  // namespace orbisel::devicesupport
