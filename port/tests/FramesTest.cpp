/*
 * Checks the port's wire format: a request is an 8-byte header of message id then payload length,
 * both little-endian, and a reply is a 4-byte length before its payload.
 */
#include "orbisel/port/Frames.h"

#include <gtest/gtest.h>

using namespace orbisel::port;

TEST(Frames, RequestHeaderIsLittleEndianAndDecodesBack) {
    std::string wire;
    appendRequestFrame(wire, -2, "abc");
    // The id -2 becomes FE FF FF FF in little-endian two's complement, followed by length 3 as 03
    // 00 00 00 and then the payload.
    EXPECT_EQ(wire, std::string("\xFE\xFF\xFF\xFF\x03\x00\x00\x00" "abc", 11));

    RequestFrame frame;
    std::size_t consumed = 0;
    // Every proper prefix of the frame, the empty one included, must ask for more bytes.
    for (std::size_t cut = 0; cut < wire.size(); ++cut)
        EXPECT_EQ(decodeRequestFrame(std::string_view(wire).substr(0, cut), 1024, frame, consumed),
                  DecodeResult::NeedMore) << cut;
    // Bytes past the frame stay unread, so consumed counts only the 11 bytes of the first frame.
    wire += "next";
    ASSERT_EQ(decodeRequestFrame(wire, 1024, frame, consumed), DecodeResult::Frame);
    EXPECT_EQ(frame.messageId, -2);
    EXPECT_EQ(frame.payload, "abc");
    EXPECT_EQ(consumed, 11u);
}

TEST(Frames, OversizedLengthIsRejectedFromTheHeaderAlone) {
    std::string header;
    appendRequestFrame(header, 1, std::string(10, 'x'));
    header.resize(kRequestHeaderSize);
    RequestFrame frame;
    std::size_t consumed = 0;
    // A length of 10 over a limit of 9 fails on the header alone; at a limit of 10 the decoder
    // only waits for the payload.
    EXPECT_EQ(decodeRequestFrame(header, 9, frame, consumed), DecodeResult::TooLarge);
    EXPECT_EQ(decodeRequestFrame(header, 10, frame, consumed), DecodeResult::NeedMore);
}

TEST(Frames, ReplyFrame) {
    std::string wire;
    appendReplyFrame(wire, "");
    appendReplyFrame(wire, "hi");
    EXPECT_EQ(wire, std::string("\0\0\0\0\x02\0\0\0hi", 10));
    EXPECT_EQ(readLittleEndian32(wire.data() + 4), 2u);
}
