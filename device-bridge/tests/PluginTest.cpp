// The built plug-in, loaded the way the helper loads it, against simulated phones.

#include "orbisel/devicebridge/DeviceSensorBridging.h"
#include "Recorder.h"

#include <gtest/gtest.h>

#include <orbisel/testing/ChildProcess.h>
#include <orbisel/testing/Eventually.h>
#include <orbisel/testing/Files.h>
#include <orbisel/testing/ScopedRuntimeDir.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>

namespace orbisel::devicebridge {
namespace {

using namespace std::chrono_literals;
using orbisel::testing::ChildProcess;
using orbisel::testing::eventually;
using orbisel::testing::ScopedRuntimeDir;
using Lines = std::vector<std::string>;

// Callbacks that share ownership of the recorder: the task lets go of them on its own
// thread, whenever it ends.
BridgeSampleCallback sampleInto(const std::shared_ptr<testing::Recorder>& recorder) {
    // Capturing the shared_ptr next to the recorder's own callback keeps the recorder alive until
    // the plug-in drops its copy of this callback, which may happen on the task's thread after the
    // test has moved on.
    return [recorder, record = recorder->sampleCallback()](std::span<const double> v, bool valid, double t) {
        record(v, valid, t);
    };
}
BridgeStatusCallback statusInto(const std::shared_ptr<testing::Recorder>& recorder) {
    return [recorder, record = recorder->statusCallback()](std::int64_t status, const char* detail) {
        record(status, detail);
    };
}

// Counts this process's threads as the entries of /proc/self/task, one per thread.
std::size_t threads() {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
}
std::size_t settledThreads() {
    std::thread([] {}).join();
    return threads();
}

class PluginTest : public ::testing::Test {
protected:
    // One runtime directory for every test here: the device manager reads it once per process.
    static void SetUpTestSuite() { runtime_ = new ScopedRuntimeDir; }
    // Removes the shared runtime directory once every test in the suite has run.
    static void TearDownTestSuite() {
        delete runtime_;
        runtime_ = nullptr;
    }

