/*
 * Tests MacLidAngleSensor against a fake HID backend and a fake clock, with reads run on a small
 * worker pool that the fixture owns. Each test builds a sensor and starts it with a Recorder's
 * callbacks. It then drives reads either by calling tickForTesting() (manual ticking) or by
 * letting the sensor's own timer run. Finally it checks the reported statuses, the samples and the
 * backend's open, close and read counters. Recorder gathers callbacks from the pool's threads
 * under one mutex and wakes waiting tests through a condition variable, so no test sleeps for a
 * fixed time. Several tests call tickForTesting() after stop() and rely on it running behind the
 * stop on the sensor's queue.
 */
#include "MacLidAngleSensor.h"
#include "WorkerPool.h"

#include "orbisel/hid/FakeHidBackend.h"
#include "orbisel/hid/HidapiBackend.h"
#include "orbisel/testing/Eventually.h"
#include "orbisel/testing/FakeClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <system_error>
#include <string>
#include <thread>
#include <vector>

namespace OrbiselHelperWire {
// Readable failure messages.
inline void PrintTo(HelperStreamStatus status, std::ostream* os) { *os << statusName(status); }
}  // namespace OrbiselHelperWire

namespace orbisel {
namespace {

using namespace std::chrono_literals;
using hid::FakeHidBackend;
using orbisel::testing::FakeClock;
using hid::FakeRead;
using hid::HidOpenError;
using OrbiselHelperWire::HelperStreamStatus;
using Ticking = MacLidAngleSensor::Ticking;

// Detail texts are compared verbatim with what the sensor reports, so any change of wording in the
// sensor has to be made here too.
const std::string kNoSensor = "This Mac has no lid angle sensor.";
const std::string kStopped = "The lid angle sensor stopped responding.";

// One status callback as recorded; the defaulted == lets a whole sequence be checked with one
// EXPECT_EQ, and PrintTo makes gtest print it readably on failure.
struct StatusEvent {
    HelperStreamStatus status;
    std::string detail;
    friend bool operator==(const StatusEvent&, const StatusEvent&) = default;
    friend void PrintTo(const StatusEvent& e, std::ostream* os) {
        *os << OrbiselHelperWire::statusName(e.status) << " \"" << e.detail << '"';
    }
};

// One sample callback as recorded: `angle` is the single value of the span, or -1 when the span
// was empty.
struct SampleEvent {
    double angle;
    bool valid;
    double time;
    friend bool operator==(const SampleEvent&, const SampleEvent&) = default;
    friend void PrintTo(const SampleEvent& e, std::ostream* os) {
        *os << e.angle << (e.valid ? " valid" : " invalid") << " @" << e.time;
    }
};

// Connecting and streaming carry an empty detail; interrupted and unsupported carry the texts
// above.
const StatusEvent kConnecting{HelperStreamStatus::connecting, ""};
const StatusEvent kStreaming{HelperStreamStatus::streaming, ""};
const StatusEvent kInterrupted{HelperStreamStatus::interrupted, kStopped};
const StatusEvent kUnsupported{HelperStreamStatus::unsupported, kNoSensor};
// Also unsupported, but its detail differs from kUnsupported, so the tests can tell a missing
// sensor from one this user may not open.
const StatusEvent kNoAccess{HelperStreamStatus::unsupported,
                            "The lid angle sensor is present but this user may not open it. The helper's package (or "
                            "install step) puts the udev rule 70-orbiselapp-lid-angle.rules in /usr/lib/udev/rules.d "
                            "(or /etc/udev/rules.d) to grant access; reload udev once it is there."};

// Collects the callbacks from the sensor's thread; waits for them without fixed sleeps.
class Recorder {
public:
    // The returned callbacks capture `this`, so the Recorder must outlive every sensor that can
    // still call them; tests with a local Recorder stop the sensor before it leaves scope.
    SampleCallback sampleCallback() {
        return [this](std::span<const double> values, bool valid, double time) {
            const std::lock_guard lock(mutex_);
            // The sensor reports one value per sample; an empty span is recorded as -1 rather than
            // read out of range, so the mismatch also shows in the sample list.
            EXPECT_EQ(values.size(), 1U);
            samples_.push_back({values.empty() ? -1.0 : values[0], valid, time});
            // The calling thread is kept so that tests can check where callbacks ran: never on the
            // test thread normally, and only on it when the pool has no threads.
            threads_.insert(std::this_thread::get_id());
            // Wakes eventually(), which re-checks its condition after every callback.
            changed_.notify_all();
        };
    }
    StatusCallback statusCallback() {
        return [this](HelperStreamStatus status, const std::string& detail) {
            const std::lock_guard lock(mutex_);
            statuses_.push_back({status, detail});
            threads_.insert(std::this_thread::get_id());
            changed_.notify_all();
        };
    }

