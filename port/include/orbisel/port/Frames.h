#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Frames on the port. All integers little-endian.
//   request: message id (int32), payload length (uint32), payload
//   reply:   payload length (uint32), payload   (length 0: the reply with no data)
namespace orbisel::port {

inline constexpr std::size_t kRequestHeaderSize = 8;
inline constexpr std::size_t kReplyHeaderSize = 4;

void appendRequestFrame(std::string& out, std::int32_t messageId, std::string_view payload);
void appendReplyFrame(std::string& out, std::string_view payload);

// Writes the kReplyHeaderSize bytes of a reply header, for callers that send it apart
// from its payload.
void putReplyHeader(char* out, std::size_t payloadLength);

struct RequestFrame {
    std::int32_t messageId = 0;
    std::string_view payload;  // points into the buffer given to decodeRequestFrame
};

enum class DecodeResult { NeedMore, Frame, TooLarge };

// Looks for one whole request at the front of `buffer`. On Frame, `consumed` is its size.
// TooLarge as soon as the header declares more than `maxPayload`, before the payload arrives.
DecodeResult decodeRequestFrame(std::string_view buffer, std::uint32_t maxPayload, RequestFrame& frame,
                                std::size_t& consumed);

std::uint32_t readLittleEndian32(const char* bytes);

}  // namespace orbisel::port
