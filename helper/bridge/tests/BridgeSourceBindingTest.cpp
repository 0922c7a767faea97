/*
 * Checks makeBridgeSource, which turns a loader failure text (or none) and a bridge class into
 * either a HelperSensorSource or a SourceFailure text. A fake class stands in for a loaded
 * plug-in. Its create function reads the global nextLog, so each test chooses whether creation
 * succeeds and which log records it. TearDown clears nextLog so no test inherits another's bridge.
 * The last test repeats the path through a real plug-in that DeviceBridgeLoader opens with
 * dlopen().
 */
#include "BridgeSourceBinding.h"
#include "DeviceBridgeLoader.h"
#include "FakeBridge.h"
#include "PluginFolder.h"

#include <gtest/gtest.h>

#include <vector>

using namespace orbisel;
using namespace orbisel::testing;
using OrbiselHelperWire::HelperStreamStatus;
using OrbiselHelperWire::PollRequest;
using OrbiselHelperWire::Stream;

namespace {

// The log of the next fake bridge the fake class makes; null makes the class make none.
std::shared_ptr<FakeBridgeLog> nextLog;

// Has the class's create signature. It returns null when nextLog is empty, which is how tests make
// creation fail.
devicebridge::DeviceSensorBridging* createFake() noexcept {
    return nextLog ? new FakeBridge(nextLog) : nullptr;
}

// Uses the real class name, protocol name and version constants, so makeBridgeSource treats it as
// it would a loaded class.
const devicebridge::BridgeClass kFakeClass{devicebridge::kBridgeClassName, devicebridge::kProtocolName,
                                           devicebridge::kProtocolVersion, createFake, destroyFakeBridge};

PollRequest request(Stream stream, std::string captureIdentifier, std::string deviceName) {
    PollRequest r;
    r.stream = stream;
    r.captureIdentifier = std::move(captureIdentifier);
    r.deviceName = std::move(deviceName);
    return r;
}

// Gives the failure text, or "(a source)" when a source was made. Assertions expecting a failure
// therefore print something readable when a source appears instead.
std::string failureText(const SourceResult& result) {
    const auto* failure = std::get_if<SourceFailure>(&result);
    return failure != nullptr ? failure->text : "(a source)";
}

void startQuietly(HelperSensorSource& source) {
    source.start([](std::span<const double>, bool, double) {}, [](HelperStreamStatus, const std::string&) {});
}

class BridgeSourceBinding : public ::testing::Test {
protected:
    void TearDown() override { nextLog.reset(); }
};

TEST_F(BridgeSourceBinding, EachSessionGetsItsOwnBridgeWithTheRequestUnchanged) {
    struct Case {
        Stream stream;
        std::string captureIdentifier;
        std::string deviceName;
        // The stream number the bridge should receive for `stream`: 0 for duoHinge and 1 for
        // iPhoneAttitude in these cases.
        std::int64_t number;
    };
    const std::vector<Case> cases = {
        {Stream::duoHinge, "", "", 0},
        {Stream::iPhoneAttitude, "abcd-0000000000000012", "Fold", 1},
        {Stream::duoHinge, "  x ", "Ünïcødé \x1f phone", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deviceName);
        nextLog = std::make_shared<FakeBridgeLog>();
        // A local copy keeps the log reachable for the checks below after nextLog is replaced in
        // the next iteration; the FakeBridge also holds its own share.
        const auto log = nextLog;
        auto made = makeBridgeSource(std::nullopt, &kFakeClass, request(c.stream, c.captureIdentifier, c.deviceName));
        auto* source = std::get_if<std::unique_ptr<HelperSensorSource>>(&made);
        ASSERT_TRUE(source) << failureText(made);
        // Making the source only creates the bridge. The bridge's start is called later, by the
        // source's start().
        EXPECT_EQ(log->starts, 0) << "the session starts it";
        startQuietly(**source);
        EXPECT_EQ(log->stream, c.number);
        EXPECT_EQ(log->captureIdentifier, c.captureIdentifier);
        EXPECT_EQ(log->deviceName, c.deviceName);
        source->reset();
        EXPECT_EQ(log->destroys, 1) << "the source owned its bridge";
    }
}

TEST_F(BridgeSourceBinding, FailuresAnswerWithTheirText) {
    const auto hinge = request(Stream::duoHinge, "", "");
    nextLog = std::make_shared<FakeBridgeLog>();
    EXPECT_EQ(failureText(makeBridgeSource("Xcode device support is not installed.", &kFakeClass, hinge)),
              "Xcode device support is not installed.");
    // A use_count of 1 means nextLog alone holds the log, so no FakeBridge was created: a loader
    // failure text is returned before the class is used.
    EXPECT_EQ(nextLog.use_count(), 1) << "no bridge made while the loader failed";
    // A null class, a request for macLidAngle, and a create() that gives null (nextLog reset
    // below) all give the same generic text.
    EXPECT_EQ(failureText(makeBridgeSource(std::nullopt, nullptr, hinge)), "The device bridge could not start.");
    EXPECT_EQ(failureText(makeBridgeSource(std::nullopt, &kFakeClass, request(Stream::macLidAngle, "", ""))),
              "The device bridge could not start.");
    nextLog.reset();
    EXPECT_EQ(failureText(makeBridgeSource(std::nullopt, &kFakeClass, hinge)), "The device bridge could not start.");
}

// The whole seam across a real dlopen() boundary: the loaded class makes the bridge, the
// callbacks cross both ways, and the object goes back to the plug-in to be destroyed.
TEST_F(BridgeSourceBinding, SourceDrivesALoadedPlugin) {
    PluginFolder plugIns;
    plugIns.put("good");
    const auto loaded = DeviceBridgeLoader::load(plugIns.deviceSupport(true), plugIns.folder());
    ASSERT_EQ(loaded.failure, std::nullopt);
    // The fixture plug-in's own counters, read from the library that dlopen() mapped.
    FixtureLog* log = loadedFixtureLog(plugIns.plugin());
    ASSERT_NE(log, nullptr);

    auto made = makeBridgeSource(loaded.failure, loaded.bridgeType, request(Stream::iPhoneAttitude, "cap", "Fold"));
    auto* source = std::get_if<std::unique_ptr<HelperSensorSource>>(&made);
    ASSERT_TRUE(source) << failureText(made);
    std::vector<std::pair<HelperStreamStatus, std::string>> statuses;
    std::vector<double> values;
    (*source)->start([&](std::span<const double> v, bool valid, double time) {
        values.assign(v.begin(), v.end());
        EXPECT_TRUE(valid);
        EXPECT_EQ(time, 7.5);
    }, [&](HelperStreamStatus s, const std::string& detail) { statuses.emplace_back(s, detail); });
    ASSERT_EQ(statuses.size(), 1u);
    // The fixture plug-in echoes its arguments back as the detail "stream|identifier|name", with 1
    // for iPhoneAttitude. It also sends one sample at time 7.5, both during start(), so they are
    // already here.
    EXPECT_EQ(statuses[0], std::make_pair(HelperStreamStatus::interrupted, std::string("1|cap|Fold")));
    EXPECT_EQ(values, (std::vector<double>{1.5, -2.0, 3.25}));

    (*source)->stop();
    EXPECT_EQ(log->stops, 1);
    // The count is read first because the loader already created and destroyed one object of this
    // class while checking it.
    const int destroyed = log->destroys;
    source->reset();
    // Reset returns the object to the plug-in for destruction: exactly one more destroy and no
    // extra stop.
    EXPECT_EQ(log->destroys, destroyed + 1);
    EXPECT_EQ(log->stops, 1);
}

}  // namespace
