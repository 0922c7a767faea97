#pragma once

#include <cstddef>
#include <string>

namespace orbisel::bench {

// The encoding benchmark compares writeJson with a plain writer; that only means something
// if both write the same bytes. False, with `why`, when they do not.
bool plainWriterMatches(std::string& why);

}  // namespace orbisel::bench