    // Returns a copy taken under the lock, so a test can compare it while callbacks are still
    // arriving.
    std::vector<StatusEvent> statuses() const {
        const std::lock_guard lock(mutex_);
        return statuses_;
    }
    std::vector<SampleEvent> samples() const {
        const std::lock_guard lock(mutex_);
        return samples_;
    }
    std::set<std::thread::id> threads() const {
        const std::lock_guard lock(mutex_);
        return threads_;
    }

    // done() runs with mutex_ held, so it must use the *Locked accessors: statuses() or samples()
    // would lock the same std::mutex again and deadlock. Returns false on timeout.
    bool eventually(const std::function<bool()>& done, std::chrono::seconds timeout = 10s) {
        std::unique_lock lock(mutex_);
        // The predicate form checks done() before it blocks, so a condition that already holds
        // returns at once.
        return changed_.wait_for(lock, timeout, [&] { return done(); });
    }
    // For use inside eventually(), which holds the lock.
    std::size_t statusCountLocked() const { return statuses_.size(); }
    std::size_t sampleCountLocked() const { return samples_.size(); }

private:
    // Mutable so that the const getters can lock it.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<StatusEvent> statuses_;
    std::vector<SampleEvent> samples_;
    std::set<std::thread::id> threads_;
};

class MacLidAngleSensorTest : public ::testing::Test {
protected:
    // Manual ticking is the default: with no timer, reads happen only in tickForTesting(), so a
    // test decides exactly how many there are.
    std::unique_ptr<MacLidAngleSensor> makeSensor(Ticking ticking = Ticking::manual) {
        return std::make_unique<MacLidAngleSensor>(hid_, clock_, ticking, pool_);
    }

    // Starts and waits until the opening steps are reported (connecting plus one outcome).
    void startAndOpen(MacLidAngleSensor& sensor) {
        sensor.start(recorder_.sampleCallback(), recorder_.statusCallback());
        // Two statuses: connecting, then the outcome of opening (streaming or unsupported).
        ASSERT_TRUE(recorder_.eventually([&] { return recorder_.statusCountLocked() >= 2; }));
    }

    void withLidSensor() { hid_->setDevices({FakeHidBackend::lidSensor()}); }

