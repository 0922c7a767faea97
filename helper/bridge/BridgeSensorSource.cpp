#include "BridgeSensorSource.h"

#include <cstdint>

namespace orbisel {

using OrbiselHelperWire::HelperStreamStatus;

namespace {

constexpr const char* kIdentifierWithNul = "No paired device matches an identifier or name with a NUL character.";

// The adapters run on the plug-in's threads. An exception (memory exhausted while the
// session records) must not unwind through the plug-in's frames, which were not built to
// carry it: the one reading or report is dropped instead.
devicebridge::BridgeSampleCallback adaptSample(SampleCallback sample) {
    return [sample = std::move(sample)](std::span<const double> values, bool valid, double sensorTime) {
        try {
            sample(values, valid, sensorTime);
        } catch (...) {
        }
    };
}

devicebridge::BridgeStatusCallback adaptStatus(StatusCallback status) {
    return [status = std::move(status)](std::int64_t code, const char* detail) {
        // Read unsigned so that negative codes are out of range too.
        const auto number = static_cast<std::uint64_t>(code);
        if (number > static_cast<std::uint64_t>(HelperStreamStatus::deviceNotFound)) return;
        try {
            status(static_cast<HelperStreamStatus>(number), detail != nullptr ? std::string(detail) : std::string());
        } catch (...) {
        }
    };
}

}  // namespace

BridgeSensorSource::BridgeSensorSource(BridgeObject bridge, devicebridge::DeviceSensorBridgeStream stream,
                                       std::string captureIdentifier, std::string deviceName)
    : bridge_(std::move(bridge)), stream_(stream), captureIdentifier_(std::move(captureIdentifier)),
      deviceName_(std::move(deviceName)) {}

void BridgeSensorSource::start(SampleCallback sample, StatusCallback status) {
    // The bridge takes C strings: an identifier with a NUL would arrive cut short and could
    // then match a device the client never named.
    if (captureIdentifier_.find('\0') != std::string::npos || deviceName_.find('\0') != std::string::npos) {
        status(HelperStreamStatus::deviceNotFound, kIdentifierWithNul);
        return;
    }
    // The callbacks go to the plug-in, which keeps them; they hold nothing of this source.
    bridge_->start(static_cast<std::int64_t>(stream_), captureIdentifier_.c_str(), deviceName_.c_str(),
                   adaptSample(std::move(sample)), adaptStatus(std::move(status)));
}

void BridgeSensorSource::stop() { bridge_->stop(); }

}  // namespace orbisel
