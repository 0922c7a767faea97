/*
 * Runs the helper as its own process under a PhoneRig and measures it from outside while a Client
 * polls its sessions over the port at 10 Hz: cpuMode reads its CPU time, memoryMode its resident
 * memory and thread count. Each mode starts the simulators and then the helper, waits until every
 * session reports streaming with a sample, and resets the client's counts with takeReceived before
 * taking any baseline, so start-up work stays out of the figures. Rates divide counts by elapsed
 * steady_clock time.
 */
#include "HelperProcessModes.h"

#include "Figures.h"
#include "PhoneRig.h"
#include "orbisel/testing/Eventually.h"

#include <algorithm>
#include <functional>
#include <cinttypes>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <utility>

namespace orbisel::bench {
namespace {

using namespace std::chrono_literals;
using OrbiselHelperWire::HelperStreamStatus;
using OrbiselHelperWire::PollRequest;
using OrbiselHelperWire::Stream;

// A client that polls each of its sessions every 100 ms, asking only for what is new.
class Client {
public:
    // received_ and streaming_ run parallel to requests_: index i is the same session in all
    // three.
    explicit Client(std::vector<PollRequest> requests)
        : requests_(std::move(requests)), received_(requests_.size(), 0), streaming_(requests_.size(), false) {}

    // One round over every session.
    void pollAll() {
        for (std::size_t i = 0; i < requests_.size(); ++i) {
            const auto response = poller_.poll(requests_[i]);
            // A failed poll only raises the failure count and leaves that session's state as it
            // was; the Poller connects again on a later call.
            if (!response) {
                ++failures_;
                continue;
            }
            // Updated on every answered poll, including one that carried no samples.
            streaming_[i] = response->status == HelperStreamStatus::streaming;
            if (response->samples.empty()) continue;
            received_[i] += response->samples.size();
            // Moving `after` to the last sample's sequence makes the next poll ask only for newer
            // samples.
            requests_[i].after = response->samples.back().sequence;
        }
    }
    // Polls at 10 Hz until `done` holds (checked after each round) or `limit` passes.
    bool pollUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
        // Each attempt is one full round followed by the done check; the return value says whether
        // done held before the limit.
        return testing::eventually([&] { pollAll(); return done(); }, limit,
                                   [] { std::this_thread::sleep_for(100ms); });
    }
    // A session counts as started once it is streaming and its `after` is no longer 0, which is
    // taken to mean a sample has arrived.
    bool allStreamingWithSamples() const {
        for (std::size_t i = 0; i < requests_.size(); ++i)
            if (!streaming_[i] || requests_[i].after == 0) return false;
        return true;
    }
    // Returns the counts gathered since the previous call and zeroes them, so every measurement
    // window begins at a take.
    std::vector<std::uint64_t> takeReceived() { return std::exchange(received_, std::vector<std::uint64_t>(requests_.size(), 0)); }
    std::uint64_t failures() const { return failures_; }

private:
    Poller poller_;
    std::vector<PollRequest> requests_;
    std::vector<std::uint64_t> received_;
    std::vector<bool> streaming_;
    std::uint64_t failures_ = 0;
};

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

// One default simulator serves both sessions, one duoHinge and one iPhoneAttitude.
int cpuMode(int duration) {
    PhoneRig rig;
    rig.startSimulator({});
    rig.startHelper();
    const pid_t helper = rig.helper().pid();
    const pid_t simulator = rig.simulators().front()->pid();
    Client client({pollRequest(Stream::duoHinge), pollRequest(Stream::iPhoneAttitude)});
    if (!client.pollUntil([&] { return client.allStreamingWithSamples(); }, 30s))
        throw std::runtime_error("the phone streams did not start:\n" + rig.output());
    // The done check never holds, so this always polls for the full 2 s and its result is ignored.
    client.pollUntil([] { return false; }, 2s);  // settle: lookups and stream set-up are not the steady cost
    client.takeReceived();

    // A /proc read that fails counts as 0 s, which would skew the difference.
    const auto helperBefore = cpuSeconds(helper).value_or(0);
    const auto simulatorBefore = cpuSeconds(simulator).value_or(0);
    const auto start = std::chrono::steady_clock::now();
    client.pollUntil([] { return false; }, std::chrono::seconds(duration));
    const double elapsed = seconds(std::chrono::steady_clock::now() - start);
    const double helperCpu = cpuSeconds(helper).value_or(0) - helperBefore;
    const double simulatorCpu = cpuSeconds(simulator).value_or(0) - simulatorBefore;
    const auto received = client.takeReceived();

    std::printf("cpu: OrbiselHelper --serve, duoHinge + iPhoneAttitude streaming, each polled at 10 Hz, %.1f s\n",
                elapsed);
    // received[0] and received[1] follow the order of the requests given to the Client: duoHinge,
    // then iPhoneAttitude.
    std::printf("  samples received: duoHinge %.1f/s, iPhoneAttitude %.1f/s; failed polls %" PRIu64 "\n",
                static_cast<double>(received[0]) / elapsed, static_cast<double>(received[1]) / elapsed,
                client.failures());
    // Share of one core is 100 · cpu / elapsed; for example, 0.3 s of CPU over 60 s is 0.5 %.
    std::printf("  helper: %.2f s of CPU = %.2f%% of one core   (target: under 1%%)\n", helperCpu,
                100 * helperCpu / elapsed);
    std::printf("  (the simulator, for scale: %.2f%% of one core)\n", 100 * simulatorCpu / elapsed);
    return 0;
}

int memoryMode(int duration, int sessions) {
    PhoneRig rig;
    std::vector<PollRequest> requests;
    // Each session gets its own simulator with a distinct name and ECID; i = 3 gives "Bench Phone
    // 3", ECID "0xB0003" and capture identifier "bench-00000000000B0003".
    for (int i = 0; i < sessions; ++i) {
        char ecid[32];
        std::snprintf(ecid, sizeof ecid, "0x%X", 0xB0000 + i);
        char captureIdentifier[64];
        std::snprintf(captureIdentifier, sizeof captureIdentifier, "bench-%016X", 0xB0000 + i);
        const std::string name = "Bench Phone " + std::to_string(i);
        rig.startSimulator({"--name", name, "--ecid", ecid});
        // Half hinge, half attitude, each session its own device.
        requests.push_back(pollRequest(i % 2 == 0 ? Stream::duoHinge : Stream::iPhoneAttitude, captureIdentifier, name));
    }
    // The helper starts only after every simulator is serving.
    rig.startHelper();
    const pid_t helper = rig.helper().pid();
    // The idle reading comes before any client has polled, so no session exists yet.
    const long idleKiB = statusField(helper, "VmRSS").value_or(0);

    Client client(requests);
    if (!client.pollUntil([&] { return client.allStreamingWithSamples(); }, 60s))
        throw std::runtime_error("the phone streams did not all start:\n" + rig.output());
    client.takeReceived();

    std::printf("memory: OrbiselHelper --serve, %d phone sessions streaming (one device each), each polled at "
                "10 Hz, %d s\n", sessions, duration);
    std::printf("  idle, before any session: %.1f MiB\n", static_cast<double>(idleKiB) / 1024);
    std::vector<long> samples;
    std::vector<long> full;  // once every session's 1024-sample buffer has filled (20.5 s at 50 Hz)
    const auto start = std::chrono::steady_clock::now();
    const double cpuBefore = cpuSeconds(helper).value_or(0);
    // Samples are taken every 5 s from t = 0 up to the first multiple of 5 at or past `duration`;
    // duration 60 gives 13 samples, t = 0 to 60.
    for (int t = 0;; t += 5) {
        const long kib = statusField(helper, "VmRSS").value_or(0);
        samples.push_back(kib);
        // At t ≥ 25 s, past the 20.5 s buffer-fill time, a reading also counts toward the
        // full-buffer range.
        if (t >= 25) full.push_back(kib);
        std::printf("  t=%3d s  VmRSS %.2f MiB  threads %ld\n", t, static_cast<double>(kib) / 1024,
                    statusField(helper, "Threads").value_or(0));
        if (t >= duration) break;
        // Deadlines count from `start`, not from the previous sample, so sampling does not drift;
        // the 10 s limit only bounds a stalled wait.
        const auto next = start + std::chrono::seconds(t + 5);
        client.pollUntil([&] { return std::chrono::steady_clock::now() >= next; }, 10s);
    }
    const double elapsed = seconds(std::chrono::steady_clock::now() - start);
    const double cpu = cpuSeconds(helper).value_or(0) - cpuBefore;
    std::uint64_t total = 0;
    for (const auto n : client.takeReceived()) total += n;

    const auto mib = [](long kib) { return static_cast<double>(kib) / 1024; };
    // `samples` always holds at least the t = 0 reading, so front, back and max_element are valid.
    std::printf("  VmRSS first %.2f / peak %.2f / last %.2f MiB; VmHWM %.2f MiB   (target: under 30 MiB, flat)\n",
                mib(samples.front()), mib(*std::max_element(samples.begin(), samples.end())), mib(samples.back()),
                mib(statusField(helper, "VmHWM").value_or(0)));
    // `full` stays empty when the duration is under 25 s, and that line is skipped.
    if (!full.empty())
        std::printf("  from t=25 s, buffers full: lowest %.2f / highest %.2f MiB\n",
                    mib(*std::min_element(full.begin(), full.end())), mib(*std::max_element(full.begin(), full.end())));
    std::printf("  samples received %.1f/s in all; failed polls %" PRIu64 "; helper CPU %.2f%% of one core\n",
                static_cast<double>(total) / elapsed, client.failures(), 100 * cpu / elapsed);
    return 0;
}

}  // namespace orbisel::bench
