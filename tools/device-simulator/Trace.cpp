/*
 * Turns a text recording of device motion into hinge and attitude sample lists. loadTrace reads
 * the whole file and hands it to parseTrace, which stops at the first bad line and reports it as
 * file and line number with a reason. Each line is "<time> <kind> <values>", a '#' starts a
 * comment, and blank lines are skipped. Samples of one kind must not go back in time, but hinge
 * and attitude lines may interleave freely.
 */
#include "Trace.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

namespace orbisel::simulator {
namespace {

using devicesupport::Angle;

// Far beyond any recording, and small enough that replay times fit the clock's integer.
constexpr double kLongestTrace = 1e9;

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Accepts only if the whole word is consumed and the result is finite: "1.5x" fails because
// parsing stops at 'x', and "nan" or "inf" parse but fail the isfinite check.
bool number(const std::string& text, double& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && end == text.data() + text.size() && std::isfinite(out);
}

}  // namespace

ParsedTrace parseTrace(const std::string& text, const std::string& fileName) {
    ParsedTrace parsed;
    std::istringstream in(text);
    std::string line;
    for (int lineNumber = 1; std::getline(in, line); ++lineNumber) {
        const auto fail = [&](const std::string& why) {
            return ParsedTrace{{}, fileName + ":" + std::to_string(lineNumber) + ": " + why};
        };
        if (const auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        const auto w = words(line);
        if (w.empty()) continue;
        if (w.size() < 2) return fail("expected '<time> hinge ...' or '<time> attitude ...'");

        // Values are checked before the time and the kind, so a line with both a bad number and an
        // unknown kind reports the number.
        std::vector<double> v(w.size() - 2);
        for (std::size_t k = 0; k < v.size(); ++k)
            if (!number(w[k + 2], v[k])) return fail("'" + w[k + 2] + "' is not a finite number");
        double time = 0;
        if (!number(w[0], time) || time < 0 || time > kLongestTrace)
            return fail("'" + w[0] + "' is not a time from 0 to " + std::to_string(static_cast<long>(kLongestTrace)) +
                        " seconds");

        if (w[1] == "hinge") {
            // The validity flag must be exactly 0 or 1, so "0.5" or "2" is rejected rather than
            // rounded.
            if (v.size() != 3 || (v[2] != 0 && v[2] != 1))
                return fail("expected '<time> hinge <angle> <mechanical angle> <valid: 1 or 0>'");
            // Only a strictly earlier time fails, so repeated timestamps are allowed; each kind is
            // checked against its own last sample.
            if (!parsed.trace.hinge.empty() && time < parsed.trace.hinge.back().timestamp)
                return fail("time goes backwards");
            parsed.trace.hinge.push_back({Angle::degrees(v[0]), Angle::degrees(v[1]), v[2] == 1, time});
        } else if (w[1] == "attitude") {
            if (v.size() != 3) return fail("expected '<time> attitude <roll> <pitch> <yaw>'");
            if (!parsed.trace.attitude.empty() && time < parsed.trace.attitude.back().timestamp)
                return fail("time goes backwards");
            parsed.trace.attitude.push_back({Angle::degrees(v[0]), Angle::degrees(v[1]), Angle::degrees(v[2]), time});
        } else {
            return fail("unknown kind '" + w[1] + "'; expected hinge or attitude");
        }
    }
    // A file with only comments and blank lines fails here, and the message carries no line
    // number.
    if (parsed.trace.hinge.empty() && parsed.trace.attitude.empty())
        return {{}, fileName + ": the trace holds no samples"};
    return parsed;
}

ParsedTrace loadTrace(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return {{}, path + ": cannot be read"};
    std::ostringstream text;
    text << file.rdbuf();
    // Only a hard read error counts as failure; the stream text is then parsed with the path as
    // its file name.
    if (file.bad()) return {{}, path + ": cannot be read"};
    return parseTrace(text.str(), path);
}

}  // namespace orbisel::simulator
