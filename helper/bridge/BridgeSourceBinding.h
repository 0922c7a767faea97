#pragma once

#include "SourceFactory.h"
#include "orbisel/devicebridge/DeviceSensorBridging.h"

#include <optional>
#include <string>

namespace orbisel {

// A phone stream's source for a new session: the loader's failure when there is one, else
// a source around a new object of `bridgeType`, or the failure "The device bridge could not
// start." when no object can be made.
SourceResult makeBridgeSource(const std::optional<std::string>& loaderFailure,
                              const devicebridge::BridgeClass* bridgeType,
                              const OrbiselHelperWire::PollRequest& request);

}  // namespace orbisel
