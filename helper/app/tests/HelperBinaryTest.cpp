#include "orbisel/testing/ChildProcess.h"
#include "orbisel/testing/Eventually.h"
#include "orbisel/testing/ScopedRuntimeDir.h"
#include "orbisel/port/PortClient.h"
#include "orbisel/port/PortContract.h"
#include "orbisel/wire/Json.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>

using namespace orbisel;
using namespace orbisel::testing;
using namespace std::chrono_literals;
using OrbiselHelperWire::HelperStreamStatus;
using OrbiselHelperWire::PollResponse;

namespace {

class HelperBinaryTest : public ::testing::Test {
protected:
    std::unique_ptr<ChildProcess> launch(std::vector<std::string> arguments, std::vector<std::string> environment = {}) {
        arguments.insert(arguments.begin(), ORBISEL_HELPER_BINARY);
        environment.push_back(runtime.environmentEntry());
        return std::make_unique<ChildProcess>(arguments, ChildProcess::Options{.environment = environment, .stopSignal = 0, .gracePeriod = {}});
    }

    // One poll on a fresh connection; nothing when no helper answers.
    std::optional<PollResponse> poll(const std::string& stream = "macLidAngle") {
        port::PortClient client;
        std::string reply;
        const std::string request =
            R"({"protocolVersion":1,"stream":")" + stream + R"(","captureIdentifier":"","deviceName":"","after":0})";
        if (!client.connectToHelper() || !client.request(port::kPollMessageId, request, reply, 2s)) return std::nullopt;
        auto response = OrbiselHelperWire::readPollResponse(reply);
        return response.value;
    }

    ScopedRuntimeDir runtime;  // this process's client finds the helper there too
    const std::string runtimeDir = runtime.path();
};

TEST_F(HelperBinaryTest, ServeWithoutPollsQuitsAbout21SecondsAfterStart) {
    const auto started = std::chrono::steady_clock::now();
    auto helper = launch({"--serve"});
    const auto status = helper->waitForExit(40s);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(status) << helper->output();
    EXPECT_EQ(*status, 0) << helper->output();
    EXPECT_GE(seconds, 20.0);
    EXPECT_LE(seconds, 30.0);
    EXPECT_FALSE(std::filesystem::exists(runtimeDir + "/" + port::kPortName)) << "socket removed on the way out";
}

TEST_F(HelperBinaryTest, ServesTheLidAndReapsASessionPolledOnce) {
    auto helper = launch({"--serve"});
    std::optional<PollResponse> first;
    ASSERT_TRUE(eventually([&] { return (first = poll()).has_value(); })) << helper->output();
    // This machine has no lid sensor.
    std::optional<PollResponse> later;
    ASSERT_TRUE(eventually([&] {
        later = poll();
        return later && later->status == HelperStreamStatus::unsupported;
    })) << helper->output();
    EXPECT_EQ(later->detail, "This Mac has no lid angle sensor.");
    EXPECT_EQ(later->session, first->session);

    std::this_thread::sleep_for(6500ms);  // the real reaper, on the real clock
    const auto afterReap = poll();
    ASSERT_TRUE(afterReap) << helper->output();
    EXPECT_NE(afterReap->session, first->session);

    helper->signal(SIGTERM);
    EXPECT_EQ(helper->waitForExit(10s), 0) << helper->output();
    EXPECT_FALSE(std::filesystem::exists(runtimeDir + "/" + port::kPortName));
}

TEST_F(HelperBinaryTest, SecondInstanceEndsAtOnceWhileTheFirstKeepsServing) {
    auto first = launch({"--serve"});
    ASSERT_TRUE(eventually([&] { return poll().has_value(); })) << first->output();
    auto second = launch({"--serve"});
    EXPECT_TRUE(second->waitForExit(10s)) << second->output();
    EXPECT_TRUE(poll().has_value());
    EXPECT_TRUE(first->running());
}

TEST_F(HelperBinaryTest, WindowWithoutADisplayIsAClearError) {
    auto helper = launch({}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    const auto status = helper->waitForExit(10s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 1);
    EXPECT_NE(helper->output().find("--serve"), std::string::npos) << helper->output();
}

TEST_F(HelperBinaryTest, HeadlessHelperHandsOverToAnInstanceThatCanShowTheWindow) {
    auto headless = launch({"--serve"});
    ASSERT_TRUE(eventually([&] { return poll().has_value(); })) << headless->output();
    auto windowed = launch({}, {"QT_QPA_PLATFORM=offscreen"});
    EXPECT_EQ(headless->waitForExit(10s), 0) << headless->output();
    ASSERT_TRUE(eventually([&] { return poll().has_value(); })) << windowed->output();
    EXPECT_TRUE(windowed->running()) << windowed->output();
    windowed->signal(SIGTERM);
    EXPECT_EQ(windowed->waitForExit(10s), 0) << windowed->output();
}

}  // namespace