    void SetUp() override {
        // RTLD_LOCAL keeps the plug-in's symbols out of the global namespace, so the dlsym checks
        // below see only what the plug-in exports itself.
        plugin_ = ::dlopen(ORBISEL_DEVICE_BRIDGE_PLUGIN, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(plugin_, nullptr) << ::dlerror();
        // The entry point is found by kPrincipalClassSymbol and called to get the class
        // description.
        const auto entry = reinterpret_cast<BridgeClassEntryPoint>(::dlsym(plugin_, kPrincipalClassSymbol));
        ASSERT_NE(entry, nullptr) << ::dlerror();
        bridgeClass_ = entry();
        ASSERT_NE(bridgeClass_, nullptr);
    }

    void TearDown() override {
        // Only when a test failed, prints each simulator's command line and output.
        if (!HasFailure()) return;
        for (const auto& agent : agents_) std::cout << "----- " << agent->commandLine() << "\n" << agent->output() << "-----\n";
    }

    // Prepends the simulator binary. The child is stopped with SIGTERM and given 5 s to exit. It
    // is owned by agents_, so it runs until the fixture is destroyed.
    ChildProcess& startSimulator(std::vector<std::string> args) {
        args.insert(args.begin(), ORBISEL_DEVICE_SIMULATOR);
        return *agents_.emplace_back(std::make_unique<ChildProcess>(
            std::move(args), ChildProcess::Options{.environment = {}, .stopSignal = SIGTERM, .gracePeriod = 5s}));
    }

    // The plug-in stays loaded, as in the helper.
    void* plugin_ = nullptr;
    // Set by SetUp from the entry point; create and destroy on it make and end bridges.
    const BridgeClass* bridgeClass_ = nullptr;
    std::vector<std::unique_ptr<ChildProcess>> agents_;
    static ScopedRuntimeDir* runtime_;
};

ScopedRuntimeDir* PluginTest::runtime_ = nullptr;

TEST_F(PluginTest, EntryPointDescribesTheBridgeClassAndNothingElseIsExported) {
    EXPECT_STREQ(bridgeClass_->name, "OBDeviceSensorBridge");
    EXPECT_STREQ(bridgeClass_->protocolName, "OBDeviceSensorBridging");
    EXPECT_EQ(bridgeClass_->protocolVersion, kProtocolVersion);
    // The plug-in's own copy of the task registry stays private to it.
    EXPECT_EQ(::dlsym(plugin_, "_ZN7orbisel12devicebridge12TaskRegistry7processEv"), nullptr);
}

TEST_F(PluginTest, HingeFromARadiansPhoneArrivesInDegreesAndStreamingSurvivesTheStreamsEnd) {
    const auto trace = runtime_->path() + "/hinge-trace.txt";
    // Each trace line holds a time, a sensor, two angles and a validity flag. The expected samples
    // repeat the trace's angles, with 1 and 0 shown as valid and invalid.
    orbisel::testing::writeFile(trace, "0 hinge 90 45 1\n0.05 hinge 120.5 60 0\n");
    startSimulator({"--radians", "--trace", trace});

    // Taken before the bridge starts a task, so a return to this count later means that task's
    // thread has ended.
    const auto threadsBefore = settledThreads();
    auto recorder = std::make_shared<testing::Recorder>();
    DeviceSensorBridging* bridge = bridgeClass_->create();
    ASSERT_NE(bridge, nullptr);
    bridge->start(0, "", "", sampleInto(recorder), statusInto(recorder));

    // The trace plays, ends, and plays again after the pause.
    const Lines onePlay{"status 0", "status 1", "sample 90 45 valid", "sample 120.5 60 invalid",
                        "status 2 Sensor stream finished."};
    // Time stamps are cut off at " t=" so lines can be compared without them.
    const auto withoutTimes = [&] {
        Lines lines;
        for (auto line : recorder->lines()) lines.push_back(line.substr(0, line.find(" t=")));
        return lines;
    };
    // Waits up to 20 s for two full plays of 5 lines each plus the "status 0" of a third attempt:
    // 2 * 5 + 1 = 11 lines.
    ASSERT_TRUE(eventually([&] { return withoutTimes().size() >= 2 * onePlay.size() + 1; }, 20s)) << ::testing::PrintToString(withoutTimes());
    Lines expected = onePlay;
    expected.insert(expected.end(), onePlay.begin(), onePlay.end());
    expected.push_back("status 0");
    Lines seen = withoutTimes();
    // Drops any later lines that arrived after the 11 being compared.
    seen.resize(expected.size());
    EXPECT_EQ(seen, expected);
    for (const auto id : recorder->threads()) EXPECT_NE(id, std::this_thread::get_id());

    // Destroying the bridge must end the stream's thread; the count returning to the baseline
    // shows it did.
    bridgeClass_->destroy(bridge);  // while it streams or pauses
    EXPECT_TRUE(eventually([&] { return threads() == threadsBefore; })) << "the stream's thread did not end";
}

TEST_F(PluginTest, PhoneWithoutAttitudeEndsTheStreamWithAReason) {
    startSimulator({"--product-type", "iPhone15,2", "--streams", "hinge"});
    const auto threadsBefore = settledThreads();
    auto recorder = std::make_shared<testing::Recorder>();
    DeviceSensorBridging* bridge = bridgeClass_->create();
    ASSERT_NE(bridge, nullptr);
    // Stream 1 with null strings; the simulator offers only the hinge stream, so attitude is
    // missing.
    bridge->start(1, nullptr, nullptr, sampleInto(recorder), statusInto(recorder));
    const Lines expected{"status 0", "status 3 Attitude is not available on this device."};
    EXPECT_TRUE(eventually([&] { return recorder->lines() == expected; }, 20s)) << ::testing::PrintToString(recorder->lines());
    // The missing stream ends the task without any stop call.
    EXPECT_TRUE(eventually([&] { return threads() == threadsBefore; })) << "the task did not end by itself";
    bridge->stop();
    bridgeClass_->destroy(bridge);
}

// Leaving the process, or unloading the plug-in, while streams run ends cleanly: the
// tasks are stopped and joined, with nothing left for the sanitizers to report.
TEST_F(PluginTest, ProcessLeavesCleanlyWhileStreamsRun) {
    // One simulator serves both probe runs.
    startSimulator({});
    for (const char* mode : {"exit", "unload"}) {
        SCOPED_TRACE(mode);
        // The probe loads the plug-in, starts two streams, destroys one, and then either exits at
        // once or also destroys the other and unloads the plug-in before exiting.
        ChildProcess probe({ORBISEL_EXIT_PROBE, ORBISEL_DEVICE_BRIDGE_PLUGIN, mode});
        const auto status = probe.waitForExit(30s);
        ASSERT_TRUE(status) << "the probe did not end\n" << probe.output();
        EXPECT_EQ(*status, 0) << probe.output();
        // The probe prints this line only after enough samples arrived and the first bridge was
        // destroyed, so it shows the exit happened while streaming.
        EXPECT_NE(probe.out().find("leaving while streaming"), std::string::npos) << probe.output();
    }
}

}  // namespace
}  // namespace orbisel::devicebridge
