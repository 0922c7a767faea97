#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace orbisel::bench {

// Sessions on the benchmark's helper hold this many readings from the moment they start.
inline constexpr std::uint64_t kPrefilledSamples = 1024;

// Asks the helper serving `helperSocket` for the two replies the round trips measure and
// keeps them, by the message id the echo server answers them under. False, with `error`,
// when the helper does not answer as expected.
bool captureHelperReplies(const std::string& helperSocket, std::map<std::int32_t, std::string>& replies,
                          std::string& error);

// Round trips to the helper and to the echo server, registered once both serve.
void registerPortBenchmarks(const std::string& helperSocket, const std::string& echoSocket);

}  // namespace orbisel::bench
