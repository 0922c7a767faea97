// orbisel-device-simulator: publishes one simulated phone to Orbisel's device support.
// Run with --help for the options.

#include "Options.h"
#include "Simulator.h"
#include "Trace.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/signalfd.h>
#include <sys/stat.h>

using namespace orbisel::simulator;

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const auto parsed = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "orbisel-device-simulator: %s\nRun it with --help for the options.\n", parsed.error.c_str());
        return 2;
    }
    const Options& options = parsed.options;
    if (options.help) {
        std::fputs(helpText().c_str(), stdout);
        return 0;
    }

    Trace trace;
    if (!options.tracePath.empty()) {
        auto loaded = loadTrace(options.tracePath);
        if (!loaded.error.empty()) {
            std::fprintf(stderr, "orbisel-device-simulator: %s\n", loaded.error.c_str());
            return 2;
        }
        trace = std::move(loaded.trace);
    }
    const bool traced = !options.tracePath.empty();
    const bool hinge = options.hinge.value_or(!traced || !trace.hinge.empty());
    const bool attitude = options.attitude.value_or(!traced || !trace.attitude.empty());
    if (traced && ((hinge && trace.hinge.empty()) || (attitude && trace.attitude.empty()))) {
        std::fprintf(stderr, "orbisel-device-simulator: %s has no samples for a stream --streams asks for\n",
                     options.tracePath.c_str());
        return 2;
    }

    // Only we may connect to the socket, even for the instant before it is chmod-ed.
    ::umask(077);
    std::signal(SIGPIPE, SIG_IGN);
    // Blocked before any thread starts, so every thread inherits the mask and the signals
    // arrive only through the signalfd.
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&signals, s);
    if (::sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) return 1;
    const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC);
    if (signalFd < 0) {
        std::fprintf(stderr, "orbisel-device-simulator: signalfd: %s\n", std::strerror(errno));
        return 1;
    }
    Simulator simulator(options, std::move(trace), hinge, attitude);
    return simulator.run(signalFd);
}
