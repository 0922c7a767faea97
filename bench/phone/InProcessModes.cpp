/*
 * Measures the device bridge plug-in inside this process, loaded through the helper's own loader,
 * against a simulator child process. latencyMode builds a HelperServer whose sources are wrapped
 * in StampingSource, so each sample's delay from the simulator's send stamp to its recording in
 * the session is logged per stream. Polls at 10 Hz keep the sessions wanted, and lags logged
 * before steady streaming are dropped. stopMode times stop() on one reused bridge object, then the
 * destruction of fresh ones, each while streaming, and finally checks that the thread count
 * returns to its starting value.
 */
#include "InProcessModes.h"

#include "BridgeObject.h"
#include "BridgeSourceBinding.h"
#include "DeviceBridgeLoader.h"
#include "Figures.h"
#include "HelperServer.h"
#include "PhoneRig.h"
#include "orbisel/devicesupport/InstalledPath.h"
#include "orbisel/testing/Eventually.h"

#include <QCoreApplication>

#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <utility>

namespace orbisel::bench {
namespace {

using namespace std::chrono_literals;
using OrbiselHelperWire::HelperStreamStatus;
using OrbiselHelperWire::Stream;

// Throws with the loader's own failure text; otherwise returns the loaded bridge type.
const devicebridge::BridgeClass& loadBridgeClass() {
    const auto outcome =
        DeviceBridgeLoader::load(std::string(devicesupport::kInstalledLibraryPath), std::string(ORBISEL_PLUGINS_DIR));
    if (outcome.failure) throw std::runtime_error("the device bridge cannot be used: " + *outcome.failure);
    return *outcome.bridgeType;
}

// Lags, in seconds, between a sample's send-time stamp and the moment it was recorded.
class ArrivalLog {
public:
    // The mutex lets add run from a source's sample callback while the main thread takes.
    void add(std::size_t stream, double lag) {
        std::lock_guard lock(mutex_);
        lags_[stream].push_back(lag);
    }
    std::vector<double> take(std::size_t stream) {
        std::lock_guard lock(mutex_);
        // take hands back everything logged so far and leaves that stream's list empty, so
        // successive takes never overlap.
        return std::exchange(lags_[stream], {});
    }

private:
    std::mutex mutex_;
    // One slot per stream value; latencyMode's static_assert ties duoHinge to 0 and iPhoneAttitude
    // to 1.
    std::array<std::vector<double>, 2> lags_;
};

// The real phone source, with the moment each sample has been recorded noted: the
// session's own callback runs first, and once it returns the sample is in the session,
// under its lock, where any poll finds it.
class StampingSource final : public HelperSensorSource {
public:
    StampingSource(std::unique_ptr<HelperSensorSource> inner, std::shared_ptr<ArrivalLog> log, std::size_t stream)
        : inner_(std::move(inner)), log_(std::move(log)), stream_(stream) {}

    // The session's callback runs first, so the logged lag also covers recording the sample;
    // sensorTime is read as a CLOCK_MONOTONIC send stamp, which holds only when the simulator
    // stamps send times.
    void start(SampleCallback sample, StatusCallback status) override {
        inner_->start(
            [sample = std::move(sample), log = log_, stream = stream_](std::span<const double> values, bool valid,
                                                                       double sensorTime) {
                sample(values, valid, sensorTime);
                // The lambda holds its own shared_ptr copy of the log.
                log->add(stream, monotonicSeconds() - sensorTime);
            },
            std::move(status));
    }
    void stop() override { inner_->stop(); }

private:
    std::unique_ptr<HelperSensorSource> inner_;
    std::shared_ptr<ArrivalLog> log_;
    std::size_t stream_;
};

// Function-local statics build the QCoreApplication once, on the first call; argc and argv are
// static because Qt requires them to stay valid for the application's lifetime.
QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "phone_stream_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// This process's thread count from /proc, or 0 if unreadable.
std::size_t liveThreads() { return static_cast<std::size_t>(statusField(::getpid(), "Threads").value_or(0)); }

}  // namespace

int latencyMode(int seconds) {
    application();
    PhoneRig rig;
    rig.startSimulator({"--stamp-send-time"});
    const auto& bridgeClass = loadBridgeClass();
    auto log = std::make_shared<ArrivalLog>();
    // Only a successfully made source is wrapped; any other result from makeBridgeSource is passed
    // on unchanged.
    HelperServer server([&](const OrbiselHelperWire::PollRequest& request) -> SourceResult {
        auto made = makeBridgeSource(std::nullopt, &bridgeClass, request);
        if (auto* source = std::get_if<std::unique_ptr<HelperSensorSource>>(&made))
            return std::make_unique<StampingSource>(std::move(*source), log, static_cast<std::size_t>(request.stream));
        return made;
    });

    std::array requests{pollRequest(Stream::duoHinge), pollRequest(Stream::iPhoneAttitude)};
    static_assert(static_cast<int>(Stream::duoHinge) == 0 && static_cast<int>(Stream::iPhoneAttitude) == 1);
    // Polled at 10 Hz, as a client would (and so that the sessions stay wanted).
    const auto pollBoth = [&] {
        bool streaming = true;
        for (auto& request : requests) {
            const auto response = server.poll(request);
            if (!response.samples.empty()) request.after = response.samples.back().sequence;
            streaming = streaming && response.status == HelperStreamStatus::streaming && request.after > 0;
        }
        return streaming;
    };
    if (!testing::eventually(pollBoth, 20s, [] { std::this_thread::sleep_for(100ms); }))
        throw std::runtime_error("the phone streams did not start:\n" + rig.output());
    for (std::size_t i = 0; i < requests.size(); ++i) log->take(i);  // only steady streaming counts

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        pollBoth();
        std::this_thread::sleep_for(100ms);
    }

