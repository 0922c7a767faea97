#include "DeviceSupport.h"

namespace orbisel {

// MERGE: return orbisel::DeviceBridgeLoader::failure() (helper/bridge/DeviceBridgeLoader.h)
// once the loader is in this tree. Until then the bridge is never loaded, which is what
// this reports.
std::optional<std::string> deviceSupportFailure() { return std::string("The device bridge is missing from the helper."); }

}  // namespace orbisel
