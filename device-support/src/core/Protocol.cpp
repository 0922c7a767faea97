/*
 * Converts between the protocol's JSON messages and the library's types. It builds requests,
 * replies and stream batches for sending. Its decoders are strict: they check each field's
 * presence, JSON type and finiteness, and return a Result whose message names the field that
 * failed. The decoders expect an object whose "type" string has already been checked, as
 * MessageChannel::receive does. Requests carry a protocol version that decodeRequest insists on,
 * and open requests must also pass validateConfiguration. Angles travel as objects with "value"
 * and "unit".
 */
#include "Protocol.h"

#include <cmath>
#include <set>

namespace orbisel::devicesupport::detail {

using nlohmann::json;

namespace {

std::string inQuotes(std::string_view field) {
    // Built by appending: GCC 12 at -O3 sees a false overlap in "\"" + std::string(...).
    std::string quoted;
    quoted.reserve(field.size() + 2);
    quoted.push_back('"');
    quoted.append(field);
    quoted.push_back('"');
    return quoted;
}

// Any JSON number passes, integer or float, and is read as a double; the finiteness check then
// refuses infinite or NaN values.
Result<double> finiteNumber(const json& object, const char* field) {
    const auto it = object.find(field);
    if (it == object.end() || !it->is_number())
        return Error(inQuotes(field) + " is missing or not a number");
    const double value = it->get<double>();
    if (!std::isfinite(value)) return Error(inQuotes(field) + " is not a finite number");
    return value;
}

Result<std::optional<std::string>> optionalString(const json& object, const char* field) {
    const auto it = object.find(field);
    // Absent and null both mean no value, so {"name": null} and {} decode alike, while {"name": 3}
    // is an error.
    if (it == object.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return Error(inQuotes(field) + " is not a string");
    return std::optional<std::string>{it->get<std::string>()};
}

Result<bool> boolean(const json& object, const char* field) {
    const auto it = object.find(field);
    // The field is required, and neither 0 nor the string "true" counts as a boolean.
    if (it == object.end() || !it->is_boolean()) return Error(inQuotes(field) + " is missing or not true/false");
    return it->get<bool>();
}

Result<HingeAngleSnapshot> decodeHinge(const json& s) {
    if (!s.is_object()) return Error("not a JSON object");
    // Fields are checked in a fixed order, and only the first problem is reported.
    auto angle = decodeAngle(s, "angle");
    if (!angle) return angle.error();
    auto mechanical = decodeAngle(s, "mechanicalAngle");
    if (!mechanical) return mechanical.error();
    auto valid = boolean(s, "angleValid");
    if (!valid) return valid.error();
    auto timestamp = finiteNumber(s, "timestamp");
    if (!timestamp) return timestamp.error();
    return HingeAngleSnapshot{angle.value(), mechanical.value(), valid.value(), timestamp.value()};
}

Result<SpatialOrientationSnapshot> decodeSpatial(const json& s) {
    if (!s.is_object()) return Error("not a JSON object");
    SpatialOrientationSnapshot out;
    // Each pair holds a field name and a pointer into `out`, so one loop fills roll, pitch and
    // yaw.
    for (auto [field, target] : {std::pair{"roll", &out.roll}, {"pitch", &out.pitch}, {"yaw", &out.yaw}}) {
        auto angle = decodeAngle(s, field);
        if (!angle) return angle.error();
        *target = angle.value();
    }
    auto timestamp = finiteNumber(s, "timestamp");
    if (!timestamp) return timestamp.error();
    out.timestamp = timestamp.value();
    return out;
}

template <class Snapshot, class Decode>
Result<std::vector<Snapshot>> decodeBatch(const json& message, Decode decode) {
    const auto it = message.find("snapshots");
    if (it == message.end() || !it->is_array() || it->empty())
        return Error("\"snapshots\" is missing or not a non-empty array");
    std::vector<Snapshot> out;
    out.reserve(it->size());
    for (std::size_t i = 0; i < it->size(); ++i) {
        auto snapshot = decode((*it)[i]);
        // One bad snapshot rejects the whole batch, and its index is prefixed: a third snapshot
        // whose angle lacks a unit gives snapshot 2: "angle" has no "unit" string.
        if (!snapshot) return Error("snapshot " + std::to_string(i) + ": " + snapshot.error().description());
        out.push_back(snapshot.value());
    }
    return out;
}

template <class Snapshot>
json encodeSnapshots(const std::vector<Snapshot>& snapshots) {
    json array = json::array();
    for (const auto& s : snapshots) {
        // The field names mirror decodeHinge and decodeSpatial; any type other than
        // HingeAngleSnapshot is encoded with the spatial orientation fields.
        if constexpr (std::is_same_v<Snapshot, HingeAngleSnapshot>) {
            array.push_back({{"angle", encodeAngle(s.angle)},
                             {"mechanicalAngle", encodeAngle(s.mechanicalAngle)},
                             {"angleValid", s.angleValid},
                             {"timestamp", s.timestamp}});
        } else {
            array.push_back({{"roll", encodeAngle(s.roll)},
                             {"pitch", encodeAngle(s.pitch)},
                             {"yaw", encodeAngle(s.yaw)},
                             {"timestamp", s.timestamp}});
        }
    }
    // This shape is what decodeBatch reads back, though decodeBatch refuses an empty snapshots
    // array.
    return {{"type", "batch"}, {"snapshots", std::move(array)}};
}

}  // namespace

std::string_view streamKindName(StreamKind kind) {
    // Every kind other than hingeAngle is named "spatialOrientation"; streamKindFromName inverts
    // this and gives nothing for any other name.
    return kind == StreamKind::hingeAngle ? "hingeAngle" : "spatialOrientation";
}

std::optional<StreamKind> streamKindFromName(std::string_view name) {
    if (name == "hingeAngle") return StreamKind::hingeAngle;
    if (name == "spatialOrientation") return StreamKind::spatialOrientation;
    return std::nullopt;
}

// Replies and stream messages carry only "type"; makeRequest adds "version", which decodeRequest
// requires.
json makeMessage(std::string_view type) { return {{"type", type}}; }

json makeRequest(std::string_view type) { return {{"type", type}, {"version", kProtocolVersion}}; }

json makeOpenRequest(StreamKind kind, const StreamConfiguration& configuration) {
    json request = makeRequest("open");
    request["stream"] = streamKindName(kind);
    request["changeThreshold"] = encodeAngle(configuration.changeThreshold);
    // Sent as the bare count of the duration, which decodeRequest reads back as seconds.
    request["updateInterval"] = configuration.updateInterval.count();
    return request;
}

json makeError(std::string_view description) { return {{"type", "error"}, {"description", description}}; }

json encodeAngle(const Angle& angle) {
    return {{"value", angle.value}, {"unit", angleUnitName(angle.unit)}};
}

Result<Angle> decodeAngle(const json& object, const char* field) {
    const auto it = object.find(field);
    if (it == object.end() || !it->is_object())
        return Error(inQuotes(field) + " is missing or not an angle object");
    const auto unitIt = it->find("unit");
    if (unitIt == it->end() || !unitIt->is_string())
        return Error(inQuotes(field) + " has no \"unit\" string");
    const auto unit = angleUnitFromName(unitIt->get_ref<const std::string&>());
    // The unit is checked before the value, and dump() puts the rejected unit, quoted, into the
    // message.
    if (!unit) return Error(inQuotes(field) + " has an unknown unit " + unitIt->dump());
    auto value = finiteNumber(*it, "value");
    // The prefix names both the angle and its part, as in "angle": "value" is missing or not a
    // number.
    if (!value) return Error(inQuotes(field) + ": " + value.error().description());
    return Angle{value.value(), *unit};
}

json encodeInfo(const DeviceInfo& info) {
    json message = makeMessage("info");
    // Absent fields are left out rather than sent as null; decodeInfo accepts both forms.
    if (info.ecid) message["ecid"] = *info.ecid;
    if (info.name) message["name"] = *info.name;
    if (info.productType) message["productType"] = *info.productType;
    return message;
}

Result<DeviceInfo> decodeInfo(const json& message) {
    DeviceInfo info;
    if (const auto it = message.find("ecid"); it != message.end() && !it->is_null()) {
        // A signed or fractional number would otherwise be silently wrapped or truncated.
        if (!it->is_number_unsigned()) return Error("\"ecid\" is not an unsigned 64-bit integer");
        info.ecid = it->get<std::uint64_t>();
    }
    auto name = optionalString(message, "name");
    if (!name) return name.error();
    info.name = name.value();
    auto productType = optionalString(message, "productType");
    if (!productType) return productType.error();
    info.productType = productType.value();
    return info;
}

json encodeCapabilities(const Capabilities& c) {
    json message = makeMessage("capabilities");
    message["motionService"] = c.motionService;
    message["hingeAngle"] = c.hingeAngle;
    message["spatialOrientation"] = c.spatialOrientation;
    return message;
}

Result<Capabilities> decodeCapabilities(const json& message) {
    Capabilities c;
    // All three flags are required; one that is missing fails the whole message.
    for (auto [field, target] : {std::pair{"motionService", &c.motionService},
                                 {"hingeAngle", &c.hingeAngle},
                                 {"spatialOrientation", &c.spatialOrientation}}) {
        auto value = boolean(message, field);
        if (!value) return value.error();
        *target = value.value();
    }
    return c;
}

json encodeBatch(const std::vector<HingeAngleSnapshot>& snapshots) { return encodeSnapshots(snapshots); }
json encodeBatch(const std::vector<SpatialOrientationSnapshot>& snapshots) { return encodeSnapshots(snapshots); }

Result<std::vector<HingeAngleSnapshot>> decodeHingeBatch(const json& message) {
    return decodeBatch<HingeAngleSnapshot>(message, decodeHinge);
}

Result<std::vector<SpatialOrientationSnapshot>> decodeSpatialBatch(const json& message) {
    return decodeBatch<SpatialOrientationSnapshot>(message, decodeSpatial);
}

Result<void> validateConfiguration(const StreamConfiguration& configuration) {
    const double threshold = configuration.changeThreshold.value;
    // A threshold of 0 is allowed, NaN and infinity fail isfinite, and only the number is checked,
    // whatever its unit.
    if (!std::isfinite(threshold) || threshold < 0)
        return Error("the change threshold must be a finite angle of at least zero");
    const double interval = configuration.updateInterval.count();
    // Zero is refused along with negative values, so 0.5 passes and 0 does not.
    if (!std::isfinite(interval) || interval <= 0)
        return Error("the update interval must be a positive, finite number of seconds");
    return {};
}

Result<Request> decodeRequest(const json& message) {
    const auto version = message.find("version");
    // The version must be an integer equal to kProtocolVersion; a number written with a decimal
    // point fails is_number_integer even when its value matches.
    if (version == message.end() || !version->is_number_integer() || version->get<std::int64_t>() != kProtocolVersion)
        return Error("unsupported protocol version; this agent speaks version " + std::to_string(kProtocolVersion));
    Request request;
    // at() and get<std::string>() throw when "type" is absent or not a string, so this relies on a
    // prior check such as the one in MessageChannel::receive.
    request.type = message.at("type").get<std::string>();
    // Any request outside these four is refused before its other fields are read.
    static const std::set<std::string, std::less<>> known{"info", "connect", "capabilities", "open"};
    if (!known.contains(request.type)) return Error("unknown request " + inQuotes(request.type));
    // Requests other than open are returned with only their type set.
    if (request.type != "open") return request;

    const auto stream = message.find("stream");
    const auto kind = stream != message.end() && stream->is_string()
                          ? streamKindFromName(stream->get_ref<const std::string&>())
                          : std::nullopt;
    if (!kind) return Error("\"stream\" must be \"hingeAngle\" or \"spatialOrientation\"");
    request.stream = *kind;
    auto threshold = decodeAngle(message, "changeThreshold");
    if (!threshold) return threshold.error();
    auto interval = finiteNumber(message, "updateInterval");
    if (!interval) return interval.error();
    // duration<double> counts seconds by default, so an updateInterval of 0.05 means 50 ms.
    request.configuration = {threshold.value(), std::chrono::duration<double>(interval.value())};
    if (auto valid = validateConfiguration(request.configuration); !valid) return valid.error();
    return request;
}

Result<std::string> decodeErrorDescription(const json& message) {
    const auto it = message.find("description");
    // A description is required, so an error message without one becomes a decode error of its
    // own.
    if (it == message.end() || !it->is_string()) return Error("error message without a \"description\" string");
    return it->get<std::string>();
}

}  // namespace orbisel::devicesupport::detail
