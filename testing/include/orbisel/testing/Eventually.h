#pragma once

#include <chrono>
#include <functional>

namespace orbisel::testing {

using namespace std::chrono_literals;

// Checks `condition` until it holds or `limit` passes and returns its last value; between
// checks it runs `between` (a short sleep by default). Tests wait for conditions this way,
// never with a fixed sleep.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s,
                const std::function<void()>& between = {});

}  // namespace orbisel::testing
