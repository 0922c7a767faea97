/*
 * Tests HelperSession against a ScriptedSource whose callbacks the test fires directly through the
 * shared SourceLog, with a FakeClock standing in for uptime. Creating a session starts its source.
 * Samples and status reports then arrive through the log's callbacks. Each poll copies the current
 * status, detail and the buffered samples newer than a sequence into a PollResponse. The cases
 * cover the first status, numbering across gaps, the buffer limit, mapping sensor times by the
 * smallest lag, the fields each stream fills, callback lifetime and recording while another thread
 * polls.
 */
#include "HelperSession.h"

#include "ScriptedSource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

using namespace orbisel;
using namespace orbisel::testing;
using OrbiselHelperWire::HelperStreamStatus;
using OrbiselHelperWire::PollResponse;
using OrbiselHelperWire::Sample;
using OrbiselHelperWire::Stream;

namespace {

class HelperSessionTest : public ::testing::Test {
protected:
    // The log is shared, so the test can still reach the source's callbacks after the source has
    // been moved into the session. onStart runs inside start, which lets a source report before
    // create returns.
    std::shared_ptr<HelperSession> makeSession(Stream stream = Stream::macLidAngle,
                                               std::function<void(SourceLog&)> onStart = {}) {
        return HelperSession::create(stream, std::make_unique<ScriptedSource>(log, std::move(onStart)), clock);
    }
    // `after` is exclusive: only samples with a greater sequence come back, so 0 returns all of
    // them.
    PollResponse poll(HelperSession& s, std::uint64_t after = 0) {
        PollResponse r;
        s.poll(after, r);
        return r;
    }
    // Fires the stored sample callback with a single value, so each call adds exactly one sample.
    void sample(double value, double sensorTime = 1.0, bool valid = true) {
        const double v[] = {value};
        log->sample(v, valid, sensorTime);
    }

