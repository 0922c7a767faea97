/*
 * Encodes and decodes the port's frames. A request is a little-endian 32-bit message id and a
 * 32-bit payload length, followed by the payload; a reply is a 32-bit length followed by the
 * payload. decodeRequestFrame takes one request at a time from the front of a receive buffer.
 */
#include "orbisel/port/Frames.h"

namespace orbisel::port {
namespace {

void putLittleEndian32(char* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::uint32_t readLittleEndian32(const char* bytes) {
    std::uint32_t value = 0;
    // Built from the highest byte down, so the bytes 01 00 00 00 give 1 whatever the host's byte
    // order.
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

void appendRequestFrame(std::string& out, std::int32_t messageId, std::string_view payload) {
    char header[kRequestHeaderSize];
    putLittleEndian32(header, static_cast<std::uint32_t>(messageId));
    putLittleEndian32(header + 4, static_cast<std::uint32_t>(payload.size()));
    out.append(header, sizeof header);
    out.append(payload);
}

void appendReplyFrame(std::string& out, std::string_view payload) {
    char header[kReplyHeaderSize];
    putReplyHeader(header, payload.size());
    out.append(header, sizeof header);
    out.append(payload);
}

void putReplyHeader(char* out, std::size_t payloadLength) {
    putLittleEndian32(out, static_cast<std::uint32_t>(payloadLength));
}

DecodeResult decodeRequestFrame(std::string_view buffer, std::uint32_t maxPayload, RequestFrame& frame,
                                std::size_t& consumed) {
    if (buffer.size() < kRequestHeaderSize) return DecodeResult::NeedMore;
    const std::uint32_t length = readLittleEndian32(buffer.data() + 4);
    if (length > maxPayload) return DecodeResult::TooLarge;
    // Runs after the size check, so an oversized length is refused from the header alone.
    // Subtracting the header size instead of adding the length avoids overflow.
    if (buffer.size() - kRequestHeaderSize < length) return DecodeResult::NeedMore;
    frame.messageId = static_cast<std::int32_t>(readLittleEndian32(buffer.data()));
    frame.payload = buffer.substr(kRequestHeaderSize, length);
    consumed = kRequestHeaderSize + length;
    return DecodeResult::Frame;
}

}  // namespace orbisel::port
