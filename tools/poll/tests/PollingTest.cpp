/*
 * Tests the poll tool's Follower, pollOnce and runFollow by feeding them scripted helper exchanges
 * instead of a live connection. ScriptedHelper hands out a SendRequest callback that parses each
 * outgoing poll request, records its `after` value and returns the next scripted Exchange, giving
 * noHelper once the script runs dry. FollowerTest builds a fresh Follower for each play() call and
 * polls once per exchange. The tests then check the text written to out and err, the sequence of
 * requested `after` values and the final after. The reply, raw, noHelper and broken builders cover
 * the three Outcome kinds, with reply serialising a PollResponse through the wire JSON encoder.
 */
#include "Polling.h"

#include "orbisel/wire/Json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <sstream>

using namespace orbisel::poll;
using OrbiselHelperWire::HelperStreamStatus;
using OrbiselHelperWire::PollResponse;
using OrbiselHelperWire::Sample;
using OrbiselHelperWire::Uuid;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Outcome = Exchange::Outcome;

namespace {

const Uuid kSessionA = *Uuid::parse("AAAAAAAA-0000-4000-8000-000000000001");
const Uuid kSessionB = *Uuid::parse("BBBBBBBB-0000-4000-8000-000000000002");

// A valid sample whose time is its sequence in seconds and whose angle is 100 plus it, so sequence
// 3 has time 3 and angle 103; line() must print exactly these values.
Sample lidSample(std::uint64_t sequence) {
    Sample s;
    s.sequence = sequence;
    s.time = static_cast<double>(sequence);
    s.valid = true;
    s.angle = 100.0 + static_cast<double>(sequence);
    return s;
}

// Expected printed form of lidSample(sequence): for 3 it is "sequence=3 time=3.000s valid=true
// angle=103.00°", because std::to_string of an integer adds no decimals.
std::string line(std::uint64_t sequence) {
    return "sequence=" + std::to_string(sequence) + " time=" + std::to_string(sequence) + ".000s valid=true angle=" +
           std::to_string(100 + sequence) + ".00°";
}

// The dereference of toJson assumes encoding succeeds; each listed sequence becomes one lidSample
// in the order given.
Exchange reply(const Uuid& session, std::vector<std::uint64_t> sequences,
               HelperStreamStatus status = HelperStreamStatus::streaming, std::string detail = {}) {
    PollResponse response;
    response.helperVersion = "0.1.0";
    response.status = status;
    response.detail = std::move(detail);
    response.session = session;
    for (auto s : sequences) response.samples.push_back(lidSample(s));
    return {Outcome::replied, *OrbiselHelperWire::toJson(response), {}};
}

// Passes bytes through unchanged, so tests can send empty, truncated or non-object bodies.
Exchange raw(std::string bytes) { return {Outcome::replied, std::move(bytes), {}}; }
// Carries no reply bytes, only the error text that the Follower and pollOnce are expected to
// quote; broken() below does the same for a dropped connection.
Exchange noHelper() { return {Outcome::noHelper, {}, "No helper is running (nothing serves /run/x)"}; }
Exchange broken() { return {Outcome::connectionFailed, {}, "The helper closed the connection"}; }

// A trailing newline yields no empty last element, so each printed line maps to exactly one
// element.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) result.push_back(l);
    return result;
}

// Plays a script of exchanges and keeps the `after` of each request it was given.
struct ScriptedHelper {
    // Consumed from the front, one exchange per request.
    std::deque<Exchange> script;
    // One entry per request sent, in order, so tests can check how `after` moved between polls.
    std::vector<std::uint64_t> afters;

    SendRequest sender() {
        return [this](std::string_view payload) {
            const auto request = OrbiselHelperWire::readPollRequest(payload);
            EXPECT_TRUE(request) << request.error;
            // Records 0 for an unreadable request, so afters still has one entry per send.
            afters.push_back(request ? request.value->after : 0);
            // Once the script is empty, every further send gets noHelper rather than reading past
            // the deque.
            Exchange next = script.empty() ? noHelper() : std::move(script.front());
            if (!script.empty()) script.pop_front();
            return next;
        };
    }
};

