/*
 * Collects what the benchmarks measure and prints it as a summary after they run. Client threads
 * pool round-trip latencies by label into a mutex-guarded static book, registration code adds
 * targets to a static list, and the reporter keeps each benchmark's median time as runs are
 * reported. printSummary, called once RunSpecifiedBenchmarks returns, reads all three to print
 * median times, latency percentiles and each target's ratio.
 */
#include "Summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>

namespace orbisel::bench {
namespace {

struct LatencyBook {
    std::mutex mutex;
    std::map<std::string, std::vector<double>> byLabel;
};

LatencyBook& book() {
    static LatencyBook instance;
    return instance;
}

std::vector<Target>& targets() {
    // A function-local static is built on first use, so registration code running in other files'
    // static initializers can add targets before main.
    static std::vector<Target> instance;
    return instance;
}

std::string format(const char* pattern, double a, double b = 0, double c = 0) {
    char buf[128];
    std::snprintf(buf, sizeof buf, pattern, a, b, c);
    return buf;
}

}  // namespace

// Taking the values by copy lets the sort leave the caller's vector alone. Nearest rank picks
// index ceil(p·n)−1: for five values p50 is ceil(2.5)=3, the third; for one value both percentiles
// are that value.
Percentiles percentiles(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    const auto rank = [&](double p) {
        const auto k = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
        return values[std::max<std::size_t>(k, 1) - 1];
    };
    return {rank(0.50), rank(0.99), values.size()};
}

void recordLatencies(const std::string& label, const std::vector<double>& micros) {
    LatencyBook& b = book();
    // Locked because each client thread of a threaded benchmark records its own latencies.
    std::lock_guard<std::mutex> hold(b.mutex);
    std::vector<double>& all = b.byLabel[label];
    all.insert(all.end(), micros.begin(), micros.end());
}

void addTarget(Target target) { targets().push_back(std::move(target)); }

void SummaryReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        if (run.error_occurred) continue;
        // With repetitions only the median aggregate is kept; a run without repetitions keeps its
        // single iteration run.
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
        if (!median && !single) continue;
        std::string name = run.run_name.function_name;
        if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
        if (run.threads > 1) name += "/" + run.run_name.threads;
        // Work on one thread is judged by its CPU time, which a busy machine inflates far
        // less than wall time; whatever waits on a socket is measured in real time.
        const double time = run.run_name.time_type.empty() ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
        // The time is in the run's own unit; multiplying by 1e6 and dividing by that unit's
        // multiplier gives microseconds, e.g. 2500 ns × 1e6 / 1e9 = 2.5 us.
        const double micros = time * 1e6 / benchmark::GetTimeUnitMultiplier(run.time_unit);
        medianMicros_[name] = micros;
    }
}

void SummaryReporter::printSummary(std::ostream& out) const {
    LatencyBook& b = book();
    // Locked because recordLatencies writes the same book.
    std::lock_guard<std::mutex> hold(b.mutex);

    out << "\nMedian CPU time per operation (over repetitions)\n";
    for (const auto& [name, micros] : medianMicros_) {
        if (name.rfind("RoundTrip/", 0) == 0) continue;  // their latencies follow
        // Names are padded to column 44, with a single space after longer ones.
        out << "  " << name << std::string(name.size() < 44 ? 44 - name.size() : 1, ' ')
            << format("%10.2f us", micros) << "\n";
    }

    std::map<std::string, Percentiles> latency;
    if (!b.byLabel.empty()) {
        out << "\nRound-trip latency per request (pooled over clients and repetitions)\n";
        out << "  " << std::string(44, ' ') << "    median       p99   round trips\n";
    }
    for (const auto& [label, micros] : b.byLabel) {
        const Percentiles p = percentiles(micros);
        latency[label] = p;
        out << "  " << label << std::string(label.size() < 44 ? 44 - label.size() : 1, ' ')
            << format("%7.1f us %7.1f us %9.0f", p.p50, p.p99, static_cast<double>(p.count)) << "\n";
    }

    out << "\nTargets\n";
    for (const Target& t : targets()) {
        std::optional<double> subject, baseline, subjectP99, baselineP99;
        if (t.latency) {
            // Latency targets compare pooled medians and also show the p99 ratio.
            if (latency.count(t.subject)) subject = latency[t.subject].p50, subjectP99 = latency[t.subject].p99;
            if (latency.count(t.baseline)) baseline = latency[t.baseline].p50, baselineP99 = latency[t.baseline].p99;
        } else {
            if (medianMicros_.count(t.subject)) subject = medianMicros_.at(t.subject);
            if (medianMicros_.count(t.baseline)) baseline = medianMicros_.at(t.baseline);
        }
        out << "  " << t.what << std::string(t.what.size() < 44 ? 44 - t.what.size() : 1, ' ');
        // A name that did not run, or a zero baseline, prints a note instead of a ratio.
        if (!subject || !baseline || *baseline <= 0) {
            out << "not measured in this run\n";
            continue;
        }
        const double ratio = *subject / *baseline;
        out << format("%5.2fx", ratio);
        if (subjectP99 && baselineP99 && *baselineP99 > 0) out << format("  (p99 %5.2fx)", *subjectP99 / *baselineP99);
        // Example: 30 us against a 20 us baseline gives 1.50x, which passes a 1.5 limit since the
        // test is <=.
        if (t.limit > 0) out << format("   limit %.1fx  ", t.limit) << (ratio <= t.limit ? "PASS" : "MISSED");
        out << "\n";
    }
}

}  // namespace orbisel::bench
