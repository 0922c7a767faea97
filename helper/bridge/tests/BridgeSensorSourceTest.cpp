/*
 * Checks how a BridgeSensorSource passes a fake bridge's callbacks on to the session's handlers.
 * Status codes become HelperStreamStatus values, samples pass through unchanged, and stop and
 * destruction reach the bridge separately. The adapters also outlive the source and never let an
 * exception escape. Each test builds the source through the fixture, which starts it with handlers
 * that append to a shared Received record. The test then calls the callbacks kept in FakeBridgeLog
 * as the plug-in would. Both log and received are shared pointers copied into the lambdas, so they
 * stay readable after the source and its bridge are gone.
 */
#include "BridgeSensorSource.h"
#include "FakeBridge.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <utility>
#include <vector>

using namespace orbisel;
using namespace orbisel::testing;
using devicebridge::DeviceSensorBridgeStream;
using OrbiselHelperWire::HelperStreamStatus;

namespace {

// Everything the handlers were given, in arrival order. It is held by shared_ptr so that lambdas
// outliving the source still have a live record to write into.
struct Received {
    std::vector<std::pair<HelperStreamStatus, std::string>> statuses;
    std::vector<std::vector<double>> values;
    std::vector<std::pair<bool, double>> validAndTime;
};

class BridgeSensorSourceTest : public ::testing::Test {
protected:
    // Builds a source over a fresh fake bridge on duoHinge and starts it. The handlers capture
    // `received` by value, a shared_ptr copy rather than a pointer to the fixture, so a callback
    // arriving after the source is reset still writes somewhere valid.
    std::unique_ptr<BridgeSensorSource> started(std::string captureIdentifier = "", std::string deviceName = "") {
        auto source = std::make_unique<BridgeSensorSource>(makeFakeBridge(log), DeviceSensorBridgeStream::duoHinge,
                                                           std::move(captureIdentifier), std::move(deviceName));
        source->start(
            [r = received](std::span<const double> v, bool valid, double time) {
                r->values.emplace_back(v.begin(), v.end());
                r->validAndTime.emplace_back(valid, time);
            },
            [r = received](HelperStreamStatus s, const std::string& detail) { r->statuses.emplace_back(s, detail); });
        return source;
    }

