#pragma once

#include "orbisel/devicesupport/Angle.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orbisel::simulator {

struct Options {
    std::vector<std::string> names{"Simulated Foldable"};  // empty: no name published
    std::optional<std::string> productType{"iPhone19,4"};
    std::optional<std::uint64_t> ecid{0x1A2B3C4D5E6FULL};
    std::string uuid;  // empty: a random one

    std::optional<bool> hinge;     // unset: offered unless a trace lacks it
    std::optional<bool> attitude;  // unset: offered unless a trace lacks it
    std::string tracePath;
    bool loop = false;
    devicesupport::AngleUnit unit = devicesupport::AngleUnit::degrees;
    std::size_t batchSize = 1;
    bool stampSendTime = false;

    bool failConnect = false;
    std::optional<std::uint64_t> endAfter;
    bool stall = false;

    bool help = false;
};

struct ParsedOptions {
    Options options;
    std::string error;  // empty when the command line was fine
};

ParsedOptions parseOptions(const std::vector<std::string>& args);
std::string helpText();

}  // namespace orbisel::simulator
