/*
 * Passes on the device-bridge loader's failure reason, or its absence when the bridge loaded.
 */
#include "DeviceSupport.h"

#include "DeviceBridgeLoader.h"

namespace orbisel {

std::optional<std::string> deviceSupportFailure() { return DeviceBridgeLoader::failure(); }

}  // namespace orbisel
