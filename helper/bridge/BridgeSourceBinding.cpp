/*
 * Turns a poll request into a phone-stream source built around a new bridge object, or into a
 * SourceFailure carrying a message. The loader's own failure text is checked first, so it wins
 * over the generic "could not start".
 */
#include "BridgeSourceBinding.h"

#include "BridgeSensorSource.h"

namespace orbisel {

using devicebridge::DeviceSensorBridgeStream;
using OrbiselHelperWire::Stream;

namespace {

constexpr const char* kCouldNotStart = "The device bridge could not start.";

// macLidAngle has no bridge stream and falls through to nullopt, which is reported as a failure to
// start.
std::optional<DeviceSensorBridgeStream> bridgeStream(Stream stream) {
    switch (stream) {
    case Stream::duoHinge: return DeviceSensorBridgeStream::duoHinge;
    case Stream::iPhoneAttitude: return DeviceSensorBridgeStream::iPhoneAttitude;
    case Stream::macLidAngle: break;
    }
    return std::nullopt;
}

}  // namespace

SourceResult makeBridgeSource(const std::optional<std::string>& loaderFailure,
                              const devicebridge::BridgeClass* bridgeType,
                              const OrbiselHelperWire::PollRequest& request) {
    if (loaderFailure) return SourceFailure{*loaderFailure};
    const auto stream = bridgeStream(request.stream);
    if (bridgeType == nullptr || !stream) return SourceFailure{kCouldNotStart};
    BridgeObject bridge = createBridge(*bridgeType);
    // createBridge gives null when the class lacks create or destroy, or when create returns null.
    if (!bridge) return SourceFailure{kCouldNotStart};
    return std::make_unique<BridgeSensorSource>(std::move(bridge), *stream, request.captureIdentifier,
                                                request.deviceName);
}

}  // namespace orbisel