    // First, so that it outlives every sensor's work.
    detail::WorkerPool pool_{"lid-test", 2};
    // Shared between the sensor and the test, so the test can change devices and read counters
    // while the sensor uses the backend.
    std::shared_ptr<FakeHidBackend> hid_ = std::make_shared<FakeHidBackend>();
    // Starts at 0, so a sample taken before any set() carries time 0.0.
    FakeClock clock_{0.0};
    Recorder recorder_;
};

TEST_F(MacLidAngleSensorTest, WithoutAReadableSensorReportsUnsupportedOnceWithWhyAndNeverReads) {
    struct Case {
        const char* name;
        std::function<void(FakeHidBackend&)> setUp;
        StatusEvent outcome;
    };
    // Builds a setUp that lists a lid sensor but makes opening it fail with the given error, so
    // each HidOpenError can be paired with its expected outcome.
    const auto refuse = [](HidOpenError error) {
        return [error](FakeHidBackend& hid) {
            hid.setDevices({FakeHidBackend::lidSensor()});
            hid.setOpenError(error);
        };
    };
    const StatusEvent noResources{HelperStreamStatus::unsupported,
                                  "The lid angle sensor is present but the helper has run out of file descriptors "
                                  "or memory to open it."};
    // Missing manager, missing device, and a device that fails or vanishes all give the generic
    // unsupported text; only access denied and out-of-resources get their own explanations.
    const std::vector<Case> cases{
        {"manager cannot be opened", [](FakeHidBackend& hid) { hid.setManagerOpenFails(true); }, kUnsupported},
        {"no matching device", [](FakeHidBackend&) {}, kUnsupported},
        {"device cannot be opened", refuse(HidOpenError::failed), kUnsupported},
        {"device gone before it opened", refuse(HidOpenError::notFound), kUnsupported},
        {"this user may not open it (EACCES)", refuse(HidOpenError::accessDenied), kNoAccess},
        {"out of descriptors (EMFILE)", refuse(HidOpenError::noResources), noResources},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh backend and recorder for each case keep counters and statuses apart; only the
        // fixture's pool is shared.
        auto hid = std::make_shared<FakeHidBackend>();
        c.setUp(*hid);
        // A read is queued so that a sensor that read despite the failed open would show a nonzero
        // read count.
        hid->queueReads({FakeRead::angle(0x2C, 0x01)});
        Recorder recorder;
        MacLidAngleSensor sensor(hid, clock_, Ticking::manual, pool_);

        sensor.start(recorder.sampleCallback(), recorder.statusCallback());
        ASSERT_TRUE(recorder.eventually([&] { return recorder.statusCountLocked() >= 2; }));
        // Two ticks after the failed open must neither read nor report anything more.
        sensor.tickForTesting();
        sensor.tickForTesting();

        EXPECT_EQ(recorder.statuses(), (std::vector<StatusEvent>{kConnecting, c.outcome}));
        EXPECT_TRUE(recorder.samples().empty());
        const auto counters = hid->counters();
        EXPECT_EQ(counters.reads, 0);
        // Any manager that was opened was closed again, and the refused open leaves devicesOpened
        // at 0.
        EXPECT_EQ(counters.managersClosed, counters.managersOpened);
        EXPECT_EQ(counters.devicesOpened, 0);

        // Stopping twice and ticking afterwards must add no status.
        sensor.stop();
        sensor.stop();
        sensor.tickForTesting();
        EXPECT_EQ(recorder.statuses().size(), 2U);
    }
}

TEST_F(MacLidAngleSensorTest, SteadyLidGivesOneSampleFromTheFirstMatchingDevice) {
    hid_->setDevices({FakeHidBackend::lidSensor("/dev/hidraw-first"), FakeHidBackend::lidSensor("/dev/hidraw-second")});
    hid_->queueReads({FakeRead::angle(0x2C, 0x01)});  // Repeats: the lid does not move.
    auto sensor = makeSensor();
    // The clock is set before start, so the one sample carries 12.5.
    clock_.set(12.5);

    startAndOpen(*sensor);
    // Four ticks make four reads, but the angle never changes, so only the first gives a sample;
    // three statuses for four reads show that streaming is not re-sent on each good tick.
    for (int i = 0; i < 4; ++i) sensor->tickForTesting();

    EXPECT_EQ(recorder_.statuses(), (std::vector<StatusEvent>{kConnecting, kStreaming, kStreaming}));
    EXPECT_EQ(recorder_.samples(), (std::vector<SampleEvent>{{300.0, true, 12.5}}));
    // The sensor queries with the shared lid match, opens the first of the two matching paths, and
    // reads report 1 into an 8-byte buffer.
    EXPECT_EQ(hid_->lastMatch(), hid::kLidAngleSensorMatch);
    EXPECT_EQ(hid_->lastOpenedDevice()->path, "/dev/hidraw-first");
    EXPECT_EQ(hid_->lastReportId(), 1);
    EXPECT_EQ(hid_->lastBufferSize(), 8U);
    EXPECT_EQ(hid_->counters().reads, 4);

    // On the pool's workers (whichever is free), never on the caller's thread.
    EXPECT_EQ(recorder_.threads().count(std::this_thread::get_id()), 0U);
    sensor->stop();
}

TEST_F(MacLidAngleSensorTest, DecodesTheLittleEndianAngleAndFlagsValuesAboveAFullTurn) {
    struct Case {
        FakeRead read;
        double angle;
        bool valid;
    };
    // By these cases 360 is still valid and 361 is not, so a full turn is an inclusive limit;
    // larger values are still sent, flagged invalid, rather than dropped.
    const std::vector<Case> cases{
        {FakeRead::angle(0x2C, 0x01), 300.0, true},
        {FakeRead::angle(0x68, 0x01), 360.0, true},
        {FakeRead::angle(0x69, 0x01), 361.0, false},
        {FakeRead::angle(0x00, 0x00), 0.0, true},
        {FakeRead::angle(0xFF, 0xFF), 65535.0, false},
        {FakeRead::bytesOnly({0x01, 0x5A, 0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE}), 90.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        auto hid = std::make_shared<FakeHidBackend>();
        hid->setDevices({FakeHidBackend::lidSensor()});
        hid->queueReads({c.read});
        Recorder recorder;
        MacLidAngleSensor sensor(hid, clock_, Ticking::manual, pool_);
        sensor.start(recorder.sampleCallback(), recorder.statusCallback());
        // There is no wait for the opening: the tick is queued behind it on the sensor's queue and
        // the stop behind the tick, and the test relies on that order.
        sensor.tickForTesting();
        sensor.stop();
        // The time is 0.0 because the fixture's clock was never set.
        EXPECT_EQ(recorder.samples(), (std::vector<SampleEvent>{{c.angle, c.valid, 0.0}}));
    }
}

TEST_F(MacLidAngleSensorTest, SamplesOnlyWhenTheAngleChanges) {
    withLidSensor();
    hid_->queueReads({FakeRead::angle(10, 0), FakeRead::angle(10, 0), FakeRead::angle(11, 0),
                      FakeRead::angle(11, 0), FakeRead::angle(10, 0)});
    auto sensor = makeSensor();
    startAndOpen(*sensor);
    // The clock is set to the tick's number before each tick, so a sample's time names its tick:
    // reads 10, 10, 11, 11, 10 give samples at 1, 3 and 5.
    for (int i = 1; i <= 5; ++i) {
        clock_.set(i);
        sensor->tickForTesting();
    }
    EXPECT_EQ(recorder_.samples(), (std::vector<SampleEvent>{{10.0, true, 1.0}, {11.0, true, 3.0}, {10.0, true, 5.0}}));
    sensor->stop();
}

TEST_F(MacLidAngleSensorTest, BadReadsInterruptOnEveryTickAndTheNextGoodReadResumes) {
    withLidSensor();
    // Tick 2 returns a two-byte report and ticks 3 and 4 fail. Each of these three ticks reports
    // interrupted, tick 5 reports streaming again, and ticks 6 and 7 add no status.
    hid_->queueReads({FakeRead::angle(0x2C, 0x01), FakeRead::bytesOnly({0x01, 0x2C}), FakeRead::failure(),
                      FakeRead::failure(), FakeRead::angle(0x2C, 0x01), FakeRead::angle(0x2C, 0x01),
                      FakeRead::angle(0x2D, 0x01)});
    auto sensor = makeSensor();
    startAndOpen(*sensor);
    for (int i = 1; i <= 7; ++i) {
        clock_.set(i);
        sensor->tickForTesting();
    }

    EXPECT_EQ(recorder_.statuses(), (std::vector<StatusEvent>{kConnecting, kStreaming, kStreaming, kInterrupted,
                                                              kInterrupted, kInterrupted, kStreaming}));
    // The angle after the gap equals the one before it and is still sent.
    EXPECT_EQ(recorder_.samples(),
              (std::vector<SampleEvent>{{300.0, true, 1.0}, {300.0, true, 5.0}, {301.0, true, 7.0}}));
    sensor->stop();
}

TEST_F(MacLidAngleSensorTest, StopTearsDownWhatStartOpenedWhicheverCameFirstOnTheQueue) {
    // Stop while the opening is still queued (it then never touches the device), and stop
    // once it has opened.
    for (const bool waitForOpen : {false, true}) {
        SCOPED_TRACE(waitForOpen ? "after open" : "right after start");
        auto hid = std::make_shared<FakeHidBackend>();
        hid->setDevices({FakeHidBackend::lidSensor()});
        hid->queueReads({FakeRead::angle(0x2C, 0x01)});
        Recorder recorder;
        // With the real timer, a stop right after start may come before the opening or the first
        // tick, so the counters must balance in either order.
        MacLidAngleSensor sensor(hid, clock_, Ticking::timer, pool_);

        sensor.start(recorder.sampleCallback(), recorder.statusCallback());
        if (waitForOpen) {
            ASSERT_TRUE(recorder.eventually([&] { return recorder.statusCountLocked() >= 2; }));
        }
        sensor.stop();
        sensor.tickForTesting();  // queued behind the stop: it has completed now

        const auto counters = hid->counters();
        EXPECT_EQ(counters.devicesClosed, counters.devicesOpened);
        EXPECT_EQ(counters.managersClosed, counters.managersOpened);
        // Only after a confirmed open can the test require a device to have been opened.
        if (waitForOpen) {
            EXPECT_EQ(counters.devicesOpened, 1);
        }
        // A snapshot after the stop has completed; the ticks below must change none of these.
        const std::size_t statuses = recorder.statuses().size();
        const std::size_t samples = recorder.samples().size();
        const int reads = counters.reads;

        // Nothing more: no callback, no read, however long we give the timer.
        for (int i = 0; i < 5; ++i) sensor.tickForTesting();
        sensor.stop();
        EXPECT_EQ(recorder.statuses().size(), statuses);
        EXPECT_EQ(recorder.samples().size(), samples);
        EXPECT_EQ(hid->counters().reads, reads);
    }
}

TEST_F(MacLidAngleSensorTest, StopWithoutStartTouchesNothing) {
    {
        auto sensor = makeSensor();
        sensor->stop();
        sensor->stop();
    }
    // Destroying an unstarted sensor at the end of the scope also opens nothing and never queries
    // the backend.
    EXPECT_EQ(hid_->counters().managersOpened, 0);
    EXPECT_FALSE(hid_->lastMatch().has_value());
}

TEST_F(MacLidAngleSensorTest, StartsAgainAfterStopAndResendsTheAngle) {
    withLidSensor();
    hid_->queueReads({FakeRead::angle(0x2C, 0x01)});
    auto sensor = makeSensor();
    startAndOpen(*sensor);
    sensor->tickForTesting();
    sensor->stop();

    sensor->start(recorder_.sampleCallback(), recorder_.statusCallback());
    sensor->tickForTesting();
    sensor->stop();

    // The angle is unchanged across the restart, so only the first read of each run samples.
    EXPECT_EQ(recorder_.statuses(),
              (std::vector<StatusEvent>{kConnecting, kStreaming, kStreaming, kConnecting, kStreaming}));
    sensor->tickForTesting();  // behind the stop
    EXPECT_EQ(recorder_.samples().size(), 1U);
    // Each run opened and then closed its own device.
    EXPECT_EQ(hid_->counters().devicesClosed, 2);
}

TEST_F(MacLidAngleSensorTest, RealTimerReadsRepeatedlyUntilStopped) {
    withLidSensor();
    hid_->queueReads({FakeRead::angle(1, 0), FakeRead::angle(2, 0), FakeRead::angle(3, 0)});
    auto sensor = makeSensor(Ticking::timer);
    sensor->start(recorder_.sampleCallback(), recorder_.statusCallback());

    // The test waits on the recorder instead of ticking, so the timer alone has to deliver the
    // three different angles.
    ASSERT_TRUE(recorder_.eventually([&] { return recorder_.sampleCountLocked() >= 3; }));
    sensor->stop();
    sensor->tickForTesting();  // behind the stop

    const std::vector<SampleEvent> samples = recorder_.samples();
    ASSERT_EQ(samples.size(), 3U);
    EXPECT_EQ(samples[2].angle, 3.0);
    // The last queued read repeats, so the timer may read more than three times while samples stay
    // at three.
    EXPECT_GE(hid_->counters().reads, 3);
    EXPECT_EQ(hid_->counters().devicesClosed, 1);
}

TEST_F(MacLidAngleSensorTest, DestroyingAStreamingSensorWithoutStopReleasesTheDeviceOnTheQueue) {
    withLidSensor();
    hid_->queueReads({FakeRead::angle(0x2C, 0x01)});
    auto sensor = makeSensor(Ticking::timer);
    sensor->start(recorder_.sampleCallback(), recorder_.statusCallback());
    ASSERT_TRUE(recorder_.eventually([&] { return recorder_.sampleCountLocked() >= 1; }));

    // Dropped without stop(): the closes may come after reset() returns, hence the polling wait
    // below.
    sensor.reset();
    EXPECT_TRUE(testing::eventually([&] {
        const auto counters = hid_->counters();
        return counters.devicesClosed == 1 && counters.managersClosed == 1;
    }));
}

TEST_F(MacLidAngleSensorTest, CanBeDroppedFromInsideItsOwnCallback) {
    // What happens when a late callback holds the last reference to its session: the
    // session, and the sensor with it, are destroyed on the sensor's own queue.
    withLidSensor();
    hid_->queueReads({FakeRead::angle(1, 0), FakeRead::angle(2, 0), FakeRead::angle(3, 0)});
    // A shared_ptr, so that the callback can release the sensor itself.
    std::shared_ptr<MacLidAngleSensor> sensor = makeSensor(Ticking::timer);
    std::atomic<int> samples = 0;
    sensor->start(
        [&sensor, &samples](std::span<const double>, bool, double) {
            // On the second sample the callback drops the test's only reference from inside the
            // sensor's own callback.
            if (++samples == 2) sensor.reset();
        },
        [](HelperStreamStatus, const std::string&) {});

    // The device is closed on the queue, after anything that could still call back.
    EXPECT_TRUE(testing::eventually([&] { return hid_->counters().devicesClosed == 1; }));
    // Exactly two: nothing called back after the sensor was released.
    EXPECT_EQ(samples, 2);
}

TEST_F(MacLidAngleSensorTest, StopDoesNotWaitForAReadStuckInTheDevice) {
    withLidSensor();
    hid_->queueReads({FakeRead::angle(0x2C, 0x01)});
    auto sensor = makeSensor(Ticking::timer);
    startAndOpen(*sensor);
    // From here reads block in the fake until released; the wait confirms one is in progress on a
    // worker.
    hid_->holdReads();
    ASSERT_TRUE(testing::eventually([&] { return hid_->counters().readsWaiting == 1; }));

    // Were stop() to wait for the read, only the watchdog would end it.
    std::atomic<bool> watchdogFired = false;
    std::atomic<bool> done = false;
    // Bounds the test: if stop() blocked on the held read, the watchdog frees it after 10 s and
    // records that it had to.
    std::thread watchdog([&] {
        testing::eventually([&] { return done.load(); }, 10s);
        if (!done) {
            watchdogFired = true;
            hid_->releaseReads();
        }
    });
    sensor->stop();
    sensor.reset();
    // The blocked read still uses the device, so it must stay open until the read returns.
    EXPECT_EQ(hid_->counters().devicesClosed, 0) << "closed under a read in progress";
    done = true;
    watchdog.join();
    EXPECT_FALSE(watchdogFired) << "stop() waited for the stuck read";

    const std::size_t statuses = recorder_.statuses().size();
    // Releasing lets the read fail; only then is the device closed, and the failure adds no status
    // because the sensor was already stopped.
    hid_->releaseReads();
    EXPECT_TRUE(testing::eventually([&] { return hid_->counters().devicesClosed == 1; }));
    EXPECT_EQ(recorder_.statuses().size(), statuses) << "the failed read reported after stop";
}

TEST_F(MacLidAngleSensorTest, ADeviceThatGoesAwayIsFoundAgainUnderItsNewPathAtMostOnceASecond) {
    hid_->setDevices({FakeHidBackend::lidSensor("/dev/hidraw1")});
    hid_->queueReads({FakeRead::angle(0x2C, 0x01)});
    auto sensor = makeSensor();
    startAndOpen(*sensor);
    clock_.set(10.0);
    sensor->tickForTesting();

    // Unplugged (or re-created across suspend): the old handle reads as gone from now on.
    hid_->setDevices({});
    clock_.set(11.0);
    sensor->tickForTesting();
    EXPECT_EQ(hid_->counters().devicesClosed, 1) << "the dead handle is released at once";
    // Attempts are counted from here to show that the sensor looks for the device at most once per
    // clock second.
    const int attempts = hid_->counters().openAttempts;

    clock_.set(11.5);
    sensor->tickForTesting();
    EXPECT_EQ(hid_->counters().openAttempts, attempts) << "looked again within the second";

    // Traced: lost at 11, no look at 11.5, a look at 12 finds nothing, 12.5 is too soon, and 13
    // finds the new path.
    clock_.set(12.0);
    sensor->tickForTesting();  // looks, finds nothing
    hid_->setDevices({FakeHidBackend::lidSensor("/dev/hidraw2")});
    clock_.set(12.5);
    sensor->tickForTesting();  // too soon again
    // Only the original device has been opened so far.
    EXPECT_EQ(hid_->counters().devicesOpened, 1);
    clock_.set(13.0);
    sensor->tickForTesting();  // found, opened and read in one tick
    clock_.set(14.0);
    sensor->tickForTesting();

    EXPECT_EQ(hid_->lastOpenedDevice()->path, "/dev/hidraw2");
    // A single interrupted covers the whole absence; the empty lookups at 12 and 13 do not repeat
    // it, unlike bad reads, which report on every tick.
    EXPECT_EQ(recorder_.statuses(), (std::vector<StatusEvent>{kConnecting, kStreaming, kStreaming, kInterrupted,
                                                              kStreaming}));
    // The same angle as before it went away, and still sent: the client lost its samples.
    EXPECT_EQ(recorder_.samples(), (std::vector<SampleEvent>{{300.0, true, 10.0}, {300.0, true, 13.0}}));
    sensor->stop();
}

TEST_F(MacLidAngleSensorTest, AFailedReadOfADevicePresentIsNoLossOfTheDevice) {
    withLidSensor();
    // The failure sits between two equal reads; the handle stays open, and the angle read after
    // the failure is sent again, giving two samples.
    hid_->queueReads({FakeRead::angle(0x2C, 0x01), FakeRead::failure(), FakeRead::angle(0x2C, 0x01)});
    auto sensor = makeSensor();
    startAndOpen(*sensor);
    for (int i = 0; i < 3; ++i) sensor->tickForTesting();
    EXPECT_EQ(hid_->counters().devicesOpened, 1);
    EXPECT_EQ(hid_->counters().devicesClosed, 0);
    EXPECT_EQ(recorder_.samples().size(), 2U);
    sensor->stop();
}

TEST_F(MacLidAngleSensorTest, WithNoThreadToRunOnSaysSoFromStart) {
    // A pool whose thread factory always throws, as when the system gives the process no more
    // threads.
    detail::WorkerPool starved("starved", 2, [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    withLidSensor();
    MacLidAngleSensor sensor(hid_, clock_, Ticking::timer, starved);
    sensor.start(recorder_.sampleCallback(), recorder_.statusCallback());

    // start() reports once, on the caller's thread, with no connecting first.
    EXPECT_EQ(recorder_.statuses(),
              (std::vector<StatusEvent>{{HelperStreamStatus::unsupported,
                                         "The lid angle sensor cannot be read: the system refused the helper a "
                                         "thread to read it on."}}));
    EXPECT_EQ(recorder_.threads(), (std::set<std::thread::id>{std::this_thread::get_id()}));
    // Nothing was opened, because no opening could be queued to a worker.
    EXPECT_EQ(hid_->counters().managersOpened, 0);
    sensor.stop();
}

// Uses this machine's real HID devices; a machine without the sensor is the expected case.
TEST(MacLidAngleSensorRealHid, MachineWithoutTheSensorReportsUnsupported) {
    // Probes the real hidapi backend first and skips if a sensor is present, because then
    // unsupported would be the wrong expectation.
    auto manager = hid::HidapiBackend::shared()->openManager(hid::kLidAngleSensorMatch);
    if (manager && !manager->devices().empty()) GTEST_SKIP() << "this machine has a lid angle sensor";
    // Releases the probe's manager before the sensor opens its own.
    manager.reset();

    Recorder recorder;
    MacLidAngleSensor sensor;
    sensor.start(recorder.sampleCallback(), recorder.statusCallback());
    ASSERT_TRUE(recorder.eventually([&] { return recorder.statusCountLocked() >= 2; }));
    sensor.stop();
    sensor.tickForTesting();  // behind the stop: `recorder` is not called any more

    EXPECT_EQ(recorder.statuses(), (std::vector<StatusEvent>{kConnecting, kUnsupported}));
    EXPECT_TRUE(recorder.samples().empty());
}

}  // namespace
}  // namespace orbisel
