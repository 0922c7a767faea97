#pragma once

#include "UptimeClock.h"

#include <atomic>

namespace orbisel::testing {

// An uptime clock that moves only when the test says so; safe to read from any thread.
class FakeClock final : public UptimeClock {
public:
    explicit FakeClock(double start = 1000.0) : now_(start) {}
    double now() const override { return now_.load(); }
    void set(double seconds) { now_.store(seconds); }
    void advance(double seconds) { now_.store(now_.load() + seconds); }

private:
    std::atomic<double> now_;
};

}  // namespace orbisel::testing