    std::printf("latency: simulator writes a batch (CLOCK_MONOTONIC stamp) -> sample recorded in the session, "
                "%d s, update interval 0.02 s\n", seconds);
    std::vector<double> all;
    const char* names[] = {"duoHinge", "iPhoneAttitude"};
    for (std::size_t i = 0; i < requests.size(); ++i) {
        auto lags = log->take(i);
        for (const double lag : lags) {
            // A lag below 0 or above 10 s means the sample's time is not a send stamp, and the
            // whole mode fails.
            if (lag < 0 || lag > 10)
                throw std::runtime_error("a sample's time is no send-time stamp; does the simulator know --stamp-send-time?");
        }
        all.insert(all.end(), lags.begin(), lags.end());
        const auto d = distribution(lags);
        // The rate divides by the requested seconds, not by measured time.
        std::printf("  %-15s %.1f samples/s  %s\n", names[i], static_cast<double>(d.count) / seconds,
                    describe(d, 1e3, " ms").c_str());
    }
    const auto d = distribution(all);
    // distribution sorts `all` in place, and each stream's list was sorted on its own just before,
    // so merge order does not matter.
    std::printf("  %-15s %s   (target: under 2 ms)\n", "both", describe(d, 1e3, " ms").c_str());
    server.stop();
    return 0;
}

int stopMode(int cycles) {
    PhoneRig rig;
    rig.startSimulator({});
    const auto& bridgeClass = loadBridgeClass();
    // The baseline is taken after the simulator and the plug-in are up, so only threads made by
    // bridge objects should come and go.
    const std::size_t threadsBefore = liveThreads();

    // An atomic counter behind a shared_ptr, because the sample callback may run on a thread other
    // than the one that reads it.
    auto samples = std::make_shared<std::atomic<std::uint64_t>>(0);
    const auto onSample = [samples](std::span<const double>, bool, double) { samples->fetch_add(1); };
    const auto onStatus = [](std::int64_t, const char*) {};
    // A fixed seed makes the sequence of stop delays the same on every run.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> settle(0, 20'000);  // µs: stop anywhere in the stream's 20 ms period

    // Starts the stream and returns once it has delivered a sample and run on a little.
    const auto startStreaming = [&](devicebridge::DeviceSensorBridging& bridge) {
        const auto before = samples->load();
        bridge.start(static_cast<std::int64_t>(devicebridge::DeviceSensorBridgeStream::duoHinge), "", "", onSample,
                     onStatus);
        // Comparing with `before` makes each cycle wait for a new sample, checking every 200 µs
        // for up to 10 s.
        if (!testing::eventually([&] { return samples->load() > before; }, 10s,
                                 [] { std::this_thread::sleep_for(200us); }))
            throw std::runtime_error("the stream delivered nothing:\n" + rig.output());
        // The random delay, 0 to 20 ms, places the stop anywhere in the stream's period.
        std::this_thread::sleep_for(std::chrono::microseconds(settle(random)));
    };
    const auto timed = [](auto&& call) {
        const auto start = std::chrono::steady_clock::now();
        call();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };

    std::vector<double> stops;
    // One object is reused for every stop cycle; only stop() is timed, not start.
    BridgeObject bridge = createBridge(bridgeClass);
    if (!bridge) throw std::runtime_error("the plug-in made no bridge object");
    for (int i = 0; i < cycles; ++i) {
        startStreaming(*bridge);
        stops.push_back(timed([&] { bridge->stop(); }));
    }
    // Destroying it before the destruction cycles keeps its threads out of the count that follows.
    bridge.reset();

    std::vector<double> destroys;
    for (int i = 0; i < cycles; ++i) {
        BridgeObject other = createBridge(bridgeClass);
        if (!other) throw std::runtime_error("the plug-in made no bridge object");
        startStreaming(*other);
        // Each cycle makes a fresh object and times its destruction while its stream is running.
        destroys.push_back(timed([&] { other.reset(); }));
    }

    const auto start = std::chrono::steady_clock::now();
    // settleTime records how long the thread count took to fall back to the baseline, up to 10 s.
    const bool settled = testing::eventually([&] { return liveThreads() <= threadsBefore; }, 10s);
    const double settleTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::printf("stop: a running duoHinge stream stopped on the calling thread, %d cycles each, "
                "0-20 ms after its first sample\n", cycles);
    std::printf("  stop()        %s   (target: under 1 ms)\n", describe(distribution(stops), 1e3, " ms").c_str());
    std::printf("  destruction   %s\n", describe(distribution(destroys), 1e3, " ms").c_str());
    std::printf("  threads: %zu before, %zu after (%s %.0f ms after the last cycle)\n", threadsBefore, liveThreads(),
                settled ? "back to before" : "NOT back to before", settleTime * 1e3);
    return 0;
}

}  // namespace orbisel::bench
