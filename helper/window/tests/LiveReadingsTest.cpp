/*
 * Tests LiveReadings, which keeps one Reading per stream across poll passes, together with the
 * helpers that turn a reading or a sample into a text id and format arguments. Each pass sends
 * three requests in stream declaration order, with the hinge's after taken from the previous
 * reading. A response updates session, status, after and the kept latest sample, and pass()
 * reports whether anything changed. The case tables trace these updates pass by pass.
 */
#include "LiveReadings.h"
#include "LiveTexts.h"
#include "TextKeys.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

using namespace orbisel;
using namespace orbisel::testing;
using OrbiselHelperWire::HelperStreamStatus;
using OrbiselHelperWire::Sample;
using OrbiselHelperWire::Stream;
using OrbiselHelperWire::Uuid;

namespace {

// Time and angle both come from the sequence, so sample(9) has time 19 and angle 109, and samples
// with different sequences always differ.
Sample sample(std::uint64_t sequence, bool valid = true) {
    return {.sequence = sequence, .time = 10.0 + static_cast<double>(sequence), .valid = valid, .angle = 100.0 + static_cast<double>(sequence)};
}

// Two fixed session identifiers, so steps can switch sessions the same way on every run.
const Uuid A = *Uuid::parse("00000000-0000-4000-8000-00000000000A");
const Uuid B = *Uuid::parse("00000000-0000-4000-8000-00000000000B");
constexpr auto connecting = HelperStreamStatus::connecting;
constexpr auto streaming = HelperStreamStatus::streaming;
constexpr auto interrupted = HelperStreamStatus::interrupted;

// One pass's response for the hinge stream and the reading expected after it.
struct Step {
    // Scripted for the hinge before the pass. afterSent is checked against the request the pass
    // sends, and the later fields are checked against the reading afterwards.
    OrbiselHelperWire::PollResponse response;
    std::uint64_t afterSent;             // the request's `after`
    std::uint64_t after;                 // the reading's, after the pass
    std::optional<std::uint64_t> latest;  // sequence of the kept sample
    // Whether live() returns a sample for the hinge after the pass.
    bool live;
    bool changed;                        // whether the pass reports a change
};

// after follows the highest sequence seen in the current session; a change of session starts over
// from the new session's samples, even when the session is switched back. latest is kept only
// while streaming, and live() also needs that sample to be valid. For example, samples 7, 8 and 9
// leave after 9, and the next request sends after 9.
TEST(LiveReadings, PassesOverResponseSequences) {
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"samples 7, 8, 9 leave after 9 and the last sample, sent with the next request",
         {{response(streaming, A, {sample(7), sample(8), sample(9)}), 0, 9, 9, true, true},
          {response(streaming, A), 9, 9, 9, true, false},
          {response(streaming, A, {sample(10)}), 9, 10, 10, true, true}}},
        {"a new session resets after and latest before its samples are taken",
         {{response(streaming, A, {sample(40)}), 0, 40, 40, true, true},
          {response(streaming, B, {sample(1)}), 40, 1, 1, true, true},
          {response(streaming, A), 1, 0, std::nullopt, false, true}}},
        {"samples while interrupted advance after but keep nothing to show",
         {{response(interrupted, A, {sample(3), sample(4)}), 0, 4, std::nullopt, false, true},
          {response(interrupted, A), 4, 4, std::nullopt, false, false}}},
        {"an invalid sample is kept but not live",
         {{response(streaming, A, {sample(5, false)}), 0, 5, 5, false, true},
          {response(streaming, A, {sample(6)}), 5, 6, 6, true, true}}},
        {"leaving streaming drops the sample",
         {{response(streaming, A, {sample(2)}), 0, 2, 2, true, true},
          {response(connecting, A), 2, 2, std::nullopt, false, true}}},
        {"the first response of a stream is an entry even when it says nothing new",
         {{response(connecting, A), 0, 0, std::nullopt, false, true},
          {response(connecting, A), 0, 0, std::nullopt, false, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server;
        // The attitude and lid streams answer connecting on session B every time, so after the
        // first pass they never add a change.
        for (Stream s : {Stream::iPhoneAttitude, Stream::macLidAngle}) server.script(s, {response(connecting, B)});
        LiveReadings readings;
        const PollFunction poll = server.function();
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const Step& step = c.steps[i];
            server.script(Stream::duoHinge, {step.response});
            // Cleared on each step, so requests holds only this pass's three.
            server.requests.clear();
            // The other streams say the same every time, so only the hinge can change things
            // after the first pass.
            EXPECT_EQ(readings.pass(poll), step.changed || i == 0);
            ASSERT_EQ(server.requests.size(), 3u);
            EXPECT_EQ(server.requests[0].stream, Stream::duoHinge) << "declaration order";
            EXPECT_EQ(server.requests[1].stream, Stream::iPhoneAttitude);
            EXPECT_EQ(server.requests[2].stream, Stream::macLidAngle);
            EXPECT_EQ(server.requests[0].after, step.afterSent);
            // The hinge request carries an empty capture identifier and an empty device name.
            EXPECT_EQ(server.requests[0].captureIdentifier, "");
            EXPECT_EQ(server.requests[0].deviceName, "");
            const auto& r = readings.reading(Stream::duoHinge);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->session, step.response.session);
            EXPECT_EQ(r->status, step.response.status);
            EXPECT_EQ(r->after, step.after);
            // Compares only the kept sample's sequence, or none.
            EXPECT_EQ(r->latest ? std::optional(r->latest->sequence) : std::nullopt, step.latest);
            EXPECT_EQ(readings.live(Stream::duoHinge) != nullptr, step.live);
        }
    }
}

