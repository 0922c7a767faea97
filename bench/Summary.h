#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace orbisel::bench {

struct Percentiles {
    double p50 = 0;
    double p99 = 0;
    std::size_t count = 0;
};

// Nearest-rank percentiles; all zero for no values.
Percentiles percentiles(std::vector<double> values);

// Round-trip latencies in microseconds, pooled under `label` across client threads and
// repetitions: GB's own time for a threaded run is wall time over all clients' iterations,
// which is throughput, not what one client waits.
void recordLatencies(const std::string& label, const std::vector<double>& micros);

// A budget: `subject` may take at most `limit` times `baseline` (both median CPU times, or
// both median round-trip latencies when `latency`). A limit of 0 only shows the ratio.
struct Target {
    std::string what;
    std::string subject;
    std::string baseline;
    double limit = 0;
    bool latency = false;
};
void addTarget(Target target);

// Prints GB's table as usual and keeps each benchmark's median time for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    SummaryReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override;

    // Median times, the round-trip latencies and every target's ratio. Informational: a
    // missed target is printed, not turned into an exit status, since one noisy run on a
    // busy machine says little on its own.
    void printSummary(std::ostream& out) const;

private:
    std::map<std::string, double> medianMicros_;
};

}  // namespace orbisel::bench
