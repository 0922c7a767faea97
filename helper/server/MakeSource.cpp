#include "SourceFactory.h"

#include "MacLidAngleSensor.h"

namespace orbisel {

using OrbiselHelperWire::Stream;

SourceResult makeSource(const OrbiselHelperWire::PollRequest& request) {
    switch (request.stream) {
    case Stream::macLidAngle:
        return std::make_unique<MacLidAngleSensor>();
    case Stream::duoHinge:
    case Stream::iPhoneAttitude:
        // The phone streams come from the device bridge plug-in, which this build does not
        // ship yet.
        return SourceFailure{"The device bridge is missing from the helper."};
    }
    return SourceFailure{"The device bridge could not start."};
}

}  // namespace orbisel
