#pragma once

#include "HelperSensorSource.h"
#include "orbisel/testing/FakeClock.h"

#include <functional>
#include <memory>
#include <mutex>

namespace orbisel::testing {

// What a test can see of a scripted source, also after the source is gone.
struct SourceLog {
    int starts = 0;
    int stops = 0;
    SampleCallback sample;
    StatusCallback status;
};

// A source that records its calls and keeps its callbacks where the test can fire them,
// as a real source's threads would.
class ScriptedSource final : public HelperSensorSource {
public:
    explicit ScriptedSource(std::shared_ptr<SourceLog> log, std::function<void(SourceLog&)> onStart = {},
                            std::function<void(SourceLog&)> onStop = {});
    void start(SampleCallback sample, StatusCallback status) override;
    void stop() override;

private:
    std::shared_ptr<SourceLog> log_;
    std::function<void(SourceLog&)> onStart_;
    std::function<void(SourceLog&)> onStop_;
};

}  // namespace orbisel::testing
