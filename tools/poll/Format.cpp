/*
 * Renders poll results as human-readable text. formatResponse builds a multi-line report from
 * formatStatus and formatSample. Text received in a response passes through printable, which
 * escapes control bytes so they cannot break the layout. asOneLine only flattens line breaks.
 */
#include "Format.h"

#include <cstdio>
#include <optional>

namespace orbisel::poll {

using OrbiselHelperWire::HelperStreamStatus;
using OrbiselHelperWire::PollResponse;
using OrbiselHelperWire::Sample;

namespace {

std::string fixed(double value, int decimals) {
    char buffer[64];
    // snprintf returns the length it would have written, so n >= 64 means truncation; for example,
    // 1e70 with two decimals needs more than 70 characters, so %g prints "1e+70" instead.
    const int n = std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    if (n < 0) return "?";
    // Magnitudes too large for the buffer are not angles; show them in exponent form.
    if (static_cast<std::size_t>(n) >= sizeof buffer) {
        std::snprintf(buffer, sizeof buffer, "%g", value);
    }
    return buffer;
}

void appendAngle(std::string& line, std::string_view name, const std::optional<double>& value) {
    // An absent angle is left out entirely, so a hinge-only sample shows no roll, pitch or yaw
    // fields.
    if (!value) return;
    line += ' ';
    line += name;
    line += '=';
    line += fixed(*value, 2);
    line += "\u00B0";
}

}  // namespace

std::string formatSample(const Sample& sample) {
    std::string line = "sequence=" + std::to_string(sample.sequence);
    line += " time=" + fixed(sample.time, 3) + "s";
    line += sample.valid ? " valid=true" : " valid=false";
    appendAngle(line, "angle", sample.angle);
    appendAngle(line, "mechanicalAngle", sample.mechanicalAngle);
    appendAngle(line, "roll", sample.roll);
    appendAngle(line, "pitch", sample.pitch);
    appendAngle(line, "yaw", sample.yaw);
    return line;
}

std::string formatStatus(HelperStreamStatus status, std::string_view detail) {
    std::string text(OrbiselHelperWire::statusName(status));
    // The raw numeric value is printed next to the name, so two statuses can still be told apart
    // by number.
    text += " (" + std::to_string(static_cast<std::int64_t>(status)) + ")";
    if (!detail.empty()) text += ": " + printable(detail);
    return text;
}

std::string formatResponse(const PollResponse& response) {
    std::string text = "status: " + formatStatus(response.status, {}) + "\n";
    if (!response.detail.empty()) text += "detail: " + printable(response.detail) + "\n";
    text += "session: " + response.session.toString() + "\n";
    text += "helper version: " + printable(response.helperVersion) + "\n";
    text += "samples: " + std::to_string(response.samples.size()) + "\n";
    for (const Sample& sample : response.samples) text += formatSample(sample) + "\n";
    return text;
}

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 upward pass through unchanged, which keeps UTF-8 text intact; other
        // control bytes such as 0x1b become "\x1b".
        if (byte >= 0x20 && byte != 0x7f) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            out += escape;
        }
    }
    return out;
}

// Each CR or LF becomes one space and nothing else is escaped, so "a\r\nb" becomes "a  b" with two
// spaces.
std::string asOneLine(std::string_view raw) {
    std::string line(raw);
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    return line;
}

}  // namespace orbisel::poll
