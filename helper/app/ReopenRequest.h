#pragma once

#include <string>

namespace orbisel {

enum class ReopenOutcome {
    shown,       // the running helper brought up its window; this process is not needed
    handedOver,  // the running helper has no window system and is giving up the port
    failed,      // it could not be reached; `error` says why
};

// Asks the helper that holds the port to show its window.
ReopenOutcome askRunningHelperToShowWindow(std::string& error);

}  // namespace orbisel
