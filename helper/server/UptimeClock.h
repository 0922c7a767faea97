#pragma once

namespace orbisel {

// Seconds since boot, not counting suspend: every time in the helper is on this clock.
// Injected so that reaping, idle exit and clock mapping are tested without sleeping.
class UptimeClock {
public:
    virtual ~UptimeClock() = default;
    virtual double now() const = 0;
};

// CLOCK_MONOTONIC.
class SystemUptimeClock final : public UptimeClock {
public:
    double now() const override;
    static const SystemUptimeClock& shared();
};

}  // namespace orbisel
