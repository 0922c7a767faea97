/*
 * Tests the helper server with a fake clock. The fixture's factory gives lid requests scripted
 * sources, each logged under its device name so a test can feed samples and count starts and
 * stops, and it refuses the other streams. The first tests go through poll(), handle() and the
 * port. The last ones put the real lid sensor, on a worker pool over a fake HID backend, behind
 * the server; they check that reaping never waits on a stuck read and that, under a tight per-user
 * thread limit, every session still answers, either streaming or saying why.
 */
#include "HelperServer.h"

#include "EventLoop.h"
#include "MacLidAngleSensor.h"
#include "WorkerPool.h"
#include "orbisel/hid/FakeHidBackend.h"
#include "orbisel/testing/ScopedRuntimeDir.h"
#include "ScriptedSource.h"
#include "orbisel/port/PortClient.h"
#include "orbisel/port/PortContract.h"
#include "orbisel/wire/Json.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>
#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

using namespace orbisel;
using namespace orbisel::testing;
using OrbiselHelperWire::HelperStreamStatus;
using OrbiselHelperWire::PollRequest;
using OrbiselHelperWire::PollResponse;
using OrbiselHelperWire::Stream;

namespace {

// server is declared last, so it is built after, and destroyed before, the clock, logs and hooks
// that its factory and sources use.
class HelperServerTest : public ::testing::Test {
protected:
    // Lid sessions get scripted sources, logged by device name; the phone streams fail.
    SourceResult factory(const PollRequest& request) {
        ++factoryCalls;
        if (request.stream != Stream::macLidAngle) return SourceFailure{"The device bridge is missing from the helper."};
        auto& log = logs[request.deviceName];
        // A new log replaces any earlier one for that name, so a test that must keep an old
        // session's log copies it first.
        log = std::make_shared<SourceLog>();
        return std::make_unique<ScriptedSource>(log, onStart, onStop);
    }
    static PollRequest lid(std::string deviceName = "", std::uint64_t after = 0) {
        // The fields in order: protocol version, stream, capture identifier, device name and the
        // sequence to read after.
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
    // No reading has come yet, so the new session still reports connecting.
    EXPECT_EQ(first.status, HelperStreamStatus::connecting);
    EXPECT_EQ(server.poll(lid("A")).session, first.session);

    const auto other = server.poll(lid("B"));
    EXPECT_NE(other.session, first.session);
    EXPECT_EQ(server.sessionCount(), 2u);
    EXPECT_EQ(logs["A"]->starts, 1);
    EXPECT_EQ(logs["B"]->starts, 1);

}

TEST_F(HelperServerTest, NoChoiceOfNamesLetsTwoClientsShareASession) {
    // Pairs that a plain join (with or without a separator) would run together.
    const std::vector<std::pair<PollRequest, PollRequest>> pairs{
        {{1, Stream::macLidAngle, "a\x1f" "b", "c", 0}, {1, Stream::macLidAngle, "a", "b\x1f" "c", 0}},
        {{1, Stream::macLidAngle, "ab", "", 0}, {1, Stream::macLidAngle, "a", "b", 0}},
        {{1, Stream::macLidAngle, "", "ab", 0}, {1, Stream::macLidAngle, "a", "b", 0}},
        {{1, Stream::macLidAngle, "1:a", "", 0}, {1, Stream::macLidAngle, "", "1:a", 0}},
        {{1, Stream::macLidAngle, "3:abc", "", 0}, {1, Stream::macLidAngle, "3:", "abc", 0}},
    };
    for (const auto& [x, y] : pairs) {
        SCOPED_TRACE(x.captureIdentifier + "|" + x.deviceName + " vs " + y.captureIdentifier + "|" + y.deviceName);
        // Example: capture "3:abc" with no device keys as 5:3:abc after the stream name, and
        // capture "3:" with device "abc" keys as 2:3:abc.
        EXPECT_NE(sessionKey(x), sessionKey(y));
        // Clears the previous pair's sessions, so exactly two exist for each pair.
        server.stop();
        const auto first = server.poll(x);
        // Taken right after x's session opens, since logs are kept by device name alone.
        const auto firstLog = logs[x.deviceName];
        const auto second = server.poll(y);
        EXPECT_NE(first.session, second.session);
        EXPECT_EQ(server.sessionCount(), 2u);

        // What one client's source records stays with that client.
        firstLog->sample(std::vector<double>{42.0}, true, 1.0);
        // One value, 42, at sensor time 1.0, recorded by x's source; only x's session may return
        // it.
        EXPECT_EQ(server.poll(x).samples.size(), 1u);
        EXPECT_TRUE(server.poll(y).samples.empty());
        EXPECT_EQ(server.poll(x).session, first.session);
    }
    const PollRequest same = lid("A");
    EXPECT_EQ(sessionKey(same), sessionKey(lid("A")));
}

TEST_F(HelperServerTest, ASourceThatCannotBeMadeOrStartedGetsAClearReplyAndNoSession) {
    struct Case {
        const char* name;
        std::function<void()> fail;
        const char* detail;
    };
    const std::vector<Case> cases{
        {"out of memory", [] { throw std::bad_alloc(); }, "The helper ran out of memory starting this sensor."},
        {"no thread", [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); },
         "The helper could not get the system resources to start this sensor."},
        {"anything else", [] { throw std::runtime_error("x"); }, "The helper could not start this sensor."},
    };
    for (const Case& c : cases) {
        // Each failure is thrown either by the factory itself or from the source's start().
        for (const bool inStart : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (inStart ? " in start()" : " making the source"));
            // A fresh server per case, so no session survives from an earlier case; the logs are
            // shared.
            HelperServer failing(
                [&](const PollRequest& request) -> SourceResult {
                    if (!inStart) c.fail();
                    return factory(request);
                },
                clock);
            // Set before the polls, since the factory hands the hook to each source it makes.
            onStart = [&](SourceLog&) { if (inStart) c.fail(); };

            const auto a = failing.poll(lid("X"));
            const auto b = failing.poll(lid("X"));
            for (const auto& r : {a, b}) {
                EXPECT_EQ(r.status, HelperStreamStatus::interrupted);
                EXPECT_EQ(r.detail, c.detail);
                EXPECT_TRUE(r.samples.empty());
            }
            // Each refusal carries its own random session id.
            EXPECT_NE(a.session, b.session);
            EXPECT_FALSE(failing.hasSessions());
            if (inStart) {
                // One stop, not two: create() stops the source, and openSession skips its own stop
                // because it never got a session.
                EXPECT_EQ(logs["X"]->stops, 1) << "a source whose start threw is stopped";
            }

            // Through the port's entry point the same: a reply, not an exception.
            std::string out;
            // A refusal is still a response that can be written, so handle() returns true.
            ASSERT_TRUE(failing.handle(*OrbiselHelperWire::toJson(lid("X")), out));
            EXPECT_NE(out.find(c.detail), std::string::npos);
        }
    }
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
    // The factory is asked again on every poll, since a refusal stores nothing.
    EXPECT_EQ(factoryCalls, 2);
}

