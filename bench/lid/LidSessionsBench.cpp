// Many lid sessions at once, as a hostile local client would open them: the real server on
// its port and Qt event loop, real lid sensors on their shared worker pool, a scripted HID
// layer (this machine has no sensor). One client opens SESSIONS distinct sessions and then
// goes quiet; a reaper drops idle sessions every second as the application does; another
// client polls its own session every 10 ms throughout.
//
// Prints the process's peak threads and resident memory, the time to create the sessions,
// the time from the last poll until the reaper has dropped them all (and until every
// sensor has released its device), and the other client's round trips.
//
// Usage: lid_sessions_bench SESSIONS [still|usb|none]
//   still  every sensor finds a device and reads it every 16 ms (a lid that does not move);
//          reads return at once, so the workers are as busy as they can be
//   usb    the same, but a read takes 1 ms, about what a USB feature report takes
//   none   no device: every sensor reports unsupported and stops
#include "HelperServer.h"
#include "MacLidAngleSensor.h"
#include "orbisel/hid/FakeHidBackend.h"
#include "orbisel/port/PortClient.h"
#include "orbisel/port/PortContract.h"
#include "orbisel/testing/ScopedRuntimeDir.h"
#include "orbisel/wire/Json.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using OrbiselHelperWire::PollRequest;
using OrbiselHelperWire::Stream;

struct ProcessFigures {
    long threads = 0;
    double residentMiB = 0;
};

ProcessFigures sampleProcess() {
    std::ifstream status("/proc/self/status");
    std::string line;
    ProcessFigures f;
    while (std::getline(status, line)) {
        long kib = 0;
        if (std::sscanf(line.c_str(), "Threads: %ld", &f.threads) == 1) continue;
        if (std::sscanf(line.c_str(), "VmRSS: %ld kB", &kib) == 1) f.residentMiB = static_cast<double>(kib) / 1024.0;
    }
    return f;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// CPU time of the calling thread: what it spent working, not waiting for a core.
double threadCpuMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) * 1e-6;
}

