/*
 * Runs the built helper executable as a child process in a private runtime directory and talks to
 * it over the port as any client would. The cases cover timing of the idle exit, session reaping,
 * and a clean exit with the socket removed on each quit signal. They also cover a second instance
 * ending at once, an XDG_RUNTIME_DIR open to others being passed over, the error when there is no
 * display, and the handover from a headless helper to one that can show a window.
 */
#include "orbisel/testing/ChildProcess.h"
#include "orbisel/testing/Eventually.h"
#include "orbisel/testing/HostileDirectory.h"
#include "orbisel/testing/ScopedRuntimeDir.h"
#include "orbisel/port/PortClient.h"
#include "orbisel/port/PortContract.h"
#include "orbisel/wire/Json.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <unistd.h>

using namespace orbisel;
using namespace orbisel::testing;
using namespace std::chrono_literals;
using OrbiselHelperWire::HelperStreamStatus;
using OrbiselHelperWire::PollResponse;

namespace {

// A session is dropped at the first reaper tick (one a second) after 5 s without a poll.
constexpr auto kSessionSurelyReaped = 6200ms;

class HelperBinaryTest : public ::testing::Test {
protected:
    // `environment` comes after the private runtime directory, so it can override it.
    std::unique_ptr<ChildProcess> launch(std::vector<std::string> arguments, std::vector<std::string> environment = {}) {
        // The binary path goes first, as argv[0].
        arguments.insert(arguments.begin(), ORBISEL_HELPER_BINARY);
        environment.insert(environment.begin(), runtime.environmentEntry());
        return std::make_unique<ChildProcess>(arguments, ChildProcess::Options{.environment = environment, .stopSignal = 0, .gracePeriod = {}});
    }

    // One poll on a fresh connection; nothing when no helper answers.
    std::optional<PollResponse> poll(const std::string& stream = "macLidAngle") {
        port::PortClient client;
        std::string reply;
        const std::string request =
            R"({"protocolVersion":1,"stream":")" + stream + R"(","captureIdentifier":"","deviceName":"","after":0})";
        // A failed connection and no reply within 2 s both count as no helper answering.
        if (!client.connectToHelper() || !client.request(port::kPollMessageId, request, reply, 2s)) return std::nullopt;
        auto response = OrbiselHelperWire::readPollResponse(reply);
        return response.value;
    }

    std::string socketPath() const { return runtimeDir + "/" + port::kPortName; }

    ScopedRuntimeDir runtime;  // this process's client finds the helper there too
    const std::string runtimeDir = runtime.path();
};

// The expected exit is the first reaper tick past 20 s of idleness, about 21 s after start. The 30
// s ceiling leaves room for process start-up and tick timing.
TEST_F(HelperBinaryTest, ServeWithoutPollsQuitsAbout21SecondsAfterStart) {
    const auto started = std::chrono::steady_clock::now();
    auto helper = launch({"--serve"});
    const auto status = helper->waitForExit(40s);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(status) << helper->output();
    EXPECT_EQ(*status, 0) << helper->output();
    EXPECT_GE(seconds, 20.0);
    EXPECT_LE(seconds, 30.0);
    EXPECT_FALSE(std::filesystem::exists(socketPath())) << "socket removed on the way out";
}

TEST_F(HelperBinaryTest, LidStreamSaysSoWhereThereIsNoSensor) {
    auto helper = launch({"--serve"});
    std::optional<PollResponse> response;
    // Polls are retried, because the first ones may come before the port exists or while the
    // source is still connecting.
    ASSERT_TRUE(eventually([&] {
        response = poll();
        return response && response->status != HelperStreamStatus::connecting;
    })) << helper->output();
    // A machine that does have the sensor answers with another status, and the test is then
    // skipped, not failed.
    if (response->status != HelperStreamStatus::unsupported)
        GTEST_SKIP() << "this machine has a lid angle sensor (status " << static_cast<int>(response->status) << ", \""
                     << response->detail << "\")";
    EXPECT_EQ(response->detail, "This Mac has no lid angle sensor.");
}

TEST_F(HelperBinaryTest, ASessionPolledOnceIsReapedAndTheNextPollStartsANewOne) {
    auto helper = launch({"--serve"});
    std::optional<PollResponse> first;
    ASSERT_TRUE(eventually([&] { return (first = poll()).has_value(); })) << helper->output();

    // Every poll counts as activity and restarts the session's idle time, so each look
    // waits out the idle limit and a reaper tick first, measured from the look before.
    auto lastPoll = std::chrono::steady_clock::now();
    std::optional<PollResponse> later;
    // Between tries the helper sleeps until 6.2 s after the previous poll: 5 s of session
    // idleness, up to 1 s until the next tick, and 0.2 s of margin. A changed session identifier
    // shows that the old session was reaped and a new one started.
    ASSERT_TRUE(eventually(
        [&] {
            later = poll();
            lastPoll = std::chrono::steady_clock::now();
            return later && later->session != first->session;
        },
        30s, [&] { std::this_thread::sleep_until(lastPoll + kSessionSurelyReaped); }))
        << helper->output();

    // SIGTERM becomes an ordinary quit of the event loop, so the exit status is 0 and the socket
    // is removed.
    helper->signal(SIGTERM);
    EXPECT_EQ(helper->waitForExit(10s), 0) << helper->output();
    EXPECT_FALSE(std::filesystem::exists(socketPath()));
}

TEST_F(HelperBinaryTest, QuitSignalsEndItCleanly) {
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(number));
        auto helper = launch({"--serve"});
        // Waiting until the helper answers ensures it is far enough along that the signal reaches
        // the quit handler.
        ASSERT_TRUE(eventually([&] { return poll().has_value(); })) << helper->output();
        helper->signal(number);
        EXPECT_EQ(helper->waitForExit(10s), 0) << helper->output();
        EXPECT_FALSE(std::filesystem::exists(socketPath())) << "socket removed on the way out";
    }
}