TEST_F(HelperServerTest, ReapsSessionsIdleForMoreThanTheLimit) {
    const auto before = server.poll(lid("A"));
    logs["A"]->sample(std::vector<double>{90.0}, true, 1.0);
    clock.advance(5.0);
    // Idle for exactly 5 s, which is not more than 5, so the session stays.
    server.reap(5);
    EXPECT_EQ(server.sessionCount(), 1u) << "exactly 5 s stays";
    EXPECT_EQ(logs["A"]->stops, 0);

    // Now 5.001 s idle: the session is dropped and, being the only one, its source is stopped
    // within this reap.
    clock.advance(0.001);
    const double activity = server.lastActivity();
    server.reap(5);
    EXPECT_FALSE(server.hasSessions());
    EXPECT_EQ(logs["A"]->stops, 1);
    // Reaping is not client activity.
    EXPECT_EQ(server.lastActivity(), activity);

    const auto after = server.poll(lid("A"));
    EXPECT_NE(after.session, before.session);
    logs["A"]->sample(std::vector<double>{91.0}, true, 2.0);
    // Numbering starts again at 1 in the new session.
    EXPECT_EQ(server.poll(lid("A")).samples.at(0).sequence, 1u);
}

TEST_F(HelperServerTest, AReapOfThousandsStopsAFewAtOnceAndTheRestBetweenRequests) {
    constexpr int kSessions = 1000;
    for (int i = 0; i < kSessions; ++i) server.poll(lid(std::to_string(i)));
    clock.advance(6);
    // Copied because the poll of "999" below replaces that name's log with the new session's.
    const auto reaped = logs;  // the factory logs a new session of a name afresh
    const auto stops = [&] {
        int n = 0;
        for (const auto& [name, log] : reaped) n += log->stops;
        return n;
    };

    server.reap(5);
    EXPECT_FALSE(server.hasSessions()) << "every key is free at once";
    // 1000 reaped: 256 are stopped in this call and the other 744 on later event loop turns.
    EXPECT_EQ(stops(), static_cast<int>(HelperServer::kStopsPerTurn));
    const auto again = server.poll(lid("999"));
    EXPECT_EQ(again.status, HelperStreamStatus::connecting) << "answered by a new session meanwhile";

    EXPECT_TRUE(eventuallyServing([&] { return stops() == kSessions; }));
    // Each reaped source is stopped exactly once, none twice.
    for (const auto& [name, log] : reaped) EXPECT_EQ(log->stops, 1) << name;
    EXPECT_EQ(logs["999"]->stops, 0) << "the new session is not the old one";
}

