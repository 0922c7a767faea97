#pragma once

#include "orbisel/devicesupport/Motion.h"

#include <string>
#include <vector>

namespace orbisel::simulator {

// A recorded motion, angles in degrees; each snapshot's timestamp is its time in the trace.
struct Trace {
    std::vector<devicesupport::HingeAngleSnapshot> hinge;
    std::vector<devicesupport::SpatialOrientationSnapshot> attitude;
};

struct ParsedTrace {
    Trace trace;
    std::string error;  // "<file>:<line>: why" when the file cannot be used
};

ParsedTrace parseTrace(const std::string& text, const std::string& fileName);
ParsedTrace loadTrace(const std::string& path);

}  // namespace orbisel::simulator
