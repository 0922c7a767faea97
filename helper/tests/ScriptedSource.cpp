/*
 * Counts each start and stop in the shared SourceLog and stores the session's callbacks there, so
 * a test can fire them later as a source's threads would.
 */
#include "ScriptedSource.h"

namespace orbisel::testing {

ScriptedSource::ScriptedSource(std::shared_ptr<SourceLog> log, std::function<void(SourceLog&)> onStart,
                               std::function<void(SourceLog&)> onStop)
    : log_(std::move(log)), onStart_(std::move(onStart)), onStop_(std::move(onStop)) {}

void ScriptedSource::start(SampleCallback sample, StatusCallback status) {
    ++log_->starts;
    log_->sample = std::move(sample);
    log_->status = std::move(status);
    // onStart runs after the callbacks are stored, so it can already report through them.
    if (onStart_) onStart_(*log_);
}

void ScriptedSource::stop() {
    ++log_->stops;
    if (onStop_) onStop_(*log_);
}

}  // namespace orbisel::testing
