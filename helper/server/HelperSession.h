#pragma once

#include "Guarded.h"
#include "HelperSensorSource.h"
#include "SensorClock.h"
#include "UptimeClock.h"
#include "orbisel/wire/Records.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>

namespace orbisel {

// One live stream served to one client: owns its running source, numbers the source's
// readings, maps their times onto the uptime clock and keeps the latest 1024 for polls.
//
// Threads: the source calls record() and update() from its own threads; poll(), creation
// and lastPoll() belong to the main thread. The guarded state is touched only under its
// lock, and no source is ever called with the lock held.
class HelperSession : public std::enable_shared_from_this<HelperSession> {
public:
    static constexpr std::size_t kMaxSamples = 1024;

    // Starts the source as its last step; the source's callbacks hold the session weakly,
    // so one arriving after the session is gone does nothing. Should start() throw, the
    // source is stopped and the exception passed on.
    static std::shared_ptr<HelperSession> create(OrbiselHelperWire::Stream stream,
                                                 std::unique_ptr<HelperSensorSource> source,
                                                 const UptimeClock& clock = SystemUptimeClock::shared());

    const OrbiselHelperWire::Uuid& id() const { return id_; }
    OrbiselHelperWire::Stream stream() const { return stream_; }
    HelperSensorSource& source() const { return *source_; }
    double lastPoll() const { return lastPoll_; }  // main thread

    // Fills status, detail and the samples newer than `after` into `response`.
    void poll(std::uint64_t after, OrbiselHelperWire::PollResponse& response);

    void record(std::span<const double> values, bool valid, double sensorTime);
    void update(OrbiselHelperWire::HelperStreamStatus status, const std::string& detail);

    HelperSession(OrbiselHelperWire::Stream stream, std::unique_ptr<HelperSensorSource> source,
                  const UptimeClock& clock);  // use create()

private:
    struct State {
        SensorClock clock;
        std::deque<OrbiselHelperWire::Sample> samples;
        std::uint64_t nextSequence = 1;
        OrbiselHelperWire::HelperStreamStatus status = OrbiselHelperWire::HelperStreamStatus::connecting;
        std::string detail;
    };

    const OrbiselHelperWire::Uuid id_;
    const OrbiselHelperWire::Stream stream_;
    const std::unique_ptr<HelperSensorSource> source_;
    const UptimeClock& uptime_;
    Guarded<State> state_;
    double lastPoll_;  // written by poll() and read by the reaper, both on the main thread
};

}  // namespace orbisel
