#pragma once

#include <orbisel/devicesupport/Result.h>

#include <string>

namespace orbisel::devicebridge {

// No unique device matches a request; `detail` tells the user what to do.
struct NotFound {
    std::string detail;
};

// The device can never deliver the stream asked for.
struct Unsupported {
    std::string detail;
};

// What the task's own interrupted waits end with; never reported, since a cancelled task
// ends quietly.
inline devicesupport::Error cancelledError() { return devicesupport::Error("Cancelled."); }

}  // namespace orbisel::devicebridge