    std::shared_ptr<FakeBridgeLog> log = std::make_shared<FakeBridgeLog>();
    std::shared_ptr<Received> received = std::make_shared<Received>();
};

TEST_F(BridgeSensorSourceTest, StatusCodesZeroToFiveArriveOthersAreDropped) {
    auto source = started();
    const std::vector<std::pair<std::int64_t, std::optional<HelperStreamStatus>>> codes = {
        {0, HelperStreamStatus::connecting},
        {1, HelperStreamStatus::streaming},
        {2, HelperStreamStatus::interrupted},
        {3, HelperStreamStatus::unsupported},
        {4, HelperStreamStatus::deviceSupportMissing},
        {5, HelperStreamStatus::deviceNotFound},
        {6, std::nullopt},
        {-1, std::nullopt},
        {std::numeric_limits<std::int64_t>::min(), std::nullopt},
        {std::numeric_limits<std::int64_t>::max(), std::nullopt},
    };
    // Each case clears the record first, so a size of 1 means this one status call caused exactly
    // one forward. Codes 6 and -1 and the int64 extremes check that values outside 0..5 are
    // dropped rather than cast.
    for (const auto& [code, expected] : codes) {
        SCOPED_TRACE(code);
        received->statuses.clear();
        log->status(code, "why");
        if (expected) {
            ASSERT_EQ(received->statuses.size(), 1u);
            EXPECT_EQ(received->statuses[0].first, *expected);
            EXPECT_EQ(received->statuses[0].second, "why");
        } else {
            EXPECT_TRUE(received->statuses.empty());
        }
    }
    received->statuses.clear();
    // A null detail pointer from the plug-in must arrive as an empty string.
    log->status(2, nullptr);
    ASSERT_EQ(received->statuses.size(), 1u);
    EXPECT_EQ(received->statuses[0].second, "") << "no detail is an empty one";
}

TEST_F(BridgeSensorSourceTest, ValuesValidityAndTimeArriveUnchanged) {
    auto source = started();
    // 1e-300 and a negative time show values are passed without rounding or clamping. The empty
    // array in the second sample shows that a zero-length sample is still forwarded.
    const double three[] = {179.5, -0.25, 1e-300};
    log->sample(three, false, 12345.678);
    log->sample({}, true, -1.0);
    ASSERT_EQ(received->values.size(), 2u);
    EXPECT_EQ(received->values[0], (std::vector<double>{179.5, -0.25, 1e-300}));
    EXPECT_EQ(received->validAndTime[0], std::make_pair(false, 12345.678));
    EXPECT_TRUE(received->values[1].empty());
    EXPECT_EQ(received->validAndTime[1], std::make_pair(true, -1.0));
}

TEST_F(BridgeSensorSourceTest, StopForwardsOncePerCallAndDestructionOnlyReleasesTheBridge) {
    auto source = started();
    EXPECT_EQ(log->starts, 1);
    EXPECT_EQ(log->stops, 0);
    // Every stop() call is forwarded, even a repeated one, so stops goes 1 then 2; the source
    // keeps no "already stopped" flag.
    source->stop();
    EXPECT_EQ(log->stops, 1);
    source->stop();
    EXPECT_EQ(log->stops, 2);
    // Resetting the source hands the bridge to its destroyer (destroys becomes 1) without sending
    // a stop, so a session that wants the stream closed must call stop() first.
    source.reset();
    EXPECT_EQ(log->stops, 2) << "destruction sends no stop";
    EXPECT_EQ(log->destroys, 1);
    EXPECT_EQ(log->starts, 1);
}

// The plug-in may call back after the source is gone; what it calls must not need the source.
TEST_F(BridgeSensorSourceTest, CallbacksStillWorkAfterTheSourceIsGone) {
    // The source is destroyed at once. The callbacks the bridge stored in the log still hold the
    // adapters, and they must still reach `received`.
    started().reset();
    ASSERT_EQ(log->destroys, 1);
    const double one[] = {42.0};
    log->sample(one, true, 1.0);
    log->status(1, "");
    EXPECT_EQ(received->values.size(), 1u);
    EXPECT_EQ(received->statuses.size(), 1u);
}

// The adapters run on the plug-in's threads: a failure of the session's side must not
// unwind into the plug-in.
TEST_F(BridgeSensorSourceTest, AFailingCallbackDoesNotThrowIntoThePlugin) {
    // Built directly rather than through the fixture so that both handlers can throw. bad_alloc
    // stands for any failure on the session's side.
    BridgeSensorSource source(makeFakeBridge(log), DeviceSensorBridgeStream::iPhoneAttitude, "", "");
    source.start([](std::span<const double>, bool, double) { throw std::bad_alloc(); },
                 [](HelperStreamStatus, const std::string&) { throw std::bad_alloc(); });
    const double one[] = {1.0};
    EXPECT_NO_THROW(log->sample(one, true, 0.0));
    EXPECT_NO_THROW(log->status(0, ""));
}

// The bridge takes C strings: cut at the NUL, "Fold\0X" would name the device "Fold".
TEST_F(BridgeSensorSourceTest, IdentifierWithANulNeverReachesTheBridge) {
    // Two cases: a NUL inside the capture identifier (length 18 keeps the "\0x" tail), and a NUL
    // inside the device name (length 6 keeps "\0X").
    for (const auto& [captureIdentifier, deviceName] :
         {std::pair{std::string("0000000000000012\0x", 18), std::string("Fold")},
          std::pair{std::string(), std::string("Fold\0X", 6)}}) {
        // A fresh log and record for each case, so starts == 0 and the single status refer only to
        // this case; started() reads these members.
        log = std::make_shared<FakeBridgeLog>();
        received = std::make_shared<Received>();
        auto source = started(captureIdentifier, deviceName);
        // The bridge is never started; the source reports deviceNotFound itself, synchronously,
        // from within start().
        EXPECT_EQ(log->starts, 0);
        ASSERT_EQ(received->statuses.size(), 1u);
        EXPECT_EQ(received->statuses[0].first, HelperStreamStatus::deviceNotFound);
        EXPECT_EQ(received->statuses[0].second, "No paired device matches an identifier or name with a NUL character.");
        source->stop();  // harmless on a bridge that never started
    }
}

}  // namespace
