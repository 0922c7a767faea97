// Runs the real orbisel-poll against a port served from this test process.

#include "EventLoop.h"
#include "orbisel/testing/ChildProcess.h"
#include "orbisel/testing/ScopedRuntimeDir.h"
#include "PortServer.h"
#include "orbisel/port/PortContract.h"
#include "orbisel/wire/Json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

extern char** environ;

using namespace orbisel;
using orbisel::testing::eventuallyServing;
using orbisel::testing::runBesideEventLoop;
using orbisel::testing::ScopedRuntimeDir;
using OrbiselHelperWire::HelperStreamStatus;
using OrbiselHelperWire::PollResponse;
using OrbiselHelperWire::Uuid;
using ::testing::HasSubstr;

namespace {

// The tool as a child process. wait() gives its exit status; a tool still running after
// the limit is killed, so a hang fails the test instead of stalling it.
class Tool : public orbisel::testing::ChildProcess {
public:
    // The arguments are given without the program; withProgram puts the tool's path in front as
    // argv[0].
    explicit Tool(std::vector<std::string> arguments) : ChildProcess(withProgram(std::move(arguments))) {}

    int wait(std::chrono::seconds limit = std::chrono::seconds(15)) {
        // waitForExit gives no value when the limit passes before the child exits.
        if (auto status = waitForExit(limit)) return *status;
        ADD_FAILURE() << "orbisel-poll did not exit; killing it";
        // After SIGKILL, waiting without a limit collects the child; -1 stands for no status at
        // all.
        signal(SIGKILL);
        return waitForExit().value_or(-1);
    }

private:
    static std::vector<std::string> withProgram(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), ORBISEL_POLL_EXECUTABLE);
        return arguments;
    }
};

// A helper stand-in: one session whose samples grow by one with every poll, up to a
// number small enough that they never fill an output buffer on their own.
class CannedHelper {
public:
    // With the default maxSamples of 3, the first three polls each bring one more sample, and
    // later polls bring none.
    explicit CannedHelper(const Uuid& session, std::uint64_t maxSamples = 3)
        : session_(session), maxSamples_(maxSamples),
          server_([this](std::int32_t id, std::string_view payload, std::string& reply) {
              serve(id, payload, reply);
          }) {}

    // It serves at the location the server would use; the tests pair it with ScopedRuntimeDir, so
    // the tool run in the same test finds this port.
    bool start() { return server_.start(port::PortLocation::forServer()); }
    void stop() { server_.stop(); }
    // Read only while no client runs, or from the main thread, which serves.
    const OrbiselHelperWire::PollRequest& lastRequest() const { return last_; }

private:
    // A message with another id, or a request that cannot be read, leaves `reply` untouched, and
    // the server sends whatever `reply` holds.
    void serve(std::int32_t id, std::string_view payload, std::string& reply) {
        if (id != port::kPollMessageId) return;
        const auto request = OrbiselHelperWire::readPollRequest(payload);
        if (!request) return;
        last_ = *request.value;
        ++polls_;
        PollResponse response;
        response.helperVersion = "9.8.7";
        response.status = HelperStreamStatus::streaming;
        response.session = session_;
        // Samples run from after+1 to min(polls, maxSamples). Example: on the fourth poll after is
        // 3 and min(4, 3) is 3, so the response has no samples. On a new helper with a tool still
        // at after 3, the first poll also gives none.
        for (std::uint64_t s = last_.after + 1; s <= std::min(polls_, maxSamples_); ++s) {
            OrbiselHelperWire::Sample sample;
            sample.sequence = s;
            // Time 500 + sequence makes sample 1 print as "time=501.000s".
            sample.time = 500.0 + static_cast<double>(s);
            sample.valid = true;
            sample.angle = 90.0;
            response.samples.push_back(sample);
        }
        // The response holds only ASCII text, so toJson is expected to succeed and is dereferenced
        // without a check.
        reply = *OrbiselHelperWire::toJson(response);
    }

    Uuid session_;
    std::uint64_t maxSamples_;
    port::PortServer server_;
    OrbiselHelperWire::PollRequest last_;
    std::uint64_t polls_ = 0;
};

// Two distinct sessions, so that the follow test sees the helper restart as a new session.
const Uuid kFirst = *Uuid::parse("11111111-2222-4333-8444-555555555555");
const Uuid kSecond = *Uuid::parse("66666666-7777-4888-8999-AAAAAAAAAAAA");

