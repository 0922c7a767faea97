// The phone streams end to end: the built helper with its plug-in, serving polls over the
// port, and device simulators publishing phones, all in a private runtime directory.

#include "orbisel/devicebridge/DeviceSensorBridging.h"
#include "orbisel/devicesupport/InstalledPath.h"
#include "orbisel/port/PortClient.h"
#include "orbisel/port/PortContract.h"
#include "orbisel/testing/ChildProcess.h"
#include "orbisel/testing/Eventually.h"
#include "orbisel/testing/Files.h"
#include "orbisel/testing/ScopedRuntimeDir.h"
#include "orbisel/wire/Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <thread>

using namespace orbisel;
using namespace orbisel::testing;
using namespace std::chrono_literals;
using OrbiselHelperWire::HelperStreamStatus;
using OrbiselHelperWire::PollRequest;
using OrbiselHelperWire::PollResponse;
using OrbiselHelperWire::Stream;

namespace {

// The built plug-in and the installed device-support path. SetUp skips every test if either is
// absent.
const std::string kPlugin = std::string(ORBISEL_PLUGINS_DIR) + "/" + devicebridge::kPluginFileName;
const std::string kDeviceSupport(devicesupport::kInstalledLibraryPath);

// Counts non-overlapping matches, because the search resumes after each one: "aa" in "aaa" counts
// once.
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

class PhoneStreamsBinaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kPlugin))
            GTEST_SKIP() << "No device bridge plug-in at " << kPlugin << "; build it to run the phone streams' tests.";
        if (!std::filesystem::exists(kDeviceSupport))
            GTEST_SKIP() << "Device support is not installed at " << kDeviceSupport
                         << " (scripts/test.sh installs it; or: cmake --install build --component DeviceSupport).";
        // The helper and every simulator get the private runtime directory's environment entry, so
        // they find each other there.
        helper = std::make_unique<ChildProcess>(std::vector<std::string>{ORBISEL_HELPER_BINARY, "--serve"},
                                                ChildProcess::Options{.environment = {runtime.environmentEntry()}});
        // The helper counts as up once a macLidAngle poll gets any parsed response; until then
        // poll() gives nothing.
        ASSERT_TRUE(eventually([&] { return poll(Stream::macLidAngle).has_value(); })) << helper->output();
    }

    void TearDown() override {
        // Helper and simulator output is printed only for failed tests.
        if (HasFailure() && helper) std::cerr << "--- helper\n" << helper->output();
        for (std::size_t i = 0; HasFailure() && i < simulators.size(); ++i)
            std::cerr << "--- simulator " << i << "\n" << simulators[i]->output();
    }

    // A simulator serving its device; the options are the simulator's own (--help).
    ChildProcess& simulator(std::vector<std::string> options) {
        // The simulator binary goes first, as the program to run, ahead of the caller's options.
        options.insert(options.begin(), ORBISEL_DEVICE_SIMULATOR);
        simulators.push_back(std::make_unique<ChildProcess>(
            options, ChildProcess::Options{.environment = {runtime.environmentEntry()}, .stopSignal = SIGTERM}));
        ChildProcess& started = *simulators.back();
        // A simulator counts as ready once its output has "Serving until". If that never appears,
        // a failure is recorded but the process is still returned.
        EXPECT_TRUE(eventually([&] { return started.out().find("Serving until") != std::string::npos; }))
            << started.output();
        return started;
    }

    // A trace file the simulator replays: "<time> hinge <angle> <mechanical> <valid>" lines.
    std::string trace(const std::string& name, const std::string& lines) {
        const std::string path = runtime.path() + "/" + name;
        writeFile(path, lines);
        return path;
    }

    // Each call opens a fresh port connection and makes one request. A failure to write the JSON,
    // to connect, or to get a reply within 2 s gives nullopt.
    std::optional<PollResponse> poll(Stream stream, const std::string& captureIdentifier = "",
                                     const std::string& deviceName = "", std::uint64_t after = 0) {
        PollRequest request;
        request.stream = stream;
        request.captureIdentifier = captureIdentifier;
        request.deviceName = deviceName;
        request.after = after;
        std::string json;
        std::string reply;
        port::PortClient client;
        if (!OrbiselHelperWire::writeJson(request, json) || !client.connectToHelper() ||
            !client.request(port::kPollMessageId, json, reply, 2s))
            return std::nullopt;
        return OrbiselHelperWire::readPollResponse(reply).value;
    }

    // Polls until `accept` takes a response; the last response, or nothing.
    std::optional<PollResponse> pollUntil(Stream stream, const std::string& captureIdentifier,
                                          const std::string& deviceName,
                                          const std::function<bool(const PollResponse&)>& accept,
                                          std::chrono::milliseconds limit = 20s) {
        std::optional<PollResponse> last;
        // The lambda is retried, sleeping 20 ms between tries, until accept takes a response or
        // `limit` passes. `last` holds the most recent response either way.
        const bool accepted = eventually([&] {
            last = poll(stream, captureIdentifier, deviceName);
            return last && accept(*last);
        }, limit, [] { std::this_thread::sleep_for(20ms); });
        if (accepted) return last;
        // On giving up, the test fails here and prints the last response as JSON, to show where
        // the stream stopped.
        ADD_FAILURE() << "gave up waiting; the last response: "
                      << (last ? OrbiselHelperWire::toJson(*last).value_or("(unwritable)") : "(none)");
        return std::nullopt;
    }

    static bool is(const PollResponse& r, HelperStreamStatus status) { return r.status == status; }
    // "Streaming" can be reported before any sample has arrived; requiring samples makes the check
    // meaningful.
    static bool streamingWithSamples(const PollResponse& r) {
        return r.status == HelperStreamStatus::streaming && !r.samples.empty();
    }

    ScopedRuntimeDir runtime;
    std::unique_ptr<ChildProcess> helper;
    std::vector<std::unique_ptr<ChildProcess>> simulators;
};

