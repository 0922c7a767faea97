/*
 * Tests MotionStreamRunner over a FakeDeviceSource and a RecordingSleeper. In these runs the
 * runner finds the device, connects, opens the hinge or attitude stream, reports through recorder
 * callbacks and pauses between attempts. The fixture records every status, sample and pause as one
 * line. A run ends only when stop is requested at a chosen pause or earlier, or when the runner
 * gives up by itself. Cases check the backoff sequence, how each way an attempt ends picks its
 * report and next pause, conversion to degrees, where a stop request takes effect, and that a
 * throwing callback becomes a failed attempt.
 */
#include "DeviceLookup.h"
#include "FakeDevices.h"
#include "MotionStreamRunner.h"
#include "Recorder.h"

#include <gtest/gtest.h>

#include <numbers>
#include <stdexcept>

namespace orbisel::devicebridge {
namespace {

using namespace testing;
using Stream = DeviceSensorBridgeStream;
using Lines = std::vector<std::string>;

constexpr double pi = std::numbers::pi;

// One foldable phone whose attempts follow the device's script, a recorder for what the
// runner reports and a sleeper that only records its pauses.
class MotionStreamRunnerTest : public ::testing::Test {
public:
    // Ends the run at the n-th pause between attempts (the lookup's own waits not counted).
    void stopAtPause(int n) {
        // pauses lives in the mutable lambda, so each call to stopAtPause starts counting from
        // zero. Pauses equal to DeviceLookup::kWaitPause are skipped, so only pauses between
        // attempts count.
        sleeper_.onSleep = [this, n, pauses = 0](Seconds duration) mutable {
            // The stop comes from inside the sleep, so that pause is recorded with "cancelled" and
            // the run returns.
            if (duration != DeviceLookup::kWaitPause && ++pauses == n) stop_.request_stop();
        };
    }

    Lines run(Stream stream) {
        // Runs to the end on the test thread, with an empty identifier and name.
        MotionStreamRunner(source_, sleeper_).run({stream, "", ""}, recorder_.callbacks(), stop_.get_token());
        return recorder_.lines();
    }

