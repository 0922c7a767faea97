#pragma once

// The messages between the library and device agents, as PROTOCOL.md describes them.
// Decoders check every JSON type before reading it: the peer is another process.

#include "orbisel/devicesupport/DeviceSupport.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orbisel::devicesupport::detail {

inline constexpr int kProtocolVersion = 1;

enum class StreamKind { hingeAngle, spatialOrientation };
std::string_view streamKindName(StreamKind kind);
std::optional<StreamKind> streamKindFromName(std::string_view name);

struct Capabilities {
    bool motionService = false;
    bool hingeAngle = false;
    bool spatialOrientation = false;
};

// Requests. Each connection carries exactly one, as its first message.
nlohmann::json makeRequest(std::string_view type);  // "info", "connect", "capabilities"
nlohmann::json makeOpenRequest(StreamKind kind, const StreamConfiguration& configuration);

// Replies and stream messages.
nlohmann::json encodeInfo(const DeviceInfo& info);
nlohmann::json encodeCapabilities(const Capabilities& capabilities);
nlohmann::json encodeBatch(const std::vector<HingeAngleSnapshot>& snapshots);
nlohmann::json encodeBatch(const std::vector<SpatialOrientationSnapshot>& snapshots);
nlohmann::json makeMessage(std::string_view type);  // "connected", "opened", "end"
nlohmann::json makeError(std::string_view description);

nlohmann::json encodeAngle(const Angle& angle);
Result<Angle> decodeAngle(const nlohmann::json& object, const char* field);

Result<DeviceInfo> decodeInfo(const nlohmann::json& message);
Result<Capabilities> decodeCapabilities(const nlohmann::json& message);
Result<std::vector<HingeAngleSnapshot>> decodeHingeBatch(const nlohmann::json& message);
Result<std::vector<SpatialOrientationSnapshot>> decodeSpatialBatch(const nlohmann::json& message);

// For an agent: checks the version, and for "open" the stream and its configuration.
struct Request {
    std::string type;
    StreamKind stream = StreamKind::hingeAngle;
    StreamConfiguration configuration;
};
Result<Request> decodeRequest(const nlohmann::json& message);

// Rejects what no agent could honour: a negative or non-finite threshold, or an update
// interval that is not a positive finite number of seconds.
Result<void> validateConfiguration(const StreamConfiguration& configuration);

// The description of an {"type":"error"} message, unchanged.
Result<std::string> decodeErrorDescription(const nlohmann::json& message);

}  // namespace orbisel::devicesupport::detail
