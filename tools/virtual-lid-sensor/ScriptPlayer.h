#pragma once

#include "Script.h"

#include <cerrno>
#include <chrono>
#include <deque>
#include <optional>

namespace orbisel::virtualsensor {

// Plays a script against the device's requests. It does no I/O and reads no clock: the
// caller passes the time in and carries out the control steps it hands back.
class ScriptPlayer {
public:
    using Clock = std::chrono::steady_clock;

    void append(const std::vector<Step>& steps);

    // The next control step (destroy, create, quit) that is due at `now`, taking sleeps
    // as they come; nothing while sleeping or when the next step waits for a request.
    std::optional<Step::Kind> nextControl(Clock::time_point now);

    // The answer for a request arriving at `now`. Call nextControl() until it is empty
    // first, so that controls placed before an answer happen before it.
    Answer answerRequest(Clock::time_point now);

    // When a sleep ends, if the script is sleeping.
    std::optional<Clock::time_point> wakeTime() const { return sleepingUntil_; }
    // True once nothing but answers repeating the last one is left.
    bool finished() const { return steps_.empty() && !sleepingUntil_; }

private:
    bool sleeping(Clock::time_point now);

    std::deque<Step> steps_;
    std::optional<Clock::time_point> sleepingUntil_;
    Answer last_{Answer::Kind::error, 0, EIO};
};

}  // namespace orbisel::virtualsensor
