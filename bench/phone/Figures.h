#pragma once

// Small readers and summaries shared by the phone stream benchmark's modes.

#include <cstddef>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orbisel::bench {

// CLOCK_MONOTONIC in seconds: the clock the helper's sessions and a stamping simulator use.
double monotonicSeconds();

struct Distribution {
    std::size_t count = 0;
    double median = 0, p90 = 0, p99 = 0, max = 0;
};
// Nearest-rank percentiles of `values` (sorted in place).
Distribution distribution(std::vector<double>& values);
// "n=…  median … p90 … p99 … max …" with the values scaled by `scale` and suffixed by `unit`.
std::string describe(const Distribution& d, double scale, const char* unit);

// utime + stime of every thread the process has had, in seconds (/proc/PID/stat).
std::optional<double> cpuSeconds(pid_t pid);
// A "Name:   123 kB" field of /proc/PID/status in KiB (VmRSS, VmHWM), or a count (Threads).
std::optional<long> statusField(pid_t pid, const std::string& name);

}  // namespace orbisel::bench
