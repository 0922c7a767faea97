#pragma once

#include "orbisel/wire/HelperStreamStatus.h"
#include "orbisel/wire/Records.h"

#include <string>
#include <string_view>

namespace orbisel::poll {

// One line, no newline: "sequence=12 time=1234.567s valid=true angle=112.50°", with only
// the angle fields the sample carries.
std::string formatSample(const OrbiselHelperWire::Sample& sample);

// "streaming (1)", or "interrupted (2): <detail>" when there is a detail.
std::string formatStatus(OrbiselHelperWire::HelperStreamStatus status, std::string_view detail);

// The whole response for a person, one item per line, each line ending in '\n'.
std::string formatResponse(const OrbiselHelperWire::PollResponse& response);

// The helper's text with control characters escaped, so it cannot break or garble a line.
std::string printable(std::string_view text);

// A raw response on one line: JSON allows line breaks only between tokens, where a space
// means the same.
std::string asOneLine(std::string_view raw);

}  // namespace orbisel::poll