TEST_F(HelperServerTest, HandleReadsAndWritesJson) {
    const double startActivity = server.lastActivity();
    clock.advance(1);
    std::string out;
    // Empty input, text that is not JSON, and a JSON object holding only a stream are all
    // unreadable.
    for (std::string_view bad : {"", "not json", R"({"stream":"macLidAngle"})"}) {
        EXPECT_FALSE(server.handle(bad, out)) << bad;
        EXPECT_TRUE(out.empty());
    }
    // Unreadable requests are not activity and open no session.
    EXPECT_EQ(server.lastActivity(), startActivity);
    EXPECT_FALSE(server.hasSessions());

    // An unknown protocol version and an extra field are still served, and the reply says version
    // 1.
    ASSERT_TRUE(server.handle(
        R"({"protocolVersion":99,"stream":"macLidAngle","captureIdentifier":"c","deviceName":"d","after":0,"x":1})", out));
    const auto response = OrbiselHelperWire::readPollResponse(out);
    ASSERT_TRUE(response) << response.error;
    EXPECT_EQ(response.value->protocolVersion, 1);
    EXPECT_EQ(server.lastActivity(), clock.now());

    // A reading that cannot be written makes the reply empty; nothing is clamped.
    logs["d"]->sample(std::vector<double>{std::nan("")}, true, 1.0);
    // The NaN reading cannot be written as JSON, so handle() fails with an empty reply.
    EXPECT_FALSE(server.handle(R"({"protocolVersion":1,"stream":"macLidAngle","captureIdentifier":"c","deviceName":"d","after":0})", out));
    EXPECT_TRUE(out.empty());
}

TEST_F(HelperServerTest, NeverHoldsASessionLockWhileCallingASource) {
    // Sources that call back from inside start() and stop() would deadlock on a held lock.
    onStart = [](SourceLog& l) { l.sample(std::vector<double>{1.0}, true, 1.0); };
    onStop = [](SourceLog& l) { l.status(HelperStreamStatus::interrupted, "stopping"); };
    // The sample recorded during start() is already there on the first poll.
    EXPECT_EQ(server.poll(lid("A")).samples.size(), 1u);
    clock.advance(10);
    // The reap calls stop(), whose status callback reaches the session while unstopped_ still
    // holds it.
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
        // Id 2 is left unanswered: the reply comes back empty.
        ASSERT_TRUE(client.request(2, request, reply));
        EXPECT_TRUE(reply.empty());
        ASSERT_TRUE(client.request(port::kShowWindowMessageId, "", reply));
        EXPECT_TRUE(reply.empty()) << "shown";
        // The handler's second call returns false, so the port hands over.
        ASSERT_TRUE(client.request(port::kShowWindowMessageId, "", reply));
        EXPECT_EQ(reply, port::kHandoverReply) << "no window system";
        // {} cannot be read as a poll, so the reply is empty and no session opens.
        ASSERT_TRUE(client.request(1, "{}", reply));
        EXPECT_TRUE(reply.empty());
        ASSERT_TRUE(client.request(1, request, reply));
        const auto response = OrbiselHelperWire::readPollResponse(reply);
        ASSERT_TRUE(response) << response.error;
        EXPECT_EQ(response.value->status, HelperStreamStatus::connecting);
    });
    EXPECT_EQ(showRequests, 2);
    EXPECT_EQ(server.sessionCount(), 1u);

    // While server holds the port name, a second helper cannot start.
    HelperServer other([](const PollRequest&) -> SourceResult { return SourceFailure{"none"}; }, clock);
    EXPECT_FALSE(other.start());
    EXPECT_TRUE(other.portNameTaken());

    server.stop();
    EXPECT_FALSE(server.hasSessions());
    EXPECT_EQ(logs["port"]->stops, 1);
    // server.stop() released the name, so the other helper now starts.
    EXPECT_TRUE(other.start()) << other.portError();
}

}  // namespace

