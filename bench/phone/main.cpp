// Figures for the phone streams (see bench/README.md):
//   phone_stream_bench latency [SECONDS]          agent's write -> sample pollable, in process
//   phone_stream_bench stop [CYCLES]              a bridge object's stop() while streaming
//   phone_stream_bench cpu [SECONDS]              the real helper's CPU, two streams at 50 Hz
//   phone_stream_bench memory [SECONDS] [SESSIONS] the real helper's memory, many sessions
// Benchmarks only: nothing is asserted; the exit status reports errors.
#include "HelperProcessModes.h"
#include "InProcessModes.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

int argument(int argc, char** argv, int index, int fallback) {
    if (index >= argc) return fallback;
    const int value = std::atoi(argv[index]);
    return value > 0 ? value : fallback;
}

int usage() {
    std::fprintf(stderr,
                 "usage: phone_stream_bench latency [SECONDS=30] | stop [CYCLES=300] | cpu [SECONDS=60] |\n"
                 "                          memory [SECONDS=60] [SESSIONS=10]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string mode = argv[1];
    try {
        if (mode == "latency") return orbisel::bench::latencyMode(argument(argc, argv, 2, 30));
        if (mode == "stop") return orbisel::bench::stopMode(argument(argc, argv, 2, 300));
        if (mode == "cpu") return orbisel::bench::cpuMode(argument(argc, argv, 2, 60));
        if (mode == "memory") return orbisel::bench::memoryMode(argument(argc, argv, 2, 60), argument(argc, argv, 3, 10));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "phone_stream_bench %s: %s\n", mode.c_str(), e.what());
        return 1;
    }
    return usage();
}
