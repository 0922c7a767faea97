#include "HelperProcess.h"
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

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class HelperBinaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/orbisel-e2e-XXXXXX";
        runtimeDir = ::mkdtemp(pattern);
        ::setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);  // for this process's client
    }
    void TearDown() override { std::filesystem::remove_all(runtimeDir); }

    std::unique_ptr<HelperProcess> launch(std::vector<std::string> arguments, std::vector<std::string> environment = {}) {
        arguments.insert(arguments.begin(), ORBISEL_HELPER_BINARY);
        environment.push_back("XDG_RUNTIME_DIR=" + runtimeDir);
        return std::make_unique<HelperProcess>(arguments, environment);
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

    std::string runtimeDir;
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
