#pragma once

#include "orbisel/wire/HelperStreamStatus.h"
#include "orbisel/wire/Stream.h"
#include "orbisel/wire/Uuid.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace OrbiselHelperWire {

// One reading. Angles are in degrees; `time` is seconds on the helper's uptime clock.
struct Sample {
    std::uint64_t sequence = 0;
    double time = 0;
    bool valid = false;
    std::optional<double> angle;
    std::optional<double> mechanicalAngle;
    std::optional<double> roll;
    std::optional<double> pitch;
    std::optional<double> yaw;

    bool operator==(const Sample&) const = default;
};

struct PollRequest {
    std::int64_t protocolVersion = 1;  // read, never compared
    Stream stream = Stream::macLidAngle;
    std::string captureIdentifier;
    std::string deviceName;
    std::uint64_t after = 0;  // highest sequence the client already holds

    bool operator==(const PollRequest&) const = default;
};

struct PollResponse {
    std::int64_t protocolVersion = 1;
    std::string helperVersion;
    HelperStreamStatus status = HelperStreamStatus::connecting;
    std::string detail;
    Uuid session;
    std::vector<Sample> samples;  // ascending sequence

    bool operator==(const PollResponse&) const = default;
};

}  // namespace OrbiselHelperWire