class FollowerTest : public ::testing::Test {
protected:
    // Polls once per scripted exchange.
    void play(std::vector<Exchange> exchanges, bool json = false) {
        // Copied rather than moved, because the loop below needs exchanges.size() to decide how
        // many polls to make.
        helper.script.assign(exchanges.begin(), exchanges.end());
        Follower follower(OrbiselHelperWire::PollRequest{}, helper.sender(), out, err, json);
        for (std::size_t i = 0; i < exchanges.size(); ++i) follower.pollOnce();
        // Read before the Follower goes out of scope at the end of play().
        after = follower.after();
    }

    ScriptedHelper helper;
    std::ostringstream out;
    std::ostringstream err;
    std::uint64_t after = 0;
};

// The first line printed when a session is first seen.
const std::string kSessionALine = "session: AAAAAAAA-0000-4000-8000-000000000001 (helper version 0.1.0)";

TEST_F(FollowerTest, CarriesAfterForwardAndNeverRepeatsASample) {
    // The second reply overlaps the first, as a reply lost in transit and re-asked would.
    play({reply(kSessionA, {1, 2}), reply(kSessionA, {2, 3}), reply(kSessionA, {}), reply(kSessionA, {3, 4})});
    // Trace: after=0 gets 1 and 2, so after becomes 2; the overlapping {2,3} prints only 3, making
    // after 3; the empty reply keeps 3; {3,4} prints only 4.
    EXPECT_THAT(helper.afters, ElementsAre(0u, 2u, 3u, 3u));
    EXPECT_EQ(after, 4u);
    EXPECT_THAT(lines(out.str()),
                ElementsAre(kSessionALine, "status: streaming (1)", line(1), line(2), line(3), line(4)));
    EXPECT_EQ(err.str(), "");
}

TEST_F(FollowerTest, NewSessionResetsAfterAndRereadsItFromTheStart) {
    // B answered after=2 with only its third sample; the first two come with after=0.
    play({reply(kSessionA, {1, 2}), reply(kSessionB, {3}), reply(kSessionB, {1, 2, 3}), reply(kSessionB, {4})});
    // A's samples bring after to 2. B's reply to after=2 is a new session, so the next request
    // goes out with 0. B's full {1,2,3} then moves after to 3.
    EXPECT_THAT(helper.afters, ElementsAre(0u, 2u, 0u, 3u));
    EXPECT_THAT(lines(out.str()),
                ElementsAre(kSessionALine, "status: streaming (1)", line(1), line(2),
                            "new session: BBBBBBBB-0000-4000-8000-000000000002 (helper version 0.1.0); sequence "
                            "numbers restart, after reset to 0",
                            line(1), line(2), line(3), line(4)));
}

TEST_F(FollowerTest, FreshSessionsWhileHoldingNothingAreNotAnnounced) {
    const auto missing = HelperStreamStatus::deviceSupportMissing;
    play({reply(kSessionA, {}, missing, "no bridge"), reply(kSessionB, {}, missing, "no bridge"),
          reply(kSessionA, {}, missing, "no bridge")});
    EXPECT_THAT(lines(out.str()), ElementsAre(kSessionALine, "status: deviceSupportMissing (4): no bridge"));
    // No samples ever arrive, so after stays 0 and the session changes print nothing beyond the
    // first session line.
    EXPECT_THAT(helper.afters, ElementsAre(0u, 0u, 0u));
}

TEST_F(FollowerTest, PrintsEachStatusOrDetailChangeOnce) {
    using S = HelperStreamStatus;
    play({reply(kSessionA, {}, S::connecting), reply(kSessionA, {}, S::connecting), reply(kSessionA, {1}),
          reply(kSessionA, {}, S::interrupted, "unplugged"), reply(kSessionA, {}, S::interrupted, "unplugged"),
          reply(kSessionA, {}, S::interrupted, "gone for good"), reply(kSessionA, {2})});
    // Identical status and detail pairs print once. A sample reply carrying streaming prints the
    // status change before the sample line.
    EXPECT_THAT(lines(out.str()),
                ElementsAre(kSessionALine, "status: connecting (0)", "status: streaming (1)", line(1),
                            "status: interrupted (2): unplugged", "status: interrupted (2): gone for good",
                            "status: streaming (1)", line(2)));
}