TEST_F(HelperBinaryTest, SecondInstanceEndsAtOnceWhileTheFirstKeepsServing) {
    auto first = launch({"--serve"});
    ASSERT_TRUE(eventually([&] { return poll().has_value(); })) << first->output();
    // The port is taken and --serve is given, so the second instance reports that another helper
    // is serving and exits without touching the first.
    auto second = launch({"--serve"});
    EXPECT_TRUE(second->waitForExit(10s)) << second->output();
    EXPECT_TRUE(poll().has_value());
    EXPECT_TRUE(first->running());
}

TEST_F(HelperBinaryTest, AnXdgRuntimeDirOthersCanWriteIsPassedOverAndTheUserToldWhy) {
    const std::string unsafe = runtimeDir + "/open-to-all";
    std::string why;
    ASSERT_TRUE(makeHostileDirectory(unsafe, Hostility::worldWritable, why)) << why;
    // Only XDG_RUNTIME_DIR differs here. The helper must notice that the directory is writable by
    // others, fall back to a per-user directory under /tmp named by the uid, and say so on stderr.
    auto helper = launch({"--serve"}, {"XDG_RUNTIME_DIR=" + unsafe});
    const std::string fallback = "/tmp/orbiselapp-" + std::to_string(::getuid());
    const std::string notice = "XDG_RUNTIME_DIR (" + unsafe + ") is writable by other users; using " + fallback + " instead.";
    EXPECT_TRUE(eventually([&] { return helper->err().find(notice) != std::string::npos; })) << helper->output();
    helper->signal(SIGTERM);
    helper->waitForExit(10s);
    // Neither the socket nor its lock file may have been made in the unsafe directory.
    EXPECT_FALSE(std::filesystem::exists(unsafe + "/" + port::kPortName)) << helper->output();
    EXPECT_FALSE(std::filesystem::exists(unsafe + "/" + port::kPortName + ".lock")) << helper->output();
}

TEST_F(HelperBinaryTest, WindowWithoutADisplayIsAClearError) {
    // With no arguments a window is wanted. The run must end with status 1 and a message that
    // names --serve.
    auto helper = launch({}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    const auto status = helper->waitForExit(10s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 1);
    EXPECT_NE(helper->output().find("--serve"), std::string::npos) << helper->output();
}

TEST_F(HelperBinaryTest, HeadlessHelperHandsOverToAnInstanceThatCanShowTheWindow) {
    auto headless = launch({"--serve"});
    ASSERT_TRUE(eventually([&] { return poll().has_value(); })) << headless->output();
    // The windowed helper finds the port taken and asks for the window. The headless one replies
    // with the handover, stops serving and ends, and the newcomer takes the port during its
    // five-second retry.
    auto windowed = launch({}, {"QT_QPA_PLATFORM=offscreen"});
    EXPECT_EQ(headless->waitForExit(10s), 0) << headless->output();
    // Answers now come from the windowed helper, since the headless one has already exited.
    ASSERT_TRUE(eventually([&] { return poll().has_value(); })) << windowed->output();
    EXPECT_TRUE(windowed->running()) << windowed->output();
    windowed->signal(SIGTERM);
    EXPECT_EQ(windowed->waitForExit(10s), 0) << windowed->output();
}

}  // namespace