TEST_F(PhoneStreamsBinaryTest, RadiansArriveAsDegreesAndAReapedSessionClosesItsStream) {
    // With --radians the simulator sends the angles in radians. The helper must give back degrees,
    // hence the checks against 30, 60 and 90 below.
    auto& phone = simulator({"--radians", "--loop", "--trace",
                             trace("hinge.txt", "0.00 hinge 30 31 1\n0.05 hinge 60 61 1\n0.10 hinge 90 91 1\n")});
    const auto streaming = pollUntil(Stream::duoHinge, "", "", streamingWithSamples);
    ASSERT_TRUE(streaming);
    for (const auto& s : streaming->samples) {
        ASSERT_TRUE(s.angle && s.mechanicalAngle);
        // Rounding to the nearest multiple of 30 matches each sample to one trace line despite
        // conversion error. For example, 59.9999999 rounds to 60 and is within 1e-6 of it.
        const double nearest = std::round(*s.angle / 30) * 30;
        EXPECT_TRUE(nearest >= 30 && nearest <= 90 && std::abs(*s.angle - nearest) < 1e-6) << *s.angle;
        // In every trace line the mechanical angle is one more than the angle (31, 61, 91).
        EXPECT_NEAR(*s.mechanicalAngle, *s.angle + 1, 1e-6);
        EXPECT_TRUE(s.valid);
    }

    // Nobody polls any more: the reaper stops the session after 5 s, well before the idle
    // helper would end by itself (20 s), and the plug-in lets the stream go.
    const std::string closed = "hinge angle stream closed by the client";
    // Watched in the simulator's own output, where the closed stream shows up.
    EXPECT_TRUE(eventually([&] { return phone.out().find(closed) != std::string::npos; }, 15s));
    EXPECT_TRUE(helper->running()) << "closed by the reaper, not by the helper's exit";
}

TEST_F(PhoneStreamsBinaryTest, EcidPicksOneOfTwoDuosOfTheSameName) {
    simulator({"--name", "Fold", "--ecid", "0x11", "--loop", "--trace",
               trace("a.txt", "0.0 hinge 10 11 1\n0.1 hinge 10.5 11.5 1\n")});
    simulator({"--name", "Fold", "--ecid", "0x22", "--loop", "--trace",
               trace("b.txt", "0.0 hinge 20 21 1\n0.1 hinge 20.5 21.5 1\n")});

    // The identifier ends in 0000000000000022, the second simulator's --ecid 0x22 written as 16
    // hex digits, with the shared name "Fold".
    const auto second = pollUntil(Stream::duoHinge, "abcd-0000000000000022", "Fold", streamingWithSamples);
    ASSERT_TRUE(second);
    for (const auto& s : second->samples) {
        const double angle = s.angle.value_or(NAN);
        // The second trace's angles are 20 and 20.5, so any sample from the first (10 or 10.5)
        // falls outside. A missing angle becomes NAN and fails too.
        EXPECT_TRUE(angle >= 20 && angle <= 20.5) << angle;
    }

    // Without the ECID neither the name nor the Duo rule can decide.
    const auto neither = pollUntil(Stream::duoHinge, "", "Fold",
                                   [](const PollResponse& r) { return is(r, HelperStreamStatus::deviceNotFound); });
    ASSERT_TRUE(neither);
    EXPECT_EQ(neither->detail, "No unique paired iPhone Duo matches  (2 candidates).");
}

