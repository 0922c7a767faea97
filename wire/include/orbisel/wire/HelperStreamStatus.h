#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace OrbiselHelperWire {

// The status integers of the whole system: the wire, the sessions and every source use them.
enum class HelperStreamStatus : std::int64_t {
    connecting = 0,
    streaming = 1,
    interrupted = 2,
    unsupported = 3,
    deviceSupportMissing = 4,
    deviceNotFound = 5,
};

// Values outside 0 to 5 have no status.
constexpr std::optional<HelperStreamStatus> statusFromInteger(std::int64_t value) {
    if (value < 0 || value > 5) return std::nullopt;
    return static_cast<HelperStreamStatus>(value);
}

constexpr std::string_view statusName(HelperStreamStatus status) {
    switch (status) {
    case HelperStreamStatus::connecting: return "connecting";
    case HelperStreamStatus::streaming: return "streaming";
    case HelperStreamStatus::interrupted: return "interrupted";
    case HelperStreamStatus::unsupported: return "unsupported";
    case HelperStreamStatus::deviceSupportMissing: return "deviceSupportMissing";
    case HelperStreamStatus::deviceNotFound: return "deviceNotFound";
    }
    return "unknown";
}

}  // namespace OrbiselHelperWire
