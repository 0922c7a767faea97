#pragma once

#include <string>
#include <string_view>

namespace orbisel::port {

// Sends one reply frame on a non-blocking socket with a single writev, without copying the
// payload. Whatever the socket does not take now is appended to `unsent`, to be written
// later. False when the connection broke.
bool sendReplyFrame(int fd, std::string_view payload, std::string& unsent);

}  // namespace orbisel::port