TEST_F(FollowerTest, SaysOnceThatTheHelperIsLostAndOnceThatItIsBack) {
    play({reply(kSessionA, {1}), broken(), noHelper(), noHelper(), noHelper(), reply(kSessionA, {2}), broken()});
    EXPECT_THAT(lines(err.str()),
                ElementsAre("orbisel-poll: lost the helper (The helper closed the connection); trying to reconnect",
                            "orbisel-poll: the helper is back",
                            "orbisel-poll: lost the helper (The helper closed the connection); trying to reconnect"));
    // Same session after the outage: nothing is printed twice, nothing is skipped.
    EXPECT_THAT(lines(out.str()), ElementsAre(kSessionALine, "status: streaming (1)", line(1), line(2)));
    // After stays at 1 through the outage because no samples arrive, and the first reply after it,
    // to after=1, brings sample 2.
    EXPECT_THAT(helper.afters, ElementsAre(0u, 1u, 1u, 1u, 1u, 1u, 2u));
}

TEST_F(FollowerTest, WaitsQuietlyForAHelperThatIsNotRunningYet) {
    play({noHelper(), noHelper(), noHelper(), reply(kSessionA, {1})});
    const auto said = lines(err.str());
    // Three noHelper polls produce a single message with the start hint, then one connected
    // message when the helper answers.
    ASSERT_EQ(said.size(), 2u) << err.str();
    EXPECT_THAT(said[0], HasSubstr("No helper is running"));
    EXPECT_THAT(said[0], HasSubstr("OrbiselHelper --serve"));
    EXPECT_EQ(said[1], "orbisel-poll: connected to the helper");
    EXPECT_THAT(lines(out.str()), ElementsAre(kSessionALine, "status: streaming (1)", line(1)));
}

TEST_F(FollowerTest, ReportsUnusableRepliesOnceEachAndKeepsGoing) {
    play({raw(""), raw(""), raw("{oops"), raw("{oops"), reply(kSessionA, {1}), raw(""), reply(kSessionA, {2})});
    // A good reply in between clears the remembered problem, so the empty reply after sample 1 is
    // reported again.
    EXPECT_THAT(lines(err.str()),
                ElementsAre(HasSubstr("the helper sent no data: it could not read the request"),
                            "orbisel-poll: cannot read the helper's response: not valid JSON",
                            HasSubstr("the helper sent no data")));
    EXPECT_THAT(lines(out.str()), ElementsAre(kSessionALine, "status: streaming (1)", line(1), line(2)));
    // After stays 0 until the first good reply, since unusable replies bring no samples.
    EXPECT_THAT(helper.afters, ElementsAre(0u, 0u, 0u, 0u, 0u, 1u, 1u));
}

TEST_F(FollowerTest, JsonPrintsOnlyResponsesThatBringSomethingNew) {
    const std::vector<Exchange> script = {reply(kSessionA, {1}), reply(kSessionA, {}), reply(kSessionA, {1, 2}),
                                          reply(kSessionA, {}, HelperStreamStatus::interrupted), reply(kSessionB, {5}),
                                          reply(kSessionB, {1})};
    play(script, /*json=*/true);
    // The fifth answered a stale `after` in a new session: the sixth, asked with 0, replaces it.
    EXPECT_THAT(lines(out.str()),
                ElementsAreArray({script[0].reply, script[2].reply, script[3].reply, script[5].reply}));
    // The requests went out as 0, then 1 after sample 1, 1 after the empty reply, 2 after {1,2}, 2
    // with the interrupted reply, and 0 once session B appeared.
    EXPECT_THAT(helper.afters, ElementsAre(0u, 1u, 1u, 2u, 2u, 0u));
}

// One pollOnce run: the scripted exchange, the output mode, the expected exit status, substrings
// required in out, and the substring expected in err after the "orbisel-poll: " prefix, where
// empty means err must stay empty.
struct SingleCase {
    Exchange exchange;
    bool json;
    int status;
    std::vector<std::string> outNeedles;
    std::string errNeedle;
};

