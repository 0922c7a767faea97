#pragma once

#include "HelperSensorSource.h"

#include <array>
#include <cmath>
#include <cstddef>

namespace orbisel::bench {

// Hinge readings as a Duo reports them: angles at a ten-thousandth of a degree, about
// 60 Hz, on a sensor clock counted in microseconds. Deterministic, so every run encodes
// the same bytes.
struct HingeReading {
    std::array<double, 2> values;  // angle, mechanicalAngle
    double sensorTime;
};

// Dividing by an exact power of ten gives the double nearest the decimal, so these print
// as the short decimals a sensor sends, not as 17-digit neighbours of them.
inline double roundTo(double value, double perUnit) { return std::round(value * perUnit) / perUnit; }

inline HingeReading hingeReading(std::size_t i) {
    const double x = static_cast<double>(i);
    const double angle = roundTo(120.0 + 45.0 * std::sin(x * 0.02), 1e4);
    const double mechanical = roundTo(angle + 0.35 * std::cos(x * 0.1), 1e4);
    return {{angle, mechanical}, roundTo(12345.678901 + x / 60.0, 1e6)};
}

// Stands in for a sensor. Hands the session `prefill` readings from inside start(), which a
// real source may do too, and keeps its callback so a benchmark can deliver more, as the
// source's own thread would.
class BenchSource final : public HelperSensorSource {
public:
    explicit BenchSource(std::size_t prefill = 0) : prefill_(prefill) {}

    void start(SampleCallback sample, StatusCallback) override {
        sample_ = std::move(sample);
        for (std::size_t i = 0; i < prefill_; ++i) deliverNext();
    }
    void stop() override {}

    void deliverNext() {
        const HingeReading r = hingeReading(next_++);
        sample_(r.values, true, r.sensorTime);
    }

private:
    std::size_t prefill_;
    std::size_t next_ = 0;
    SampleCallback sample_;
};

}  // namespace orbisel::bench
