/*
 * Checks the writers. Optional fields are omitted, and keys appear in a fixed order. Records
 * survive a trip through the readers, and doubles come back bit-exact, including negative zero.
 * Non-finite numbers and bad UTF-8 make writeJson fail and restore its output string. Escaped
 * strings are checked with nlohmann's parser as a separate reader.
 */
#include "orbisel/wire/Json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cfloat>
#include <cmath>
#include <limits>

using namespace OrbiselHelperWire;

namespace {

const Uuid kSession = *Uuid::parse("0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0");

// Two samples cover each optional field both set and unset, plus the maximum uint64 sequence.
PollResponse fullResponse() {
    PollResponse r;
    r.helperVersion = "1.2";
    r.status = HelperStreamStatus::streaming;
    r.detail = "";
    r.session = kSession;
    Sample a{1, 100.5, true, 90.0, 91.5, std::nullopt, std::nullopt, std::nullopt};
    Sample b{std::numeric_limits<std::uint64_t>::max(), 101.25, false, std::nullopt, std::nullopt, -1.0, 2.0, 3.0};
    r.samples = {a, b};
    return r;
}

TEST(JsonWrite, SampleWithoutOptionalFieldsHasOnlyRequiredKeys) {
    EXPECT_EQ(toJson(Sample{1, 2.5, true, {}, {}, {}, {}, {}}),
              R"({"sequence":1,"time":2.5,"valid":true})");
}

// A default PollResponse writes status 0, an empty detail and an empty samples array.
TEST(JsonWrite, EmptyResponseHasEmptyArrayAndEmptyDetailAndUpperCaseSession) {
    PollResponse r;
    r.helperVersion = "0";
    r.session = kSession;
    EXPECT_EQ(toJson(r), R"({"protocolVersion":1,"helperVersion":"0","status":0,"detail":"",)"
                         R"("session":"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0","samples":[]})");
}

TEST(JsonWrite, RecordsRoundTrip) {
    const PollResponse response = fullResponse();
    const auto text = toJson(response);
    ASSERT_TRUE(text);
    const auto back = readPollResponse(*text);
    ASSERT_TRUE(back) << back.error;
    EXPECT_EQ(*back.value, response);

    PollRequest request{-3, Stream::iPhoneAttitude, "cap\x1f" "id", "Phone \"A\"",
                        std::numeric_limits<std::uint64_t>::max()};
    const auto requestBack = readPollRequest(*toJson(request));
    ASSERT_TRUE(requestBack) << requestBack.error;
    EXPECT_EQ(*requestBack.value, request);
}

TEST(JsonWrite, FloatsRoundTripExactly) {
    // Values include -0.0, which needs the "-0.0" special case, the smallest subnormal, DBL_MAX
    // and a value that is not exactly representable.
    for (double d : {0.1, 112.0, -0.5, -0.0, 0.0, 1e300, 5e-324, DBL_MAX, -DBL_MIN, 123456789.123456789}) {
        SCOPED_TRACE(d);
        const auto back = readSample(*toJson(Sample{7, d, true, d, {}, {}, {}, {}}));
        ASSERT_TRUE(back) << back.error;
        EXPECT_EQ(back.value->time, d);
        EXPECT_EQ(back.value->angle, d);
        // EXPECT_EQ treats -0.0 as equal to 0.0, so the sign bit is compared separately.
        EXPECT_EQ(std::signbit(back.value->time), std::signbit(d));
    }
}

TEST(JsonWrite, NonFiniteFloatFailsAndLeavesOutputUntouched) {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    // Each lambda spoils one double in the last sample, so the failure comes after most of the
    // response is written and finish() must roll all of it back.
    const std::vector<std::function<void(Sample&)>> spoil = {
        [&](Sample& s) { s.time = nan; },         [&](Sample& s) { s.time = -inf; },
        [&](Sample& s) { s.angle = inf; },        [&](Sample& s) { s.mechanicalAngle = nan; },
        [&](Sample& s) { s.roll = nan; },         [&](Sample& s) { s.pitch = inf; },
        [&](Sample& s) { s.yaw = -inf; },
    };
    for (std::size_t i = 0; i < spoil.size(); ++i) {
        SCOPED_TRACE(i);
        PollResponse r = fullResponse();
        spoil[i](r.samples.back());
        // Existing content checks that the writer truncates back to its start length rather than
        // clearing the string.
        std::string out = "kept";
        EXPECT_FALSE(writeJson(r, out));
        EXPECT_EQ(out, "kept");
    }
}

TEST(JsonWrite, StringsAreEscapedAndMustBeUtf8) {
    // The NUL is appended on its own because the literal constructor stops at it. The text also
    // holds valid two-, three- and four-byte sequences, which must pass through unchanged.
    const std::string tricky = std::string("quote\" back\\ nl\n tab\t bell\x07 nul") + '\0' +
                               " unit\x1f e\xCC\x81 \xE2\x82\xAC \xF0\x9F\x98\x80";
    PollRequest q{1, Stream::duoHinge, tricky, "", 0};
    const auto text = toJson(q);
    ASSERT_TRUE(text);
    EXPECT_EQ(nlohmann::json::parse(*text)["captureIdentifier"].get<std::string>(), tricky);

    // Bad inputs: a lone 0xFF, an overlong lead 0xC0, a surrogate after 0xED, a truncated
    // three-byte sequence, and an 0xF4 sequence past the upper limit.
    for (const char* bad : {"\xFF", "\xC0\xAF", "\xED\xA0\x80", "\xE2\x82", "\xF4\x90\x80\x80"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(bad)));
        q.deviceName = bad;
        std::string out;
        EXPECT_FALSE(writeJson(q, out));
        // The writer started at size 0, so a rollback leaves the string empty.
        EXPECT_TRUE(out.empty());
    }
}

}  // namespace