// The real lid sensor behind the server, over a scripted HID layer.
namespace lid_load {

using orbisel::hid::FakeHidBackend;
using orbisel::hid::FakeRead;

// Timer ticking unless a caller picks otherwise; the flood below picks manual.
SourceResult lidSource(std::shared_ptr<FakeHidBackend> hid, const UptimeClock& clock, detail::WorkerPool& pool,
                       MacLidAngleSensor::Ticking ticking = MacLidAngleSensor::Ticking::timer) {
    return std::make_unique<MacLidAngleSensor>(std::move(hid), clock, ticking, pool);
}

std::shared_ptr<FakeHidBackend> stillLid() {
    auto hid = std::make_shared<FakeHidBackend>();
    hid->setDevices({FakeHidBackend::lidSensor()});
    // One lid device and one queued read.
    hid->queueReads({FakeRead::angle(0x2C, 0x01)});
    return hid;
}

TEST(HelperServerLid, ReapingASessionStuckInAHidReadReturnsAtOnceAndServingGoesOn) {
    FakeClock clock;
    // Two workers: one for the read that hangs and one for the healthy sensor.
    detail::WorkerPool pool("server-test", 2);
    auto hung = stillLid();
    auto healthy = stillLid();
    hung->holdReads();
    // Whatever happens below, no worker may stay stuck when the pool is joined.
    struct Release {
        std::shared_ptr<FakeHidBackend> hid;
        // release is declared after pool, so this runs before the pool's destructor.
        ~Release() { hid->releaseReads(); }
    } release{hung};
    HelperServer server(
        [&](const PollRequest& r) { return lidSource(r.deviceName == "hung" ? hung : healthy, clock, pool); }, clock);

    server.poll({1, Stream::macLidAngle, "c", "hung", 0});
    // The hung session's read is in progress before the reap.
    ASSERT_TRUE(eventually([&] { return hung->counters().readsWaiting == 1; }));
    // 6 s idle, past the 5 s limit used below.
    clock.advance(6);

    // Were the reap to wait for the stuck read, only the watchdog would end it.
    std::atomic<bool> reaped = false;
    std::atomic<bool> watchdogFired = false;
    // Gives reap() 10 s and then frees the read, so a reap that waits fails the test instead of
    // hanging it.
    std::thread watchdog([&] {
        eventually([&] { return reaped.load(); }, 10s);
        if (!reaped) {
            watchdogFired = true;
            hung->releaseReads();
        }
    });
    server.reap(5);
    reaped = true;
    watchdog.join();
    EXPECT_FALSE(watchdogFired) << "the reap waited for a HID read";
    EXPECT_FALSE(server.hasSessions());

    // The main thread serves on, and another sensor streams on the pool's other worker.
    const PollRequest other{1, Stream::macLidAngle, "c", "healthy", 0};
    EXPECT_TRUE(eventually([&] { return !server.poll(other).samples.empty(); }));
    // The stopped sensor does not close its device while its read is still held.
    EXPECT_EQ(hung->counters().devicesClosed, 0) << "closed under the read in progress";

    hung->releaseReads();
    // Once the read is freed, the sensor finishes stopping on its worker and closes the device.
    EXPECT_TRUE(eventually([&] { return hung->counters().devicesClosed == 1; }));
}

// This process's threads and those of every other process of its real user: what
// RLIMIT_NPROC counts.
long threadsOfUser(uid_t uid) {
    long total = 0;
    // -1 when /proc cannot be opened; floodWithFewThreads treats that as failure.
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return -1;
    while (const dirent* entry = ::readdir(proc)) {
        // Only numeric entries are processes.
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::ifstream status(std::string("/proc/") + entry->d_name + "/status");
        std::string line;
        long threads = 0;
        bool mine = false;
        while (std::getline(status, line)) {
            unsigned long real = 0;
            // The Uid line's first number is the real uid; a process gone meanwhile yields no
            // lines and adds nothing.
            if (std::sscanf(line.c_str(), "Uid: %lu", &real) == 1) mine = real == uid;
            std::sscanf(line.c_str(), "Threads: %ld", &threads);
        }
        if (mine) total += threads;
    }
    ::closedir(proc);
    return total;
}

long threadsOfThisProcess() {
    std::ifstream status("/proc/self/status");
    std::string line;
    long threads = 0;
    while (std::getline(status, line)) std::sscanf(line.c_str(), "Threads: %ld", &threads);
    return threads;
}

// In a child process: with room for `spareThreads` more threads under RLIMIT_NPROC (none at
// all when 0), opens `sessions` lid sessions through the server and exits 0 when the helper
// is still here and every session answers streaming or, where no worker could be had,
// unsupported with the text saying so.
[[noreturn]] void floodWithFewThreads(long spareThreads, int sessions) {
    // Root is exempt from RLIMIT_NPROC: become nobody, as an ordinary user is.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
        std::fprintf(stderr, "cannot leave root\n");
        std::_Exit(2);
    }
    // The user's other processes may come and go meanwhile; a limit of 1 is below any count.
    const long used = spareThreads > 0 ? threadsOfUser(::getuid()) : 0;
    const auto allowed = static_cast<rlim_t>(spareThreads > 0 ? used + spareThreads : 1);
    const rlimit limit{allowed, allowed};
    // Exit code 3: the count or the limit could not be had.
    if (used < 0 || ::setrlimit(RLIMIT_NPROC, &limit) != 0) std::_Exit(3);
    // This process's thread count before the server starts, so the report can say how many it
    // added.
    const long before = threadsOfThisProcess();