TEST(PollOnce, PrintsTheResponseOrSaysWhatWentWrong) {
    const Exchange good = reply(kSessionA, {7});
    // In the last case, the newline inside "{bad\n" is expected to come out as a space, followed
    // by the line's own newline.
    const std::vector<SingleCase> cases = {
        {good, false, kExitOk,
         {"status: streaming (1)\n", "session: AAAAAAAA-", "helper version: 0.1.0\n", line(7)}, ""},
        {good, true, kExitOk, {good.reply + "\n"}, ""},
        {noHelper(), false, kExitNoHelper, {},
         "No helper is running (nothing serves /run/x). Start it with `OrbiselHelper --serve`."},
        {broken(), false, kExitNoHelper, {}, "no response from the helper: The helper closed the connection"},
        {raw(""), false, kExitBadReply, {},
         "the helper sent no data: it could not read the request or could not write its response"},
        {raw("[1]"), false, kExitBadReply, {}, "cannot read the helper's response: not a JSON object"},
        {raw("{\"protocolVersion\":1}"), false, kExitBadReply, {}, "cannot read the helper's response: key \""},
        // Raw output shows what the helper sent even when it cannot be read.
        {raw("{bad\n"), true, kExitBadReply, {"{bad \n"}, "cannot read the helper's response"},
    };
    for (const auto& c : cases) {
        // Labels failures with the reply bytes and error text, since every case runs in one loop.
        SCOPED_TRACE(c.exchange.reply + " / " + c.exchange.error);
        PollOptions options;
        options.json = c.json;
        options.deviceName = "dev";
        std::string sent;
        std::ostringstream out, err;
        const int status = pollOnce(
            options,
            [&](std::string_view payload) {
                sent = payload;
                return c.exchange;
            },
            out, err);
        EXPECT_EQ(status, c.status);
        // Whatever the outcome, the request sent must parse and carry the device name from the
        // options.
        const auto request = OrbiselHelperWire::readPollRequest(sent);
        ASSERT_TRUE(request) << request.error;
        EXPECT_EQ(request.value->deviceName, "dev");
        // With no needles, out must be empty, as in every text-mode failure case here.
        if (c.outNeedles.empty()) {
            EXPECT_EQ(out.str(), "");
        }
        for (const auto& needle : c.outNeedles) EXPECT_THAT(out.str(), HasSubstr(needle));
        if (c.errNeedle.empty()) {
            EXPECT_EQ(err.str(), "");
        } else {
            EXPECT_THAT(err.str(), HasSubstr("orbisel-poll: " + c.errNeedle));
        }
    }
}

TEST(RunFollow, PollsUntilStoppedThenExitsCleanly) {
    ScriptedHelper helper;
    for (std::uint64_t s = 1; s <= 3; ++s) helper.script.push_back(reply(kSessionA, {s}));
    std::ostringstream out, err;
    Follower follower(OrbiselHelperWire::PollRequest{}, helper.sender(), out, err);
    std::vector<std::chrono::milliseconds> waits;
    // The wait callback records each wait and returns true on its third call, ending the loop, so
    // exactly three polls are expected.
    const int status = runFollow(
        follower,
        [&](std::chrono::milliseconds wait) {
            waits.push_back(wait);
            return waits.size() == 3;
        },
        out, err);
    EXPECT_EQ(status, kExitOk);
    EXPECT_EQ(helper.afters.size(), 3u);
    // No wait between polls exceeds kFollowInterval.
    for (auto wait : waits) EXPECT_LE(wait, kFollowInterval);
    EXPECT_THAT(out.str(), HasSubstr(line(3)));
}

TEST(RunFollow, StopsWhenTheOutputCannotBeWritten) {
    ScriptedHelper helper;
    helper.script.push_back(reply(kSessionA, {1}));
    std::ostringstream out, err;
    // Setting badbit makes every write to out fail, so printing the first sample must end
    // runFollow with kExitOutputFailed even though the wait callback never asks to stop.
    out.setstate(std::ios::badbit);
    Follower follower(OrbiselHelperWire::PollRequest{}, helper.sender(), out, err);
    EXPECT_EQ(runFollow(follower, [](std::chrono::milliseconds) { return false; }, out, err), kExitOutputFailed);
    EXPECT_THAT(err.str(), HasSubstr("cannot write the output"));
}

}  // namespace
