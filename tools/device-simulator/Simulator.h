#pragma once

#include "Options.h"
#include "Trace.h"

#include "MessageChannel.h"
#include "Waker.h"
#include "orbisel/devicesupport/DeviceSupport.h"

#include <atomic>
#include <mutex>
#include <string>

namespace orbisel::simulator {

// One line per event, timestamped, so a person can follow what the device is doing.
class Log {
public:
    void line(const std::string& text);

private:
    std::mutex mutex_;
};

// Publishes one device and serves its connections until SIGINT or SIGTERM arrives on
// `signalFd` (a signalfd also carrying SIGUSR1, which renames the device).
class Simulator {
public:
    Simulator(Options options, Trace trace, bool offersHinge, bool offersAttitude);

    int run(int signalFd);

private:
    void serve(devicesupport::detail::UniqueFd fd, int id);
    template <class Snapshot>
    void stream(devicesupport::detail::MessageChannel& channel, int id,
                const devicesupport::StreamConfiguration& requested);
    void rename();
    devicesupport::DeviceInfo currentInfo() const;
    void printSummary(const std::string& uuid, const std::string& socketPath);

    Options options_;
    Trace trace_;
    bool offersHinge_;
    bool offersAttitude_;
    Log log_;
    std::atomic<std::size_t> nameIndex_{0};
    devicesupport::detail::Waker shutdown_;
    devicesupport::detail::Clock::time_point epoch_;
};

}  // namespace orbisel::simulator