    FakeClock clock;
    detail::WorkerPool pool("flood", detail::WorkerPool::kDefaultWorkers);
    auto hid = stillLid();
    // Every session shares one fake HID backend and the one pool.
    HelperServer server([&](const PollRequest&) { return lidSource(hid, clock, pool, MacLidAngleSensor::Ticking::manual); },
                        clock);
    // Distinct capture identifiers give 500 distinct session keys on one device name.
    const auto request = [](int i) { return PollRequest{1, Stream::macLidAngle, "capture-" + std::to_string(i), "lid", 0}; };
    for (int i = 0; i < sessions; ++i) server.poll(request(i));

    int expected = 0;
    std::string lastDetail;
    // Repolls every session until each answers as expected, for up to 30 s.
    const bool allAnswered = eventually([&] {
        expected = 0;
        for (int i = 0; i < sessions; ++i) {
            const PollResponse r = server.poll(request(i));
            const bool ok = (r.status == HelperStreamStatus::streaming && r.detail.empty()) ||
                            (r.status == HelperStreamStatus::unsupported && r.detail == MacLidAngleSensor::kNoThreadDetail);
            if (ok) ++expected;
            else lastDetail = std::string(OrbiselHelperWire::statusName(r.status)) + " \"" + r.detail + "\"";
        }
        return expected == sessions;
    }, 30s);
    // This line is what the EXPECT_EXIT patterns match.
    std::fprintf(stderr, "%d of %d sessions as expected (else: %s); %zu workers, %ld threads added\n", expected,
                 sessions, lastDetail.c_str(), pool.runningWorkers(), threadsOfThisProcess() - before);
    std::fflush(stderr);
    // _Exit skips destructors, so the child ends without tearing down the pool or server; 0 also
    // needs every session still stored.
    std::_Exit(allAnswered && server.sessionCount() == static_cast<std::size_t>(sessions) ? 0 : 1);
}

TEST(HelperServerLid, ManySessionsUnderALowProcessLimitNeverCrashAndSayWhy) {
    // Dropping root needs user 65534 to exist.
    if (::geteuid() == 0 && ::getpwuid(65534) == nullptr) GTEST_SKIP() << "no unprivileged user to become";
    // The threadsafe style runs each death test in a re-executed copy of the test binary.
    GTEST_FLAG_SET(death_test_style, "threadsafe");

    // Room for a few workers, none for a thread per session: the sessions stream.
    EXPECT_EXIT(floodWithFewThreads(4, 500), ::testing::ExitedWithCode(0), "500 of 500 sessions as expected");
    // No room at all: every session says why, and the helper lives on.
    EXPECT_EXIT(floodWithFewThreads(0, 500), ::testing::ExitedWithCode(0),
                "500 of 500 sessions as expected.*0 workers, 0 threads added");
}

}  // namespace lid_load
