/*
 * Turns raw timings and /proc readings into benchmark figures: a monotonic clock in seconds,
 * nearest-rank percentile summaries with a one-line printable form, and a process's CPU time and
 * status fields read from /proc. The functions share no state; distribution sorts the caller's
 * vector in place, so callers pass one whose order no longer matters.
 */
#include "Figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace orbisel::bench {

double monotonicSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

Distribution distribution(std::vector<double>& values) {
    Distribution d;
    d.count = values.size();
    // An empty input gives count 0 with every figure left at 0.
    if (values.empty()) return d;
    std::sort(values.begin(), values.end());
    const auto rank = [&](double p) {
        // Nearest rank: the index is ceil(p·n), clamped to 1..n and then made zero-based; with n =
        // 10, p = 0.9 gives ceil(9) = 9 → values[8] and p = 0.99 gives ceil(9.9) = 10 → values[9],
        // the maximum.
        const auto index = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
        return values[std::clamp<std::size_t>(index, 1, values.size()) - 1];
    };
    d.median = rank(0.5);
    d.p90 = rank(0.9);
    d.p99 = rank(0.99);
    d.max = values.back();
    return d;
}

std::string describe(const Distribution& d, double scale, const char* unit) {
    char text[200];
    // snprintf cuts the text at 199 characters rather than overflowing the buffer.
    std::snprintf(text, sizeof text, "n=%zu  median %.3f%s  p90 %.3f%s  p99 %.3f%s  max %.3f%s", d.count,
                  d.median * scale, unit, d.p90 * scale, unit, d.p99 * scale, unit, d.max * scale, unit);
    return text;
}

std::optional<double> cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    // The command name may hold spaces and parentheses; the fields start after the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // close + 2 skips ") ", so the first token read is field 3 of the stat line.
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    // Fields 14 and 15 are utime and stime in clock ticks; if the line ends early they stay 0.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    // Ticks become seconds through the system's tick rate; for example, 250 ticks at 100 ticks/s
    // gives 2.5 s.
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::optional<long> statusField(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        // rfind at position 0 is a prefix test, so "VmRSS" matches only a line starting "VmRSS:";
        // stol then skips the padding and stops before " kB".
        if (line.rfind(name + ":", 0) != 0) continue;
        return std::stol(line.substr(name.size() + 1));
    }
    // A missing or unreadable status file, or no matching line, gives nullopt.
    return std::nullopt;
}

}  // namespace orbisel::bench