// A single run polls once, so polls_ is 1 and only sample 1 comes back.
TEST(PollTool, OnePollPrintsTheResponse) {
    ScopedRuntimeDir runtime;
    CannedHelper helper(kFirst);
    ASSERT_TRUE(helper.start());
    int status = -1;
    std::string out, err;
    runBesideEventLoop([&] {
        Tool tool({"duoHinge", "--capture-id", "cap-9", "--device-name", "Fold"});
        status = tool.wait();
        out = tool.out();
        err = tool.err();
    });
    EXPECT_EQ(status, 0) << err;
    // A successful run writes nothing at all to stderr.
    EXPECT_EQ(err, "");
    EXPECT_EQ(out,
              "status: streaming (1)\n"
              "session: 11111111-2222-4333-8444-555555555555\n"
              "helper version: 9.8.7\n"
              "samples: 1\n"
              "sequence=1 time=501.000s valid=true angle=90.00°\n");
    // The request the helper received must carry the stream and both option values from the
    // command line.
    EXPECT_EQ(helper.lastRequest().stream, OrbiselHelperWire::Stream::duoHinge);
    EXPECT_EQ(helper.lastRequest().captureIdentifier, "cap-9");
    EXPECT_EQ(helper.lastRequest().deviceName, "Fold");
}

// The scoped runtime directory has no helper serving in it, so both the plain run and the --json
// run exit with 2 and print nothing on stdout.
TEST(PollTool, WithoutAHelperItFailsAndSaysHowToStartOne) {
    ScopedRuntimeDir runtime;
    for (const auto& arguments : std::vector<std::vector<std::string>>{{"macLidAngle"}, {"macLidAngle", "--json"}}) {
        Tool tool(arguments);
        EXPECT_EQ(tool.wait(), 2);
        EXPECT_EQ(tool.out(), "");
        EXPECT_THAT(tool.err(), HasSubstr("No helper is running"));
        EXPECT_THAT(tool.err(), HasSubstr("OrbiselHelper --serve"));
    }
}

// A misspelt stream exits with 64, and stderr lists the real streams and the synopsis.
TEST(PollTool, UsageErrorsAndHelp) {
    Tool wrong({"lidAngle"});
    EXPECT_EQ(wrong.wait(), 64);
    EXPECT_EQ(wrong.out(), "");
    for (const char* name : {"duoHinge", "iPhoneAttitude", "macLidAngle", "Usage: orbisel-poll STREAM"})
        EXPECT_THAT(wrong.err(), HasSubstr(name));

    Tool help({"--help"});
    EXPECT_EQ(help.wait(), 0);
    EXPECT_THAT(help.out(), HasSubstr("Exit status"));
    EXPECT_EQ(help.err(), "");
}

// The --follow run goes through a lost helper and a helper with a new session, then exits with 0
// on SIGTERM.
TEST(PollTool, FollowRidesOutAHelperRestartAndStopsCleanlyOnSigterm) {
    ScopedRuntimeDir runtime;
    auto helper = std::make_unique<CannedHelper>(kFirst);
    ASSERT_TRUE(helper->start());
    // Through a pipe, as a user's `| grep` would: lines must arrive while it runs.
    Tool tool({"macLidAngle", "--follow"});
    // Sample 3 arrives on the third poll, so the tool has printed each sample as it came rather
    // than when it exited.
    ASSERT_TRUE(eventuallyServing([&] { return tool.out().find("sequence=3 ") != std::string::npos; })) << tool.err();

    // With the first helper destroyed, the tool's next polls fail, and the test waits for the one
    // "lost the helper" line.
    helper.reset();
    ASSERT_TRUE(eventuallyServing([&] { return tool.err().find("lost the helper") != std::string::npos; })) << tool.err();
    // The new helper numbers from 1 again. The tool still asks with after 3 and gets no samples
    // but a new session, which resets after to 0. The next poll, the helper's second, then brings
    // samples 1 and 2.
    helper = std::make_unique<CannedHelper>(kSecond);
    ASSERT_TRUE(helper->start());
    ASSERT_TRUE(eventuallyServing([&] {
        const std::string out = tool.out();
        const auto renewed = out.find("new session: 66666666-");
        return renewed != std::string::npos && out.find("sequence=2 ", renewed) != std::string::npos;
    })) << tool.out();

    // SIGTERM only wakes the wait between polls, so the tool stops on its own and exits with 0.
    tool.signal(SIGTERM);
    EXPECT_EQ(tool.wait(), 0) << tool.err();
    const std::string err = tool.err();
    // The first and last "lost the helper" are at the same position, so it appeared exactly once.
    EXPECT_EQ(err.find("lost the helper"), err.rfind("lost the helper")) << "said more than once:\n" << err;
    EXPECT_THAT(err, HasSubstr("the helper is back"));
    // Every sample of the first session once, in order.
    const std::string out = tool.out();
    EXPECT_LT(out.find("sequence=1 "), out.find("sequence=2 "));
    // Searching backwards from "new session" finds the same "sequence=2" as the forward search, so
    // the first session's sample 2 was printed once.
    EXPECT_EQ(out.find("sequence=2 "), out.rfind("sequence=2 ", out.find("new session")));
}

}  // namespace
