/*
 * Turns a scripted Answer into what goes back for one report request: the report id followed by
 * the angle low byte then high byte, the report cut after the low byte, or an errno.
 */
#include "LidReport.h"

#include <cerrno>

namespace orbisel::virtualsensor {

Reply replyFor(const Answer& answer) {
    const auto low = static_cast<std::uint8_t>(answer.angle & 0xFFU);
    const auto high = static_cast<std::uint8_t>(answer.angle >> 8U);
    switch (answer.kind) {
    case Answer::Kind::angle:
        return {0, {kReportId, low, high}};
    case Answer::Kind::shortReport:
        return {0, {kReportId, low}};
    case Answer::Kind::error:
    case Answer::Kind::none:
        break;
    }
    // Error and none land here; an error of 0 is replaced by EIO, so the reply always carries a
    // non-zero error.
    return {answer.error != 0 ? answer.error : EIO, {}};
}

}  // namespace orbisel::virtualsensor
