/*
 * Starts the device simulator as a child process, with its path put before the caller's arguments,
 * stopped by SIGTERM after a five-second grace period.
 */
#include "TestSupport.h"

#include <csignal>

namespace orbisel::devicesupport::testing {

std::unique_ptr<ChildProcess> startSimulator(std::vector<std::string> args) {
    args.insert(args.begin(), ORBISEL_DEVICE_SIMULATOR);
    return std::make_unique<ChildProcess>(std::move(args), ChildProcess::Options{.environment = {}, .stopSignal = SIGTERM, .gracePeriod = std::chrono::seconds(5)});
}

}  // namespace orbisel::devicesupport::testing
