/*
 * Checks the text the tool prints: a sample line with only the angle fields it carries, a status
 * with its number and escaped detail, a whole response with an empty detail left out, and a raw
 * response with its line breaks turned into spaces.
 */
#include "Format.h"

#include <gtest/gtest.h>

#include <limits>

using namespace orbisel::poll;
using OrbiselHelperWire::HelperStreamStatus;
using OrbiselHelperWire::PollResponse;
using OrbiselHelperWire::Sample;

namespace {

// Builds a sample with no angle fields set; each test case adds just the angles it needs.
Sample sample(std::uint64_t sequence, double time, bool valid) {
    Sample s;
    s.sequence = sequence;
    s.time = time;
    s.valid = valid;
    return s;
}

TEST(FormatSample, ShowsEachStreamsFieldsByNameInDegrees) {
    Sample lid = sample(12, 1234.5678, true);
    lid.angle = 112.5;
    Sample hinge = sample(3, 0.25, true);
    hinge.angle = 179.994;
    hinge.mechanicalAngle = 180.0062;
    Sample attitude = sample(7, 99.0, false);
    attitude.roll = -1.25;
    attitude.pitch = 0.0;
    attitude.yaw = -0.001;  // rounds to a negative zero: the sign still says which side
    Sample bare = sample(1, 0, false);
    // The largest sequence shows that the full unsigned 64-bit value is printed, and 1e7 seconds
    // shows that large times are not switched to exponent notation.
    Sample last = sample(std::numeric_limits<std::uint64_t>::max(), 1e7, true);
    last.pitch = 45;

    const std::vector<std::pair<Sample, std::string>> cases = {
        {lid, "sequence=12 time=1234.568s valid=true angle=112.50°"},
        {hinge, "sequence=3 time=0.250s valid=true angle=179.99° mechanicalAngle=180.01°"},
        {attitude, "sequence=7 time=99.000s valid=false roll=-1.25° pitch=0.00° yaw=-0.00°"},
        {bare, "sequence=1 time=0.000s valid=false"},
        {last, "sequence=18446744073709551615 time=10000000.000s valid=true pitch=45.00°"},
    };
    // Each angle is printed with two decimals and time with three, so 1234.5678 becomes 1234.568.
    for (const auto& [s, line] : cases) EXPECT_EQ(formatSample(s), line);
}

TEST(FormatStatus, NamesNumbersAndDetail) {
    EXPECT_EQ(formatStatus(HelperStreamStatus::connecting, ""), "connecting (0)");
    EXPECT_EQ(formatStatus(HelperStreamStatus::deviceSupportMissing, ""), "deviceSupportMissing (4)");
    // The trailing newline in the detail is escaped to the two characters "\n", so it cannot break
    // the status line.
    EXPECT_EQ(formatStatus(HelperStreamStatus::deviceNotFound, "No phone named \"X\"\n"),
              "deviceNotFound (5): No phone named \"X\"\\n");
}

TEST(FormatResponse, ListsEverythingAndLeavesOutAnEmptyDetail) {
    PollResponse response;
    response.helperVersion = "0.1.0";
    response.status = HelperStreamStatus::interrupted;
    response.detail = "lid sensor\tunplugged\x01";
    // The session is given in lower case and is expected back in upper case.
    response.session = *OrbiselHelperWire::Uuid::parse("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f0");
    Sample s = sample(4, 10, true);
    s.angle = 90;
    response.samples = {s, sample(5, 10.5, false)};
    EXPECT_EQ(formatResponse(response),
              "status: interrupted (2)\n"
              "detail: lid sensor\\tunplugged\\x01\n"
              "session: 0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0\n"
              "helper version: 0.1.0\n"
              "samples: 2\n"
              "sequence=4 time=10.000s valid=true angle=90.00°\n"
              "sequence=5 time=10.500s valid=false\n");

    // With the detail empty and no samples, the response has no detail line at all but still says
    // "samples: 0".
    response.detail.clear();
    response.samples.clear();
    const std::string text = formatResponse(response);
    EXPECT_EQ(text.find("detail"), std::string::npos) << text;
    EXPECT_NE(text.find("samples: 0\n"), std::string::npos) << text;
}

TEST(AsOneLine, TurnsLineBreaksIntoSpaces) {
    // Each of '\r' and '\n' becomes a space, so "\r\n" turns into two spaces and the text keeps
    // its length: "{\n  " gives "{" followed by three spaces.
    EXPECT_EQ(asOneLine("{\n  \"a\": 1\r\n}"), "{   \"a\": 1  }");
    EXPECT_EQ(asOneLine("{\"a\":\"x\"}"), "{\"a\":\"x\"}");
}

}  // namespace