    FakeClock clock;
    std::shared_ptr<SourceLog> log = std::make_shared<SourceLog>();
};

TEST_F(HelperSessionTest, NewSessionIsConnectingUnlessTheSourceReportedDuringStart) {
    auto quiet = makeSession();
    // A count of 1 shows that create started the source, and did so once.
    EXPECT_EQ(log->starts, 1);
    auto r = poll(*quiet);
    EXPECT_EQ(r.status, HelperStreamStatus::connecting);
    EXPECT_EQ(r.detail, "");
    EXPECT_TRUE(r.samples.empty());

    auto eager = makeSession(Stream::macLidAngle, [](SourceLog& l) {
        l.status(HelperStreamStatus::unsupported, "This Mac has no lid angle sensor.");
    });
    r = poll(*eager);
    EXPECT_EQ(r.status, HelperStreamStatus::unsupported);
    EXPECT_EQ(r.detail, "This Mac has no lid angle sensor.");
    // Each created session gets its own id.
    EXPECT_NE(eager->id(), quiet->id());
}

TEST_F(HelperSessionTest, NumberingContinuesAcrossAGapThatEmptiesTheBuffer) {
    auto s = makeSession();
    // Sequences start at 1, so seven samples end at 7.
    for (int i = 0; i < 7; ++i) sample(i);
    EXPECT_EQ(poll(*s).samples.back().sequence, 7u);

    // An interruption empties the buffer, but the next sample continues the numbering instead of
    // restarting it.
    log->status(HelperStreamStatus::interrupted, "The lid angle sensor stopped responding.");
    auto r = poll(*s);
    EXPECT_EQ(r.status, HelperStreamStatus::interrupted);
    EXPECT_TRUE(r.samples.empty());

    // A lag (1005) larger than the one before the gap (999): only a reset clock takes it.
    sample(42, -5.0);
    r = poll(*s);
    EXPECT_EQ(r.status, HelperStreamStatus::streaming);
    EXPECT_EQ(r.detail, "");
    ASSERT_EQ(r.samples.size(), 1u);
    // Numbering goes on from 7, the last sequence before the gap.
    EXPECT_EQ(r.samples[0].sequence, 8u);
    EXPECT_EQ(r.samples[0].time, clock.now()) << "the clock was measured afresh after the gap";

    // A streaming report changes only the status and detail.
    log->status(HelperStreamStatus::streaming, "still here");
    r = poll(*s);
    EXPECT_EQ(r.detail, "still here");
    EXPECT_EQ(r.samples.size(), 1u);
}

TEST_F(HelperSessionTest, KeepsTheLatest1024AndReturnsOnlyNewerThanAfter) {
    auto s = makeSession();
    // 1025 samples against a limit of 1024 drop only the oldest, sequence 1, which leaves 2 to
    // 1025.
    for (int i = 0; i < 1025; ++i) sample(i);
    auto r = poll(*s);
    ASSERT_EQ(r.samples.size(), 1024u);
    EXPECT_EQ(r.samples.front().sequence, 2u);
    EXPECT_EQ(r.samples.back().sequence, 1025u);

    // After 1020, only 1021 to 1025 remain, which is five samples.
    EXPECT_EQ(poll(*s, 1020).samples.size(), 5u);
    EXPECT_EQ(poll(*s, 1020).samples.size(), 5u) << "a poll does not consume samples";

    // Even a poll that returns nothing records the clock's time as lastPoll and reports the
    // streaming status.
    clock.advance(3);
    r = poll(*s, std::numeric_limits<std::uint64_t>::max());
    EXPECT_TRUE(r.samples.empty());
    EXPECT_EQ(r.status, HelperStreamStatus::streaming);
    EXPECT_EQ(s->lastPoll(), clock.now());
}

// Trace: the lag at 100.5 is 100.5-10=90.5, giving time 100.5. Then 101.25-11=90.25 is smaller, so
// it is taken and gives 101.25. Then 102.75-12=90.75 is larger, so 90.25 stays and gives
// 12+90.25=102.25, below the uptime.
TEST_F(HelperSessionTest, MapsSensorTimesWithTheSmallestLag) {
    auto s = makeSession();
    const struct { double sensorTime, uptime, expectedTime; } steps[] = {
        {10.0, 100.5, 100.5}, {11.0, 101.25, 101.25}, {12.0, 102.75, 102.25}};
    for (const auto& step : steps) {
        clock.set(step.uptime);
        sample(1, step.sensorTime);
    }
    const auto r = poll(*s);
    ASSERT_EQ(r.samples.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(r.samples[i].time, steps[i].expectedTime) << i;
        EXPECT_LE(r.samples[i].time, steps[i].uptime);
    }
}

// NaN plus the initial offset 0 stays NaN. 45 at uptime 50 sets lag 5, giving 50. -inf plus 5
// stays -inf and does not change the lag. 46 gives the smaller lag 4, mapping to 50 again.
TEST_F(HelperSessionTest, NonFiniteSensorTimeLeavesTheOffsetAlone) {
    const double inf = std::numeric_limits<double>::infinity();
    auto s = makeSession();
    clock.set(50);
    sample(1, std::nan(""));  // no offset yet: mapped with 0
    sample(2, 45.0);          // first finite lag: 5
    sample(3, -inf);
    sample(4, 46.0);          // lag 4 < 5
    const auto r = poll(*s);
    ASSERT_EQ(r.samples.size(), 4u);
    EXPECT_TRUE(std::isnan(r.samples[0].time));
    EXPECT_EQ(r.samples[1].time, 50.0);
    EXPECT_EQ(r.samples[2].time, -inf);
    EXPECT_EQ(r.samples[3].time, 50.0);
}

// Per stream: duoHinge takes angle and mechanical angle from the first two values, iPhoneAttitude
// takes roll, pitch and yaw from the first three, and macLidAngle uses only the first value as the
// angle. Surplus values are ignored and missing ones stay empty.
TEST_F(HelperSessionTest, ValuesFillTheFieldsOfTheirStream) {
    using O = std::optional<double>;
    const struct {
        Stream stream;
        std::vector<double> values;
        O angle, mechanical, roll, pitch, yaw;
    } cases[] = {
        {Stream::duoHinge, {}, {}, {}, {}, {}, {}},
        {Stream::duoHinge, {1}, 1, {}, {}, {}, {}},
        {Stream::duoHinge, {1, 2, 3}, 1, 2, {}, {}, {}},
        {Stream::iPhoneAttitude, {1}, {}, {}, 1, {}, {}},
        {Stream::iPhoneAttitude, {1, 2}, {}, {}, 1, 2, {}},
        {Stream::iPhoneAttitude, {1, 2, 3, 4}, {}, {}, 1, 2, 3},
        {Stream::macLidAngle, {7, 8}, 7, {}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(OrbiselHelperWire::streamName(c.stream)) + " with " + std::to_string(c.values.size()));
        auto s = makeSession(c.stream);
        // An invalid sample is kept with valid false and still moves the status to streaming.
        log->sample(c.values, false, 1.0);
        const auto r = poll(*s);
        ASSERT_EQ(r.samples.size(), 1u);
        const Sample& got = r.samples[0];
        EXPECT_FALSE(got.valid);
        EXPECT_EQ(got.angle, c.angle);
        EXPECT_EQ(got.mechanicalAngle, c.mechanical);
        EXPECT_EQ(got.roll, c.roll);
        EXPECT_EQ(got.pitch, c.pitch);
        EXPECT_EQ(got.yaw, c.yaw);
        EXPECT_EQ(r.status, HelperStreamStatus::streaming);
    }
}

TEST_F(HelperSessionTest, CallbacksAfterTheSessionIsGoneDoNothing) {
    auto s = makeSession();
    const std::weak_ptr<HelperSession> weak = s;
    // Dropping the test's only shared_ptr must destroy the session, even though the source still
    // holds its callbacks.
    s.reset();
    EXPECT_TRUE(weak.expired()) << "the source's callbacks must not keep the session alive";
    // Callbacks fired after destruction must neither crash nor revive the session.
    sample(1);
    log->status(HelperStreamStatus::interrupted, "late");
    EXPECT_TRUE(weak.expired());
}

// One thread records 20000 samples with an interruption after every thousand while the main thread
// polls 2000 times. Sequences must rise strictly across all polls.
TEST_F(HelperSessionTest, SourceThreadsRecordWhileTheMainThreadPolls) {
    auto s = makeSession(Stream::iPhoneAttitude);
    std::thread source([&] {
        const double v[] = {1, 2, 3};
        for (int i = 0; i < 20000; ++i) {
            log->sample(v, true, i);
            if (i % 1000 == 999) log->status(HelperStreamStatus::interrupted, "gap");
        }
    });
    std::uint64_t last = 0;
    for (int i = 0; i < 2000; ++i) {
        const auto r = poll(*s, last);
        for (const Sample& got : r.samples) {
            ASSERT_GT(got.sequence, last);
            last = got.sequence;
        }
    }
    source.join();
    // One sequence per sample, so the last sequence seen cannot exceed 20000.
    EXPECT_LE(last, 20000u);
}

}  // namespace
