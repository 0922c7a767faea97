#pragma once

#include <optional>
#include <string>

namespace orbisel {

// Why the phones' device support cannot be used (the device bridge did not load), absent
// when it can: what the window's device-support check shows. The one place the window
// learns it.
std::optional<std::string> deviceSupportFailure();

}  // namespace orbisel
