#include "MacLidAngleSensor.h"

#include "orbisel/hid/FakeHidBackend.h"
#include "orbisel/hid/HidapiBackend.h"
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
using OrbiselHelperWire::HelperStreamStatus;
using Ticking = MacLidAngleSensor::Ticking;

const std::string kNoSensor = "This Mac has no lid angle sensor.";
const std::string kStopped = "The lid angle sensor stopped responding.";

struct StatusEvent {
    HelperStreamStatus status;
    std::string detail;
    friend bool operator==(const StatusEvent&, const StatusEvent&) = default;
    friend void PrintTo(const StatusEvent& e, std::ostream* os) {
        *os << OrbiselHelperWire::statusName(e.status) << " \"" << e.detail << '"';
    }
};

struct SampleEvent {
    double angle;
    bool valid;
    double time;
    friend bool operator==(const SampleEvent&, const SampleEvent&) = default;
    friend void PrintTo(const SampleEvent& e, std::ostream* os) {
        *os << e.angle << (e.valid ? " valid" : " invalid") << " @" << e.time;
    }
};

const StatusEvent kConnecting{HelperStreamStatus::connecting, ""};
const StatusEvent kStreaming{HelperStreamStatus::streaming, ""};
const StatusEvent kInterrupted{HelperStreamStatus::interrupted, kStopped};
const StatusEvent kUnsupported{HelperStreamStatus::unsupported, kNoSensor};

// Collects the callbacks from the sensor's thread; waits for them without fixed sleeps.
class Recorder {
public:
    SampleCallback sampleCallback() {
        return [this](std::span<const double> values, bool valid, double time) {
            const std::lock_guard lock(mutex_);
            EXPECT_EQ(values.size(), 1U);
            samples_.push_back({values.empty() ? -1.0 : values[0], valid, time});
            threads_.insert(std::this_thread::get_id());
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

    bool eventually(const std::function<bool()>& done, std::chrono::seconds timeout = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return done(); });
    }
    // For use inside eventually(), which holds the lock.
    std::size_t statusCountLocked() const { return statuses_.size(); }
    std::size_t sampleCountLocked() const { return samples_.size(); }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<StatusEvent> statuses_;
    std::vector<SampleEvent> samples_;
    std::set<std::thread::id> threads_;
};

class MacLidAngleSensorTest : public ::testing::Test {
protected:
    std::unique_ptr<MacLidAngleSensor> makeSensor(Ticking ticking = Ticking::manual) {
        return std::make_unique<MacLidAngleSensor>(hid_, clock_, ticking);
    }

    // Starts and waits until the opening steps are reported (connecting plus one outcome).
    void startAndOpen(MacLidAngleSensor& sensor) {
        sensor.start(recorder_.sampleCallback(), recorder_.statusCallback());
        ASSERT_TRUE(recorder_.eventually([&] { return recorder_.statusCountLocked() >= 2; }));
    }

    void withLidSensor() { hid_->setDevices({FakeHidBackend::lidSensor()}); }

    std::shared_ptr<FakeHidBackend> hid_ = std::make_shared<FakeHidBackend>();
    FakeClock clock_{0.0};
    Recorder recorder_;
};

TEST_F(MacLidAngleSensorTest, WithoutASensorReportsUnsupportedOnceAndNeverReads) {
    struct Case {
        const char* name;
        std::function<void(FakeHidBackend&)> setUp;
    };
    const std::vector<Case> cases{
        {"manager cannot be opened", [](FakeHidBackend& hid) { hid.setManagerOpenFails(true); }},
        {"no matching device", [](FakeHidBackend&) {}},
        {"device cannot be opened",
         [](FakeHidBackend& hid) {
             hid.setDevices({FakeHidBackend::lidSensor()});
             hid.setDeviceOpenFails(true);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto hid = std::make_shared<FakeHidBackend>();
        c.setUp(*hid);
        hid->queueReads({FakeRead::angle(0x2C, 0x01)});
        Recorder recorder;
        MacLidAngleSensor sensor(hid, clock_, Ticking::manual);

        sensor.start(recorder.sampleCallback(), recorder.statusCallback());
        ASSERT_TRUE(recorder.eventually([&] { return recorder.statusCountLocked() >= 2; }));
        sensor.tickForTesting();
        sensor.tickForTesting();

        EXPECT_EQ(recorder.statuses(), (std::vector<StatusEvent>{kConnecting, kUnsupported}));
        EXPECT_TRUE(recorder.samples().empty());
        const auto counters = hid->counters();
        EXPECT_EQ(counters.reads, 0);
        EXPECT_EQ(counters.managersClosed, counters.managersOpened);
        EXPECT_EQ(counters.devicesOpened, 0);

        sensor.stop();
        sensor.stop();
        EXPECT_EQ(recorder.statuses().size(), 2U);
    }
}

TEST_F(MacLidAngleSensorTest, SteadyLidGivesOneSampleFromTheFirstMatchingDevice) {
    hid_->setDevices({FakeHidBackend::lidSensor("/dev/hidraw-first"), FakeHidBackend::lidSensor("/dev/hidraw-second")});
    hid_->queueReads({FakeRead::angle(0x2C, 0x01)});  // Repeats: the lid does not move.
    auto sensor = makeSensor();
    clock_.set(12.5);

    startAndOpen(*sensor);
    for (int i = 0; i < 4; ++i) sensor->tickForTesting();

    EXPECT_EQ(recorder_.statuses(), (std::vector<StatusEvent>{kConnecting, kStreaming, kStreaming}));
    EXPECT_EQ(recorder_.samples(), (std::vector<SampleEvent>{{300.0, true, 12.5}}));
    EXPECT_EQ(hid_->lastMatch(), hid::kLidAngleSensorMatch);
    EXPECT_EQ(hid_->lastOpenedDevice()->path, "/dev/hidraw-first");
    EXPECT_EQ(hid_->lastReportId(), 1);
    EXPECT_EQ(hid_->lastBufferSize(), 8U);
    EXPECT_EQ(hid_->counters().reads, 4);

    const auto threads = recorder_.threads();
    EXPECT_EQ(threads.size(), 1U);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0U);
    sensor->stop();
}

TEST_F(MacLidAngleSensorTest, DecodesTheLittleEndianAngleAndFlagsValuesAboveAFullTurn) {
    struct Case {
        FakeRead read;
        double angle;
        bool valid;
    };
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
        MacLidAngleSensor sensor(hid, clock_, Ticking::manual);
        sensor.start(recorder.sampleCallback(), recorder.statusCallback());
        sensor.tickForTesting();
        sensor.stop();
        EXPECT_EQ(recorder.samples(), (std::vector<SampleEvent>{{c.angle, c.valid, 0.0}}));
    }
}