// No reading, connecting, and streaming without a valid sample all map to connecting. Interrupted
// maps to a text that depends on the stream. Missing device support gives the setup row's fix
// text, and the lid reports unsupported for both interrupted and unsupported.
TEST(LiveReadings, StatusTextIds) {
    const auto missing = HelperStreamStatus::deviceSupportMissing;
    const auto unsupported = HelperStreamStatus::unsupported;
    const auto notFound = HelperStreamStatus::deviceNotFound;
    const struct {
        std::optional<HelperStreamStatus> status;  // none: never polled
        Stream stream;
        const char* id;
    } cases[] = {
        {std::nullopt, Stream::duoHinge, text::liveConnecting},
        {connecting, Stream::macLidAngle, text::liveConnecting},
        {streaming, Stream::iPhoneAttitude, text::liveConnecting},  // streaming without a valid sample
        {interrupted, Stream::duoHinge, text::liveDuoFix},
        {interrupted, Stream::macLidAngle, text::liveLidUnsupported},
        {notFound, Stream::iPhoneAttitude, text::liveAttitudeFix},
        {unsupported, Stream::macLidAngle, text::liveLidUnsupported},
        {unsupported, Stream::duoHinge, text::liveUnsupported},
        {unsupported, Stream::iPhoneAttitude, text::liveUnsupported},
        {missing, Stream::duoHinge, text::checkXcodeFix},
        {missing, Stream::iPhoneAttitude, text::checkXcodeFix},
    };
    for (const auto& c : cases) {
        const std::optional<Reading> reading = c.status ? std::optional(Reading{.status = *c.status}) : std::nullopt;
        // The not-found text comes from the stream's own entry in the live-row table, so
        // deviceNotFound on the attitude stream gives the attitude fix text.
        EXPECT_STREQ(statusTextId(reading, c.stream, liveRow(c.stream).notFound), c.id)
            << OrbiselHelperWire::streamName(c.stream) << " " << (c.status ? statusName(*c.status) : "none");
    }
}

// The hinge takes the mechanical angle and then the angle, using the angle when no mechanical
// angle is set. Attitude takes roll, pitch and yaw, and the lid takes only its angle, so a roll on
// the lid is ignored. Any other missing field reads as zero.
TEST(LiveReadings, ValueArgumentsTakeMissingFieldsAsZero) {
    const struct {
        Stream stream;
        Sample sample;
        std::vector<double> arguments;
    } cases[] = {
        {Stream::duoHinge, {.angle = 120.0}, {120, 120}},
        {Stream::duoHinge, {.angle = 120.0, .mechanicalAngle = 118.5}, {118.5, 120}},
        {Stream::duoHinge, {.mechanicalAngle = 118.5}, {118.5, 0}},
        {Stream::duoHinge, {}, {0, 0}},
        {Stream::iPhoneAttitude, {.roll = 1.5, .yaw = -3.0}, {1.5, 0, -3.0}},
        {Stream::macLidAngle, {.angle = 97.25}, {97.25}},
        {Stream::macLidAngle, {.roll = 4.0}, {0}},
    };
    for (const auto& c : cases) {
        // Room for three values, the most any stream needs (attitude).
        std::array<double, 3> storage{};
        const auto arguments = valueArguments(c.stream, c.sample, storage);
        EXPECT_EQ(std::vector<double>(arguments.begin(), arguments.end()), c.arguments)
            << OrbiselHelperWire::streamName(c.stream);
    }
}

}  // namespace
