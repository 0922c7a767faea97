/*
 * Unit tests for three pieces of the script machinery: parseLine, which turns one script line into
 * steps or a reason, ScriptPlayer, which consumes answer and control steps against a time point,
 * and replyFor, which turns an answer into report bytes. The player tests pass time points
 * explicitly and never read a real clock.
 */
#include "LidReport.h"
#include "Script.h"
#include "ScriptPlayer.h"

#include <gtest/gtest.h>

namespace orbisel::virtualsensor {
namespace {

using namespace std::chrono_literals;
using Kind = Answer::Kind;

// Any step that is not an angle answer fails the test, so a stray control or short step cannot
// slip through an angle comparison.
std::vector<std::uint16_t> anglesOf(const std::vector<Step>& steps) {
    std::vector<std::uint16_t> angles;
    for (const Step& s : steps) {
        EXPECT_EQ(s.kind, Step::Kind::answer);
        EXPECT_EQ(s.answer.kind, Kind::angle);
        angles.push_back(s.answer.angle);
    }
    return angles;
}

TEST(VirtualLidSensorScript, AngleLinesBecomeOneAnswerPerRequest) {
    struct Case {
        const char* line;
        std::vector<std::uint16_t> angles;
    };
    // A blank or comment-only line gives no steps. A count repeats an angle. A sweep includes both
    // ends and steps by 1 in either direction. A step value stops at the last value not past the
    // end: "sweep 0 9 5" gives 0 and 5. Angles above 360, up to 65535, are accepted.
    const Case cases[] = {
        {"", {}},
        {"   # only a comment", {}},
        {"angle 90", {90}},
        {"angle 65535", {65535}},
        {"angle 361 3  # invalid angle, three times", {361, 361, 361}},
        {"sweep 90 93", {90, 91, 92, 93}},
        {"\tsweep 3 0\r", {3, 2, 1, 0}},
        {"sweep 0 10 5", {0, 5, 10}},
        {"sweep 0 9 5", {0, 5}},
        {"sweep 65535 65534", {65535, 65534}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const ParsedLine parsed = parseLine(c.line);
        EXPECT_EQ(parsed.error, "");
        EXPECT_EQ(anglesOf(parsed.steps), c.angles);
    }
}

TEST(VirtualLidSensorScript, MistakesAreRefusedWithAReason) {
    // A rejected line must produce no steps at all, so a half-parsed line can never reach the
    // player. For example, "angle 1 0" has a zero count and "sweep 0 10 0" a zero step.
    for (const char* line : {"angle", "angle 65536", "angle -1", "angle 9x", "angle 1 0", "angle 1 2 3", "sweep 1",
                             "sweep 0 10 0", "sleep", "sleep 1.5", "short 1", "quit now", "dance"}) {
        SCOPED_TRACE(line);
        const ParsedLine parsed = parseLine(line);
        EXPECT_NE(parsed.error, "");
        EXPECT_TRUE(parsed.steps.empty());
    }
}

// Concatenates the steps of several lines, and fails the test on any parse error.
std::vector<Step> script(std::initializer_list<const char*> lines) {
    std::vector<Step> steps;
    for (const char* line : lines) {
        const ParsedLine parsed = parseLine(line);
        EXPECT_EQ(parsed.error, "") << line;
        steps.insert(steps.end(), parsed.steps.begin(), parsed.steps.end());
    }
    return steps;
}

TEST(VirtualLidSensorPlayer, RequestsUseUpAnswersAndRepeatTheLastWhileTheScriptWaits) {
    ScriptPlayer player;
    // An arbitrary point one hour after the clock's epoch, so offsets such as t0 + 110ms are
    // exact.
    const auto t0 = ScriptPlayer::Clock::time_point{} + 1h;
    // Before any answer step, a request fails rather than inventing an angle.
    EXPECT_EQ(player.answerRequest(t0).kind, Kind::error);

    player.append(script({"angle 90", "short", "sleep 100", "destroy", "create", "silent", "angle 91", "quit"}));
    EXPECT_EQ(player.nextControl(t0), std::nullopt);
    EXPECT_EQ(player.answerRequest(t0), (Answer{Kind::angle, 90, 0}));
    EXPECT_EQ(player.answerRequest(t0).kind, Kind::shortReport);

    // The sleep starts when the script reaches it; meanwhile the last answer repeats.
    EXPECT_EQ(player.nextControl(t0 + 10ms), std::nullopt);
    EXPECT_EQ(player.wakeTime(), t0 + 110ms);
    EXPECT_EQ(player.answerRequest(t0 + 50ms).kind, Kind::shortReport);
    EXPECT_EQ(player.nextControl(t0 + 109ms), std::nullopt);

    // At the wake time, control steps come out one per call and in order, until an answer step is
    // next.
    EXPECT_EQ(player.nextControl(t0 + 110ms), Step::Kind::destroy);
    EXPECT_EQ(player.nextControl(t0 + 110ms), Step::Kind::create);
    EXPECT_EQ(player.nextControl(t0 + 110ms), std::nullopt);
    // "silent" answers its request with none, meaning no reply at all. The following request takes
    // "angle 91".
    EXPECT_EQ(player.answerRequest(t0 + 200ms).kind, Kind::none);
    EXPECT_EQ(player.answerRequest(t0 + 200ms), (Answer{Kind::angle, 91, 0}));
    EXPECT_EQ(player.nextControl(t0 + 200ms), Step::Kind::quit);
    EXPECT_TRUE(player.finished());
    // After quit, the player reports finished but keeps repeating the last answer.
    EXPECT_EQ(player.answerRequest(t0 + 300ms), (Answer{Kind::angle, 91, 0}));
}

TEST(VirtualLidSensorReport, RepliesCarryTheReportIdThenTheAngleLittleEndian) {
    // 300 is 0x012C, so after report id 1 the bytes run low first, 0x2C then 0x01. Likewise, 361
    // is 0x0169.
    EXPECT_EQ(replyFor({Kind::angle, 300, 0}).data, (std::vector<std::uint8_t>{1, 0x2C, 0x01}));
    EXPECT_EQ(replyFor({Kind::angle, 361, 0}).data, (std::vector<std::uint8_t>{1, 0x69, 0x01}));
    // A short report is one byte less than the full 3 bytes.
    EXPECT_EQ(replyFor({Kind::shortReport, 300, 0}).data.size(), 2U);
    const Reply error = replyFor(parseLine("error").steps.at(0).answer);
    EXPECT_NE(error.error, 0);
    EXPECT_TRUE(error.data.empty());
}

}  // namespace
}  // namespace orbisel::virtualsensor
