// CPU cost of a streaming lid sensor: the real sensor, its real 16 ms timer and a session,
// over a HID layer that answers every read with a still lid (this machine has no sensor).
// Prints reads per second and the process's CPU use as a share of one core.
#include "orbisel/hid/FakeHidBackend.h"
#include "HelperSession.h"
#include "MacLidAngleSensor.h"

#include <chrono>
#include <cstdio>
#include <sys/resource.h>
#include <thread>

namespace {

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main() {
    using namespace std::chrono_literals;
    auto backend = std::make_shared<orbisel::hid::FakeHidBackend>();
    backend->setDevices({orbisel::hid::FakeHidBackend::lidSensor()});
    backend->queueReads({orbisel::hid::FakeRead::angle(0x6E, 0x00)});  // 110 degrees, forever

    auto session = orbisel::HelperSession::create(OrbiselHelperWire::Stream::macLidAngle,
                                                  std::make_unique<orbisel::MacLidAngleSensor>(backend));
    std::this_thread::sleep_for(500ms);
    const int readsBefore = backend->counters().reads;
    const double cpuBefore = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(10s);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = cpuSeconds() - cpuBefore;
    const int reads = backend->counters().reads - readsBefore;
    session->source().stop();
    std::printf("lid sensor streaming: %.1f reads/s, CPU %.2f%% of one core over %.1f s\n", reads / wall,
                100.0 * cpu / wall, wall);
    return 0;
}
