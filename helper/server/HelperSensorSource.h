#pragma once

#include "orbisel/wire/HelperStreamStatus.h"

#include <functional>
#include <span>
#include <string>

namespace orbisel {

// Called from the source's own threads, at any time, also while start() runs.
// `values` is only valid during the call; `sensorTime` is seconds on the source's own clock.
using SampleCallback = std::function<void(std::span<const double> values, bool valid, double sensorTime)>;
using StatusCallback = std::function<void(OrbiselHelperWire::HelperStreamStatus status, const std::string& detail)>;

// A running sensor behind one session.
//
// start(): called once, by the session as it is created, on the main thread. It returns
// without waiting for hardware or another thread; the callbacks may come from any thread,
// even before it returns. A source that cannot get what it needs (a thread, a device,
// memory) says so through the status callback with a clear text rather than by throwing.
//
// stop(): called once, by the server on the main thread, before it drops the session. It
// returns at once, never waiting for the source's threads or hardware (a HID read can take
// seconds). The source then finishes stopping on its own threads: callbacks may still be
// running, or begin, after stop() has returned, until the stop completes; after that no
// callback ever comes. The callbacks the session gives hold it weakly, so a late one finds
// it gone and does nothing.
//
// Destruction: may happen on any thread, including one of the source's own threads from
// inside one of its callbacks (a late callback held the last reference to the session).
// The destructor must neither block nor join, and must leave nothing running that uses
// the destroyed object; a source destroyed without stop() behaves as if stopped.
class HelperSensorSource {
public:
    virtual ~HelperSensorSource() = default;
    virtual void start(SampleCallback sample, StatusCallback status) = 0;
    virtual void stop() = 0;
};

}  // namespace orbisel
