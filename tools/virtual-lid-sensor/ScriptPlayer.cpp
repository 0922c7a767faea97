/*
 * Steps through the queued script. nextControl pops control steps and starts sleeps; answerRequest
 * consumes a leading answer step or repeats the last answer. Both clear an expired sleep through
 * sleeping().
 */
#include "ScriptPlayer.h"

namespace orbisel::virtualsensor {

void ScriptPlayer::append(const std::vector<Step>& steps) { steps_.insert(steps_.end(), steps.begin(), steps.end()); }

bool ScriptPlayer::sleeping(Clock::time_point now) {
    // A sleep counts as over exactly at its wake time; clearing it here makes wakeTime() return
    // nothing afterwards.
    if (sleepingUntil_ && now >= *sleepingUntil_) sleepingUntil_.reset();
    return sleepingUntil_.has_value();
}

std::optional<Step::Kind> ScriptPlayer::nextControl(Clock::time_point now) {
    while (!sleeping(now) && !steps_.empty()) {
        const Step step = steps_.front();
        // An answer at the front holds back every later step until a request uses it up.
        if (step.kind == Step::Kind::answer) return std::nullopt;
        steps_.pop_front();
        if (step.kind == Step::Kind::sleep) {
            // Timed from when the script reaches the sleep, not from when it was read.
            sleepingUntil_ = now + step.duration;
            continue;
        }
        return step.kind;
    }
    return std::nullopt;
}

Answer ScriptPlayer::answerRequest(Clock::time_point now) {
    // While sleeping, or when the next step is not an answer, last_ is returned unchanged; before
    // any answer that is the EIO error.
    if (!sleeping(now) && !steps_.empty() && steps_.front().kind == Step::Kind::answer) {
        last_ = steps_.front().answer;
        steps_.pop_front();
    }
    return last_;
}

}  // namespace orbisel::virtualsensor
