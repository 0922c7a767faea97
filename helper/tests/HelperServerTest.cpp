#include "HelperServer.h"

#include "EventLoop.h"
#include "orbisel/testing/ScopedRuntimeDir.h"
#include "ScriptedSource.h"
#include "orbisel/port/PortClient.h"
#include "orbisel/port/PortContract.h"
#include "orbisel/wire/Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace orbisel;
using namespace orbisel::testing;
using OrbiselHelperWire::HelperStreamStatus;
using OrbiselHelperWire::PollRequest;
using OrbiselHelperWire::PollResponse;
using OrbiselHelperWire::Stream;

namespace {

class HelperServerTest : public ::testing::Test {
protected:
    // Lid sessions get scripted sources, logged by device name; the phone streams fail.
    SourceResult factory(const PollRequest& request) {
        ++factoryCalls;
        if (request.stream != Stream::macLidAngle) return SourceFailure{"The device bridge is missing from the helper."};
        auto& log = logs[request.deviceName];
        log = std::make_shared<SourceLog>();
        return std::make_unique<ScriptedSource>(log, onStart, onStop);
    }
    static PollRequest lid(std::string deviceName = "", std::uint64_t after = 0) {
        return {1, Stream::macLidAngle, "capture", std::move(deviceName), after};
    }

