/*
 * Polls a condition against a steady-clock deadline, which wall-clock changes cannot move.
 */
#include "orbisel/testing/Eventually.h"

#include <thread>

namespace orbisel::testing {

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                const std::function<void()>& between) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition()) return true;
        // A final check at the deadline catches a condition met during the last wait.
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        if (between) between();
        else std::this_thread::sleep_for(2ms);
    }
}

}  // namespace orbisel::testing