TEST_F(PhoneStreamsBinaryTest, TwoOrdinaryIPhonesAskTheUserToConnectOne) {
    // Two phones with the same product type and different names, both offering only attitude. The
    // request names neither, so the helper cannot choose.
    simulator({"--name", "Phone A", "--product-type", "iPhone15,2", "--streams", "attitude"});
    simulator({"--name", "Phone B", "--product-type", "iPhone15,2", "--streams", "attitude"});
    const auto response = pollUntil(Stream::iPhoneAttitude, "", "",
                                    [](const PollResponse& r) { return is(r, HelperStreamStatus::deviceNotFound); });
    ASSERT_TRUE(response);
    EXPECT_EQ(response->detail, "Connect one iPhone (2 candidates).");
}

TEST_F(PhoneStreamsBinaryTest, DuoWithoutAHingeSensorIsUnsupportedForGood) {
    auto& phone = simulator({"--streams", "attitude"});
    const auto response = pollUntil(Stream::duoHinge, "", "",
                                    [](const PollResponse& r) { return is(r, HelperStreamStatus::unsupported); });
    ASSERT_TRUE(response);
    EXPECT_EQ(response->detail, "Hinge angle is not available on this device.");

    // No retry: a retry would report connecting within the first back-off (0.5 s) and ask
    // the device for its capabilities again. Watch for a few back-offs' time.
    const auto askedOnce = count(phone.out(), "capabilities sent");
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < until) {
        const auto again = poll(Stream::duoHinge);
        ASSERT_TRUE(again);
        ASSERT_EQ(again->status, HelperStreamStatus::unsupported);
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(count(phone.out(), "capabilities sent"), askedOnce);
}

TEST_F(PhoneStreamsBinaryTest, StreamThatEndsIsInterruptedThenStreamsAgain) {
    // The simulator ends its stream by itself; the helper must report interrupted and then stream
    // again with no new request.
    simulator({"--end-after", "3"});
    bool finished = false;
    // Interrupted is only noted here, and only a later streaming response with samples is
    // accepted, so the order interrupted-then-streaming is enforced.
    const auto again = pollUntil(Stream::duoHinge, "", "", [&](const PollResponse& r) {
        if (is(r, HelperStreamStatus::interrupted)) {
            EXPECT_EQ(r.detail, "Sensor stream finished.");
            finished = true;
        }
        return finished && streamingWithSamples(r);
    });
    EXPECT_TRUE(finished);
    EXPECT_TRUE(again);
}

TEST_F(PhoneStreamsBinaryTest, KilledSimulatorInterruptsUntilANewOneComes) {
    auto& first = simulator({});
    const auto streaming = pollUntil(Stream::duoHinge, "", "", streamingWithSamples);
    ASSERT_TRUE(streaming);
    // The last sequence number before the kill, compared after the new simulator connects.
    const std::uint64_t before = streaming->samples.back().sequence;

    // SIGKILL cannot be caught, so the simulator closes nothing itself and the helper has to
    // notice the loss on its own.
    first.signal(SIGKILL);
    ASSERT_TRUE(first.waitForExit());
    const auto interrupted = pollUntil(Stream::duoHinge, "", "",
                                       [](const PollResponse& r) { return is(r, HelperStreamStatus::interrupted); });
    ASSERT_TRUE(interrupted);
    EXPECT_FALSE(interrupted->detail.empty());

    simulator({});
    const auto back = pollUntil(Stream::duoHinge, "", "", streamingWithSamples);
    ASSERT_TRUE(back);
    // The new simulator is taken up by the existing session rather than by a new one.
    EXPECT_EQ(back->session, streaming->session) << "the same session streams again";
    EXPECT_GT(back->samples.front().sequence, before) << "numbering goes on after the gap";
}

}  // namespace