    Recorder recorder_;
    RecordingSleeper sleeper_{recorder_};
    // A stop_source cannot be reset once stopped, so cases assign a fresh one.
    std::stop_source stop_;
    std::shared_ptr<FakeDevice> device_ = std::make_shared<FakeDevice>("A", DeviceInfo{1, "Fold", "iPhone19,4"});
    FakeDeviceSource source_{{device_}};
};

TEST_F(MotionStreamRunnerTest, DeviceNeverFoundBacksOffUpToFiveSeconds) {
    auto tablet = std::make_shared<FakeDevice>("B", DeviceInfo{2, "Tablet", "iPad13,1"});
    // The only device is one that does not match, so every lookup fails with status 5.
    source_.setTable({tablet});
    stopAtPause(7);
    Lines expected;
    // The pause starts at 0.5 s, doubles and is capped at 5: 0.5, 1, 2, 4, then 8 capped to 5,
    // twice more; the seventh is where stopAtPause(7) ends the run.
    for (const char* pause : {"0.5", "1", "2", "4", "5", "5", "5 cancelled"}) {
        expected.push_back("status 0");
        expected.push_back("status 5 No unique paired iPhone Duo matches  (0 candidates).");
        expected.push_back(std::string("sleep ") + pause);
    }
    EXPECT_EQ(run(Stream::duoHinge), expected);
}

TEST_F(MotionStreamRunnerTest, DeviceWithoutTheStreamEndsTheRunAtOnce) {
    const struct {
        Stream stream;
        bool hingeAngle;
        bool spatialOrientation;
        const char* report;
    } cases[] = {
        {Stream::duoHinge, false, true, "status 3 Hinge angle is not available on this device."},
        {Stream::iPhoneAttitude, true, false, "status 3 Attitude is not available on this device."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.report);
        Recorder recorder;
        RecordingSleeper sleeper(recorder);
        auto device = std::make_shared<FakeDevice>("A", DeviceInfo{1, "Fold", "iPhone19,4"});
        device->attempts[0].hingeAngle = c.hingeAngle;
        device->attempts[0].spatialOrientation = c.spatialOrientation;
        FakeDeviceSource source({device});
        // A default stop_token can never be stopped, so this returns only because a missing stream
        // ends the run by itself.
        MotionStreamRunner(source, sleeper).run({c.stream, "", ""}, recorder.callbacks(), {});  // returns by itself
        EXPECT_EQ(recorder.lines(), (Lines{"status 0", c.report}));
        // A single connect shows there was no retry.
        EXPECT_EQ(device->connects, 1);
    }
}

TEST_F(MotionStreamRunnerTest, ReadingsArriveInDegreesWithTheirFlagsAndTimes) {
    // Each unit is converted to degrees: pi rad is 180, pi/2 rad is 90, 200 gradians is 180 and
    // 0.25 revolutions is 90.
    device_->attempts[0].hingeSteps = {
        batch<HingeAngleSnapshot>({hinge(Angle::radians(pi), Angle::radians(pi / 2), true, 12.5),
                                   hinge({200, AngleUnit::gradians}, {0.25, AngleUnit::revolutions}, false, 12.52)}),
    };
    // 600 arcminutes is 10 degrees and -36000 arcseconds is -10 degrees; 359.5 degrees stays as it
    // is.
    device_->attempts[0].attitudeSteps = {
        batch<SpatialOrientationSnapshot>({attitude({600, AngleUnit::arcMinutes}, {-36000, AngleUnit::arcSeconds},
                                                    Angle::degrees(359.5), 7.25)}),
    };
    stopAtPause(1);
    // The validity flag passes through as valid or invalid. Once the single step is used up the
    // stream ends as finished, and because a batch arrived the pause is 0.5 s.
    EXPECT_EQ(run(Stream::duoHinge), (Lines{"status 0", "status 1", "sample 180 90 valid t=12.5",
                                            "sample 180 90 invalid t=12.52", "status 2 Sensor stream finished.",
                                            "sleep 0.5 cancelled"}));

    recorder_.clear();
    // The first run left stop_ stopped; the second run needs a fresh source.
    stop_ = {};
    stopAtPause(1);
    EXPECT_EQ(run(Stream::iPhoneAttitude), (Lines{"status 0", "status 1", "sample 10 -10 359.5 valid t=7.25",
                                                  "status 2 Sensor stream finished.", "sleep 0.5 cancelled"}));
}

TEST_F(MotionStreamRunnerTest, HowAnAttemptEndsDecidesItsReportAndThePause) {
    // The first attempt fails to connect, which makes the retry delay 1 s; the second is the
    // case: a stream that delivered a batch pauses 0.5 s instead.
    const auto oneBatch = batch<HingeAngleSnapshot>({hinge(Angle::degrees(45), Angle::degrees(46), true, 1)});
    const auto emptyBatch = batch<HingeAngleSnapshot>({});
    const auto failure = failed<HingeAngleSnapshot>("Lost the connection to the device agent: reset.");
    // 1e307 revolutions is about 3.6e309 degrees, past the largest double, so conversion is not
    // finite. The whole batch fails, including its valid first sample, and no batch counts as
    // delivered.
    const auto tooLarge = batch<HingeAngleSnapshot>(
        {hinge(Angle::degrees(1), Angle::degrees(1), true, 1), hinge({1e307, AngleUnit::revolutions}, Angle::degrees(1), true, 2)});
    const Error error("The device agent did not answer within 3 s.");
    const struct {
        const char* what;
        AttemptScript script;
        Lines reports;
        const char* pause;
    } cases[] = {
        {"connecting fails", {.connectError = error}, {"status 2 The device agent did not answer within 3 s."}, "1"},
        {"no motion service", {.serviceError = error}, {"status 2 The device agent did not answer within 3 s."}, "1"},
        {"no motion manager", {.managerError = error}, {"status 2 The device agent did not answer within 3 s."}, "1"},
        {"the stream does not open", {.openError = error}, {"status 2 The device agent did not answer within 3 s."}, "1"},
        {"the stream ends before a batch", {}, {"status 1", "status 2 Sensor stream finished."}, "1"},
        {"the stream ends after a batch", {.hingeSteps = {oneBatch}},
         {"status 1", "sample 45 46 valid t=1", "status 2 Sensor stream finished."}, "0.5"},
        {"an empty batch counts as a batch", {.hingeSteps = {emptyBatch}}, {"status 1", "status 2 Sensor stream finished."}, "0.5"},
        {"the stream fails before a batch", {.hingeSteps = {failure}},
         {"status 1", "status 2 Lost the connection to the device agent: reset."}, "1"},
        {"the stream fails after a batch", {.hingeSteps = {oneBatch, failure}},
         {"status 1", "sample 45 46 valid t=1", "status 2 Lost the connection to the device agent: reset."}, "0.5"},
        {"an angle too large for degrees fails its whole batch", {.hingeSteps = {tooLarge}},
         {"status 1", "status 2 The device sent an angle or time stamp that is not a finite number."}, "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        recorder_.clear();
        stop_ = {};
        device_->connects = 0;
        // Attempt 0 fails to connect; the case script is attempt 1 and is replayed if the runner
        // connects again.
        device_->attempts = {{.connectError = Error("Refused.")}, c.script};
        // The second pause is the one that follows the case's attempt.
        stopAtPause(2);
        // The opening failure pauses 0.5 s and doubles the delay. The case then pauses 1 s if it
        // ended before any batch, or 0.5 s if a batch arrived.
        Lines expected{"status 0", "status 2 Refused.", "sleep 0.5", "status 0"};
        expected.insert(expected.end(), c.reports.begin(), c.reports.end());
        expected.push_back(std::string("sleep ") + c.pause + " cancelled");
        EXPECT_EQ(run(Stream::duoHinge), expected);
    }
}

TEST_F(MotionStreamRunnerTest, RetryDelayDoublesWhileStreamsEndBeforeTheirFirstBatch) {
    // The default script has no steps, so each attempt opens a stream that ends at once; the
    // fourth pause is 4 s.
    stopAtPause(4);
    Lines expected;
    for (const char* pause : {"0.5", "1", "2", "4 cancelled"})
        expected.insert(expected.end(), {"status 0", "status 1", "status 2 Sensor stream finished.", std::string("sleep ") + pause});
    EXPECT_EQ(run(Stream::duoHinge), expected);
}

TEST_F(MotionStreamRunnerTest, StopIsSeenOnlyWhereItMayBe) {
    const auto threeSamples = batch<HingeAngleSnapshot>({hinge(Angle::degrees(1), Angle::degrees(1), true, 1),
                                                         hinge(Angle::degrees(2), Angle::degrees(2), true, 2),
                                                         hinge(Angle::degrees(3), Angle::degrees(3), true, 3)});
    const struct {
        const char* what;
        std::function<void(MotionStreamRunnerTest&)> arrange;
        Lines expected;
    } cases[] = {
        {"before the first report", [](auto& t) { t.stop_.request_stop(); }, {}},
        {"while connecting",
         [](auto& t) {
             // Connect returns an error here, yet only "status 0" is expected: after a stop, the
             // failed connect is neither reported nor followed by a pause.
             t.device_->attempts = {{.duringConnect = [&t] { t.stop_.request_stop(); }, .connectError = Error("Cancelled.")}};
         },
         {"status 0"}},
        {"during a pause", [](auto& t) { t.stopAtPause(1); },
         {"status 0", "status 1", "status 2 Sensor stream finished.", "sleep 0.5 cancelled"}},
        {"while waiting for a batch: no \"finished\" report",
         [](auto& t) { t.device_->attempts = {{.hingeSteps = {stoppedWhileWaiting<HingeAngleSnapshot>(t.stop_)}}}; },
         {"status 0", "status 1"}},
        {"while a batch is delivered: the batch is delivered whole",
         [&](auto& t) {
             // Stop is requested at the first sample, yet all three samples of the batch are
             // recorded and the second batch never is: stop is only honoured between batches.
             t.device_->attempts = {{.hingeSteps = {threeSamples, threeSamples}}};
             t.recorder_.onLine = [&t](std::size_t, const std::string& line) {
                 if (line.starts_with("sample")) t.stop_.request_stop();
             };
         },
         {"status 0", "status 1", "sample 1 1 valid t=1", "sample 2 2 valid t=2", "sample 3 3 valid t=3"}},
        {"after the lookup's last read: no device is still reported",
         [](auto& t) {
             auto tablet = std::make_shared<FakeDevice>("B", DeviceInfo{2, "Tablet", "iPad13,1"});
             // Stop arrives during the lookup's read of device info; the failed lookup is still
             // reported, and the next pause sees the stop.
             tablet->onInfo = [&t] { t.stop_.request_stop(); };
             t.source_.setTable({tablet});
         },
         {"status 0", "status 5 No unique paired iPhone Duo matches  (0 candidates).", "sleep 0.5 cancelled"}},
        {"after connecting: a missing stream is still reported",
         [](auto& t) {
             // Stop is requested while connecting, but the attempt still goes on to report the
             // missing stream as status 3.
             t.device_->attempts = {{.duringConnect = [&t] { t.stop_.request_stop(); }, .hingeAngle = false}};
         },
         {"status 0", "status 3 Hinge angle is not available on this device."}},
        {"after connecting: a stream that opens still reports it",
         [](auto& t) { t.device_->attempts = {{.duringConnect = [&t] { t.stop_.request_stop(); }}}; },
         {"status 0", "status 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        recorder_.clear();
        // Drops the pause hook left by the previous case.
        sleeper_.onSleep = nullptr;
        stop_ = {};
        // A new device resets connects and attempts, and the table is pointed at it.
        device_ = std::make_shared<FakeDevice>("A", DeviceInfo{1, "Fold", "iPhone19,4"});
        source_.setTable({device_});
        c.arrange(*this);
        EXPECT_EQ(run(Stream::duoHinge), c.expected);  // returns by itself once stopped
    }
}

TEST_F(MotionStreamRunnerTest, ExceptionFromACallbackIsAFailedAttemptNotACrash) {
    device_->attempts[0].hingeSteps = {batch<HingeAngleSnapshot>({hinge(Angle::degrees(1), Angle::degrees(1), true, 1)})};
    // The exception escapes the sample callback in the middle of delivering a batch.
    recorder_.onLine = [](std::size_t, const std::string& line) {
        if (line.starts_with("sample")) throw std::runtime_error("the helper's callback failed");
    };
    stopAtPause(1);
    // Reported as a generic failure; the sample was delivered, so the pause is the after-batch 0.5
    // s.
    EXPECT_EQ(run(Stream::duoHinge), (Lines{"status 0", "status 1", "sample 1 1 valid t=1",
                                            "status 2 The sensor stream failed unexpectedly.", "sleep 0.5 cancelled"}));
}

}  // namespace
}  // namespace orbisel::devicebridge