TEST_F(MacLidAngleSensorTest, SamplesOnlyWhenTheAngleChanges) {
    withLidSensor();
    hid_->queueReads({FakeRead::angle(10, 0), FakeRead::angle(10, 0), FakeRead::angle(11, 0),
                      FakeRead::angle(11, 0), FakeRead::angle(10, 0)});
    auto sensor = makeSensor();
    startAndOpen(*sensor);
    for (int i = 1; i <= 5; ++i) {
        clock_.set(i);
        sensor->tickForTesting();
    }
    EXPECT_EQ(recorder_.samples(), (std::vector<SampleEvent>{{10.0, true, 1.0}, {11.0, true, 3.0}, {10.0, true, 5.0}}));
    sensor->stop();
}

TEST_F(MacLidAngleSensorTest, BadReadsInterruptOnEveryTickAndTheNextGoodReadResumes) {
    withLidSensor();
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

TEST_F(MacLidAngleSensorTest, StopRightAfterStartTearsDownWhatStartOpened) {
    withLidSensor();
    hid_->queueReads({FakeRead::angle(0x2C, 0x01)});
    auto sensor = makeSensor();

    sensor->start(recorder_.sampleCallback(), recorder_.statusCallback());
    sensor->stop();

    EXPECT_EQ(recorder_.statuses(), (std::vector<StatusEvent>{kConnecting, kStreaming}));
    const auto counters = hid_->counters();
    EXPECT_EQ(counters.devicesOpened, 1);
    EXPECT_EQ(counters.devicesClosed, 1);
    EXPECT_EQ(counters.managersClosed, 1);

    sensor->tickForTesting();
    sensor->stop();
    EXPECT_EQ(hid_->counters().reads, 0);
    EXPECT_EQ(recorder_.statuses().size(), 2U);
    EXPECT_TRUE(recorder_.samples().empty());
}

TEST_F(MacLidAngleSensorTest, StopWithoutStartTouchesNothing) {
    {
        auto sensor = makeSensor();
        sensor->stop();
        sensor->stop();
    }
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
    EXPECT_EQ(recorder_.samples().size(), 1U);
    EXPECT_EQ(hid_->counters().devicesClosed, 2);
}

TEST_F(MacLidAngleSensorTest, RealTimerReadsRepeatedlyUntilStopped) {
    withLidSensor();
    hid_->queueReads({FakeRead::angle(1, 0), FakeRead::angle(2, 0), FakeRead::angle(3, 0)});
    auto sensor = makeSensor(Ticking::timer);
    sensor->start(recorder_.sampleCallback(), recorder_.statusCallback());

    ASSERT_TRUE(recorder_.eventually([&] { return recorder_.sampleCountLocked() >= 3; }));
    sensor->stop();

    const std::vector<SampleEvent> samples = recorder_.samples();
    ASSERT_EQ(samples.size(), 3U);
    EXPECT_EQ(samples[2].angle, 3.0);
    EXPECT_GE(hid_->counters().reads, 3);
    EXPECT_EQ(hid_->counters().devicesClosed, 1);
}

TEST_F(MacLidAngleSensorTest, DestroyingAStreamingSensorWithoutStopJoinsAndReleasesTheDevice) {
    withLidSensor();
    hid_->queueReads({FakeRead::angle(0x2C, 0x01)});
    auto sensor = makeSensor(Ticking::timer);
    sensor->start(recorder_.sampleCallback(), recorder_.statusCallback());
    ASSERT_TRUE(recorder_.eventually([&] { return recorder_.sampleCountLocked() >= 1; }));

    sensor.reset();
    EXPECT_EQ(hid_->counters().devicesClosed, 1);
    EXPECT_EQ(hid_->counters().managersClosed, 1);
}

// Uses this machine's real HID devices; a machine without the sensor is the expected case.
TEST(MacLidAngleSensorRealHid, MachineWithoutTheSensorReportsUnsupported) {
    auto manager = hid::HidapiBackend::shared()->openManager(hid::kLidAngleSensorMatch);
    if (manager && !manager->devices().empty()) GTEST_SKIP() << "this machine has a lid angle sensor";
    manager.reset();

    Recorder recorder;
    MacLidAngleSensor sensor;
    sensor.start(recorder.sampleCallback(), recorder.statusCallback());
    ASSERT_TRUE(recorder.eventually([&] { return recorder.statusCountLocked() >= 2; }));
    sensor.stop();

    EXPECT_EQ(recorder.statuses(), (std::vector<StatusEvent>{kConnecting, kUnsupported}));
    EXPECT_TRUE(recorder.samples().empty());
}

}  // namespace
}  // namespace orbisel
