#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orbisel::virtualsensor {

// What the sensor does with one feature-report request.
struct Answer {
    enum class Kind {
        angle,        // report 1 with the angle: three bytes
        shortReport,  // report 1 cut to two bytes
        error,        // the request fails with `error` (an errno value)
        none,         // the request is left unanswered; the kernel gives up on it
    };
    Kind kind = Kind::error;
    std::uint16_t angle = 0;
    int error = 0;

    friend bool operator==(const Answer&, const Answer&) = default;
};

// One script step. Answer steps are used up by requests, one per request; the others run
// as soon as the script reaches them.
struct Step {
    enum class Kind { answer, sleep, destroy, create, quit };
    Kind kind = Kind::answer;
    Answer answer;
    std::chrono::milliseconds duration{0};  // sleep only

    friend bool operator==(const Step&, const Step&) = default;
};

struct ParsedLine {
    std::vector<Step> steps;  // empty for blank and comment lines
    std::string error;        // empty when the line was fine
};

// The most steps one line may stand for (a sweep over the whole 16-bit range fits).
inline constexpr std::size_t kMaxStepsPerLine = 65536;

ParsedLine parseLine(std::string_view line);

// The script language, as --help and the README show it.
std::string scriptHelp();

}  // namespace orbisel::virtualsensor
