// Requests arrive in whatever pieces the kernel hands over. Decoding a stream piece by
// piece must give the same frames, and stop at the same place, as decoding it whole; and
// every single answer of the decoder must agree with the frame header it looked at.
//
// Input: one byte choosing the payload limit, then pieces, each a length byte and that
// many bytes of the stream.
#include "FuzzCheck.h"
#include "orbisel/port/Frames.h"
#include "orbisel/port/PortContract.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace orbisel::port;

namespace {

std::uint32_t littleEndian(std::string_view bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value |= std::uint32_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
    return value;
}

struct Outcome {
    std::vector<std::pair<std::int32_t, std::string>> frames;
    bool tooLarge = false;
    std::size_t leftover = 0;
};

// One call, checked against the header it saw.
DecodeResult decodeChecked(std::string_view buffer, std::uint32_t limit, RequestFrame& frame, std::size_t& consumed) {
    const DecodeResult result = decodeRequestFrame(buffer, limit, frame, consumed);
    const bool haveHeader = buffer.size() >= kRequestHeaderSize;
    const std::uint32_t declared = haveHeader ? littleEndian(buffer.substr(4)) : 0;
    switch (result) {
    case DecodeResult::NeedMore:
        FUZZ_CHECK(!haveHeader || (declared <= limit && buffer.size() - kRequestHeaderSize < declared),
                   "NeedMore with a whole frame or an oversized header in the buffer");
        break;
    case DecodeResult::TooLarge:
        FUZZ_CHECK(haveHeader && declared > limit, "TooLarge for a length within the limit");
        break;
    case DecodeResult::Frame: {
        FUZZ_CHECK(haveHeader && declared <= limit, "a frame past the limit");
        FUZZ_CHECK(consumed == kRequestHeaderSize + declared && consumed <= buffer.size(),
                   "consumed is not the frame's size within the buffer");
        FUZZ_CHECK(frame.payload.data() == buffer.data() + kRequestHeaderSize && frame.payload.size() == declared,
                   "the payload is not the bytes after the header");
        FUZZ_CHECK(frame.messageId == static_cast<std::int32_t>(littleEndian(buffer)), "wrong message id");
        std::string encoded;
        appendRequestFrame(encoded, frame.messageId, frame.payload);
        FUZZ_CHECK(encoded == buffer.substr(0, consumed), "the frame does not encode back to its bytes");
        break;
    }
    }
    return result;
}

// Decodes all that `buffer` holds, as the server does after each read; false once a
// request was too large, after which the server closes the connection.
bool drain(std::string& buffer, std::uint32_t limit, Outcome& outcome) {
    for (;;) {
        RequestFrame frame;
        std::size_t consumed = 0;
        const DecodeResult result = decodeChecked(buffer, limit, frame, consumed);
        if (result == DecodeResult::NeedMore) return true;
        if (result == DecodeResult::TooLarge) {
            outcome.tooLarge = true;
            return false;
        }
        outcome.frames.emplace_back(frame.messageId, std::string(frame.payload));
        buffer.erase(0, consumed);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // Small limits reach TooLarge and frames right at the limit with small inputs.
    const std::uint32_t limit = (data[0] & 1) == 0 ? kMaxRequestPayload : data[0] >> 1;
    std::vector<std::string_view> pieces;
    for (std::size_t i = 1; i < size;) {
        const std::size_t length = std::min<std::size_t>(data[i], size - i - 1);
        pieces.emplace_back(reinterpret_cast<const char*>(data + i + 1), length);
        i += 1 + length;
    }

    Outcome piecewise;
    std::string buffer, whole;
    for (std::string_view piece : pieces) whole.append(piece);
    for (std::string_view piece : pieces) {
        buffer.append(piece);
        if (!drain(buffer, limit, piecewise)) break;
    }
    piecewise.leftover = buffer.size();

    Outcome atOnce;
    drain(whole, limit, atOnce);
    atOnce.leftover = whole.size();

    FUZZ_CHECK(piecewise.frames == atOnce.frames, "pieces decode to other frames than the whole stream");
    FUZZ_CHECK(piecewise.tooLarge == atOnce.tooLarge, "pieces and the whole stream disagree on TooLarge");
    if (!piecewise.tooLarge)
        FUZZ_CHECK(piecewise.leftover == atOnce.leftover, "pieces and the whole stream leave different tails");
    return 0;
}
