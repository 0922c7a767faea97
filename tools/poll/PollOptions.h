#pragma once

#include "orbisel/wire/Records.h"
#include "orbisel/wire/Stream.h"

#include <string>
#include <vector>

namespace orbisel::poll {

// Exit statuses, as --help lists them.
inline constexpr int kExitOk = 0;
inline constexpr int kExitOutputFailed = 1;
inline constexpr int kExitNoHelper = 2;  // nobody serves the port, or the connection broke
inline constexpr int kExitBadReply = 3;  // the helper answered with no data or something unreadable
inline constexpr int kExitUsage = 64;    // EX_USAGE

struct PollOptions {
    OrbiselHelperWire::Stream stream = OrbiselHelperWire::Stream::macLidAngle;
    std::string captureIdentifier;
    std::string deviceName;
    bool follow = false;
    bool json = false;
    bool help = false;

    // The first request: `after` 0, so the helper sends everything it holds.
    OrbiselHelperWire::PollRequest request() const;
};

struct ParsedArguments {
    PollOptions options;
    std::string error;  // empty when `options` holds the command line

    bool ok() const { return error.empty(); }
};

// `arguments` excludes the program name. --help anywhere wins over every other mistake, so
// a user who asks for help gets it.
ParsedArguments parseArguments(const std::vector<std::string>& arguments);

// The one-line synopsis and the full --help text.
std::string usageLine();
std::string helpText();

}  // namespace orbisel::poll