    ScopedRuntimeDir runtime;
    FakeClock clock;
    std::map<std::string, std::shared_ptr<SourceLog>> logs;
    std::function<void(SourceLog&)> onStart, onStop;
    int factoryCalls = 0;
    HelperServer server{[this](const PollRequest& r) { return factory(r); }, clock};
};

TEST_F(HelperServerTest, OneSessionPerKey) {
    const auto first = server.poll(lid("A"));
    EXPECT_EQ(first.protocolVersion, 1);
    EXPECT_EQ(first.helperVersion, HelperServer::helperVersion());
    EXPECT_EQ(first.status, HelperStreamStatus::connecting);
    EXPECT_EQ(server.poll(lid("A")).session, first.session);

    const auto other = server.poll(lid("B"));
    EXPECT_NE(other.session, first.session);
    EXPECT_EQ(server.sessionCount(), 2u);
    EXPECT_EQ(logs["A"]->starts, 1);
    EXPECT_EQ(logs["B"]->starts, 1);

    // Parts are joined unescaped: these two keys differ only in where the separator falls.
    PollRequest x{1, Stream::macLidAngle, "a\x1f" "b", "c", 0}, y{1, Stream::macLidAngle, "a", "b\x1f" "c", 0};
    EXPECT_EQ(sessionKey(x), sessionKey(y));
    EXPECT_EQ(sessionKey(lid("A")), std::string("macLidAngle\x1f" "capture\x1f" "A"));
}

TEST_F(HelperServerTest, FailedSourceAnswersDeviceSupportMissingAndStoresNothing) {
    PollRequest hinge{1, Stream::duoHinge, "c", "d", 0};
    const auto a = server.poll(hinge);
    const auto b = server.poll(hinge);
    for (const auto& r : {a, b}) {
        EXPECT_EQ(r.status, HelperStreamStatus::deviceSupportMissing);
        EXPECT_EQ(r.detail, "The device bridge is missing from the helper.");
        EXPECT_TRUE(r.samples.empty());
    }
    EXPECT_NE(a.session, b.session);
    EXPECT_FALSE(server.hasSessions());
    EXPECT_EQ(factoryCalls, 2);
}

TEST_F(HelperServerTest, ReapsSessionsIdleForMoreThanTheLimit) {
    const auto before = server.poll(lid("A"));
    logs["A"]->sample(std::vector<double>{90.0}, true, 1.0);
    clock.advance(5.0);
    server.reap(5);
    EXPECT_EQ(server.sessionCount(), 1u) << "exactly 5 s stays";
    EXPECT_EQ(logs["A"]->stops, 0);

    clock.advance(0.001);
    const double activity = server.lastActivity();
    server.reap(5);
    EXPECT_FALSE(server.hasSessions());
    EXPECT_EQ(logs["A"]->stops, 1);
    EXPECT_EQ(server.lastActivity(), activity);

    const auto after = server.poll(lid("A"));
    EXPECT_NE(after.session, before.session);
    logs["A"]->sample(std::vector<double>{91.0}, true, 2.0);
    EXPECT_EQ(server.poll(lid("A")).samples.at(0).sequence, 1u);
}

TEST_F(HelperServerTest, HandleReadsAndWritesJson) {
    const double startActivity = server.lastActivity();
    clock.advance(1);
    std::string out;
    for (std::string_view bad : {"", "not json", R"({"stream":"macLidAngle"})"}) {
        EXPECT_FALSE(server.handle(bad, out)) << bad;
        EXPECT_TRUE(out.empty());
    }
    EXPECT_EQ(server.lastActivity(), startActivity);
    EXPECT_FALSE(server.hasSessions());

    ASSERT_TRUE(server.handle(
        R"({"protocolVersion":99,"stream":"macLidAngle","captureIdentifier":"c","deviceName":"d","after":0,"x":1})", out));
    const auto response = OrbiselHelperWire::readPollResponse(out);
    ASSERT_TRUE(response) << response.error;
    EXPECT_EQ(response.value->protocolVersion, 1);
    EXPECT_EQ(server.lastActivity(), clock.now());

    // A reading that cannot be written makes the reply empty; nothing is clamped.
    logs["d"]->sample(std::vector<double>{std::nan("")}, true, 1.0);
    EXPECT_FALSE(server.handle(R"({"protocolVersion":1,"stream":"macLidAngle","captureIdentifier":"c","deviceName":"d","after":0})", out));
    EXPECT_TRUE(out.empty());
}

TEST_F(HelperServerTest, NeverHoldsASessionLockWhileCallingASource) {
    // Sources that call back from inside start() and stop() would deadlock on a held lock.
    onStart = [](SourceLog& l) { l.sample(std::vector<double>{1.0}, true, 1.0); };
    onStop = [](SourceLog& l) { l.status(HelperStreamStatus::interrupted, "stopping"); };
    EXPECT_EQ(server.poll(lid("A")).samples.size(), 1u);
    clock.advance(10);
    server.reap(5);
    EXPECT_FALSE(server.hasSessions());
}

TEST_F(HelperServerTest, ServesThePortAndStopFreesIt) {
    ASSERT_TRUE(server.start()) << server.portError();
    int showRequests = 0;
    server.setShowWindowRequestHandler([&] { return ++showRequests == 1; });
    std::string request = *OrbiselHelperWire::toJson(lid("port"));

    runBesideEventLoop([&] {
        port::PortClient client;
        ASSERT_TRUE(client.connectToHelper()) << client.error();
        std::string reply;
        ASSERT_TRUE(client.request(2, request, reply));
        EXPECT_TRUE(reply.empty());
        ASSERT_TRUE(client.request(port::kShowWindowMessageId, "", reply));
        EXPECT_TRUE(reply.empty()) << "shown";
        ASSERT_TRUE(client.request(port::kShowWindowMessageId, "", reply));
        EXPECT_EQ(reply, port::kHandoverReply) << "no window system";
        ASSERT_TRUE(client.request(1, "{}", reply));
        EXPECT_TRUE(reply.empty());
        ASSERT_TRUE(client.request(1, request, reply));
        const auto response = OrbiselHelperWire::readPollResponse(reply);
        ASSERT_TRUE(response) << response.error;
        EXPECT_EQ(response.value->status, HelperStreamStatus::connecting);
    });
    EXPECT_EQ(showRequests, 2);
    EXPECT_EQ(server.sessionCount(), 1u);

    HelperServer other([](const PollRequest&) -> SourceResult { return SourceFailure{"none"}; }, clock);
    EXPECT_FALSE(other.start());
    EXPECT_TRUE(other.portNameTaken());

    server.stop();
    EXPECT_FALSE(server.hasSessions());
    EXPECT_EQ(logs["port"]->stops, 1);
    EXPECT_TRUE(other.start()) << other.portError();
}

}  // namespace
