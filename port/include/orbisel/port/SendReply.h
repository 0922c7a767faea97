#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orbisel::port {

// Sends as much of one reply frame as a non-blocking socket takes now, with a single
// writev and without copying the payload. The frame's size in bytes is
// kReplyHeaderSize + payload.size(); returns how many of them went, or -1 when the
// connection broke.
std::ptrdiff_t trySendReplyFrame(int fd, std::string_view payload);

// The same, appending whatever the socket does not take now to `unsent`, to be written
// later. False when the connection broke.
bool sendReplyFrame(int fd, std::string_view payload, std::string& unsent);

}  // namespace orbisel::port
