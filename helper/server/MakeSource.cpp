/*
 * Chooses the concrete source for a poll's stream: the lid stream gets a lid sensor outright,
 * while the hinge and attitude streams are built through the loaded device bridge, whose load
 * failure is passed along.
 */
#include "SourceFactory.h"

#include "BridgeSourceBinding.h"
#include "DeviceBridgeLoader.h"
#include "MacLidAngleSensor.h"

namespace orbisel {

using OrbiselHelperWire::Stream;

SourceResult makeSource(const OrbiselHelperWire::PollRequest& request) {
    switch (request.stream) {
    case Stream::macLidAngle:
        return std::make_unique<MacLidAngleSensor>();
    case Stream::duoHinge:
    case Stream::iPhoneAttitude: {
        // failure() first: the first read loads the plug-in and sets bridgeType().
        const auto& failure = DeviceBridgeLoader::failure();
        return makeBridgeSource(failure, DeviceBridgeLoader::bridgeType(), request);
    }
    }
    return SourceFailure{"The device bridge could not start."};
}

}  // namespace orbisel