std::string pollPayload(const std::string& capture, std::uint64_t after = 0) {
    return OrbiselHelperWire::toJson(PollRequest{1, Stream::macLidAngle, capture, "Built-in Retina Display", after}).value();
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto k = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[k];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SESSIONS [still|none]\n", argv[0]);
        return 2;
    }
    const int sessions = std::atoi(argv[1]);
    const std::string mode = argc < 3 ? "still" : argv[2];
    const bool still = mode != "none";

    QCoreApplication app(argc, argv);
    orbisel::testing::ScopedRuntimeDir runtime;  // never meets a real helper
    auto hid = std::make_shared<orbisel::hid::FakeHidBackend>();
    if (still) {
        hid->setDevices({orbisel::hid::FakeHidBackend::lidSensor()});
        hid->queueReads({orbisel::hid::FakeRead::angle(0x6E, 0x00)});  // 110 degrees, forever
        if (mode == "usb") hid->setReadLatency(1ms);
    }
    orbisel::HelperServer server([&](const PollRequest&) -> orbisel::SourceResult {
        return std::make_unique<orbisel::MacLidAngleSensor>(hid);
    });
    if (!server.start()) {
        std::fprintf(stderr, "cannot serve the port: %s\n", server.portError().c_str());
        return 1;
    }

    const ProcessFigures before = sampleProcess();
    ProcessFigures peak = before;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const ProcessFigures now = sampleProcess();
        peak.threads = std::max(peak.threads, now.threads);
        peak.residentMiB = std::max(peak.residentMiB, now.residentMiB);
    });
    sampler.start(20);

    // How late the main thread comes back to its event loop: a stall there is one every
    // client sees, where a slow round trip alone may be only the client's own scheduling.
    std::vector<std::pair<Clock::time_point, double>> loopLateness;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    Clock::time_point lastBeat = Clock::now();
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        loopLateness.emplace_back(now, std::chrono::duration<double, std::milli>(now - lastBeat).count() - 5.0);
        lastBeat = now;
    });
    heartbeat.start(5);

    // As the application does: every second, drop what has not been polled for 5 s.
    std::atomic<bool> created = false;
    std::atomic<bool> reaped = false;
    Clock::time_point reapedAt{};
    QTimer reaper;
    double longestReapMs = 0;
    double longestReapCpuMs = 0;
    QObject::connect(&reaper, &QTimer::timeout, [&] {
        const auto start = Clock::now();
        const double cpuStart = threadCpuMs();
        server.reap(5.0);
        longestReapCpuMs = std::max(longestReapCpuMs, threadCpuMs() - cpuStart);
        longestReapMs = std::max(longestReapMs, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (created && !reaped && server.sessionCount() == 1) {
            reapedAt = Clock::now();
            reaped = true;
        }
    });
    reaper.start(1000);

    // The other client, polling its own session every 10 ms from start to end.
    std::atomic<bool> observing = true;
    std::vector<double> roundTripsMs;
    std::vector<Clock::time_point> roundTripStarts;
    std::thread observer([&] {
        orbisel::port::PortClient client;
        if (!client.connectToHelper()) return;
        const std::string payload = pollPayload("observer");
        std::string reply;
        while (observing) {
            const auto start = Clock::now();
            if (!client.request(orbisel::port::kPollMessageId, payload, reply)) break;
            roundTripsMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            roundTripStarts.push_back(start);
            std::this_thread::sleep_for(10ms);
        }
    });

    // The hostile client: SESSIONS distinct sessions, then silence.
    Clock::time_point createStart{}, lastPoll{};
    std::thread attacker([&] {
        std::this_thread::sleep_for(500ms);  // the observer's steady state first
        orbisel::port::PortClient client;
        if (!client.connectToHelper()) return;
        std::string reply;
        createStart = Clock::now();
        for (int i = 0; i < sessions; ++i) {
            if (!client.request(orbisel::port::kPollMessageId, pollPayload("capture-" + std::to_string(i)), reply)) {
                std::fprintf(stderr, "request %d failed: %s\n", i, client.error().c_str());
                break;
            }
        }
        lastPoll = Clock::now();
        created = true;
    });

    ProcessFigures afterCreate{};
    bool afterCreateTaken = false;
    Clock::time_point releasedAt{};
    QTimer progress;
    QObject::connect(&progress, &QTimer::timeout, [&] {
        if (created && !afterCreateTaken) {
            afterCreate = sampleProcess();
            afterCreateTaken = true;
        }
        if (!reaped) return;
        // Every sensor but the observer's has let its device go (or never had one).
        const auto c = hid->counters();
        const bool released = still ? c.devicesClosed >= c.devicesOpened - 1 : c.managersClosed >= c.managersOpened - 1;
        if (released && releasedAt == Clock::time_point{}) {
            releasedAt = Clock::now();
            QTimer::singleShot(1000, &app, &QCoreApplication::quit);  // the observer goes on a little
        }
    });
    progress.start(5);

    QTimer::singleShot(120s, &app, [&] {
        std::fprintf(stderr, "gave up after 120 s\n");
        app.quit();
    });
    app.exec();
    observing = false;
    attacker.join();
    observer.join();
    const auto counters = hid->counters();
    const ProcessFigures end = sampleProcess();
    server.stop();

    std::printf("lid sessions: %d, device: %s, pool: %zu workers\n", sessions,
                mode == "none" ? "none" : mode == "usb" ? "still lid, 1 ms reads" : "still lid, instant reads",
                orbisel::detail::WorkerPool::shared().runningWorkers());
    std::printf("  threads            before %ld, peak %ld, at the end %ld\n", before.threads, peak.threads,
                end.threads);
    std::printf("  resident memory    before %.1f MiB, after creating %.1f MiB, peak %.1f MiB\n", before.residentMiB,
                afterCreate.residentMiB, peak.residentMiB);
    std::printf("  create             %.2f s (%.0f us a session)\n", seconds(lastPoll - createStart),
                1e6 * seconds(lastPoll - createStart) / sessions);
    std::printf("  reaped             %.2f s after the last poll; every device released %.2f s after it\n",
                seconds(reapedAt - lastPoll), seconds(releasedAt - lastPoll));
    std::printf("  HID reads          %d in all\n", counters.reads);
    std::printf("  other client       %zu polls: median %.2f ms, p99 %.2f ms, worst %.2f ms\n", roundTripsMs.size(),
                percentile(roundTripsMs, 0.5), percentile(roundTripsMs, 0.99), percentile(roundTripsMs, 1.0));
    // Where the worst waits fell.
    struct Phase {
        const char* name;
        Clock::time_point from, to;
        std::vector<double> ms;
        double loopLateMs = 0;
    };
    std::vector<Phase> phases{{"before", Clock::time_point::min(), createStart, {}},
                              {"creating", createStart, lastPoll, {}},
                              {"idle sessions", lastPoll, reapedAt - 1s, {}},
                              {"reaping", reapedAt - 1s, releasedAt + 100ms, {}},
                              {"after", releasedAt + 100ms, Clock::time_point::max(), {}}};
    for (std::size_t i = 0; i < roundTripsMs.size(); ++i) {
        for (Phase& phase : phases) {
            if (roundTripStarts[i] >= phase.from && roundTripStarts[i] < phase.to) phase.ms.push_back(roundTripsMs[i]);
        }
    }
    for (const auto& [at, late] : loopLateness) {
        for (Phase& phase : phases) {
            if (at >= phase.from && at < phase.to) phase.loopLateMs = std::max(phase.loopLateMs, late);
        }
    }
    for (const Phase& phase : phases) {
        std::printf("    %-16s %4zu polls: median %.2f ms, worst %.2f ms; main loop at most %.1f ms late\n",
                    phase.name, phase.ms.size(), percentile(phase.ms, 0.5), percentile(phase.ms, 1.0),
                    phase.loopLateMs);
    }
    std::printf("  longest reap call  %.2f ms on the main thread (%.2f ms of it working)\n", longestReapMs,
                longestReapCpuMs);
    return reaped ? 0 : 1;
}
