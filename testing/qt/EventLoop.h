#pragma once

#include "orbisel/testing/Eventually.h"

#include <chrono>
#include <functional>

namespace orbisel::testing {

// eventually(), serving the main thread's Qt event loop between checks: for conditions that
// depend on a server or timer living on that loop.
bool eventuallyServing(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s);

// Runs `body` (blocking client calls) on its own thread while this thread keeps serving
// its Qt event loop, so a client and a server on the main loop can meet in one process.
void runBesideEventLoop(const std::function<void()>& body, std::chrono::milliseconds limit = 20s);

}  // namespace orbisel::testing
