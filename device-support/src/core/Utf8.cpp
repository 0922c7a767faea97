/*
 * Copies a byte string into valid UTF-8. toValidUtf8 walks the input and asks sequenceLength how
 * long the sequence at each position is. A positive answer copies that many bytes unchanged; a
 * negative one emits one replacement character and skips that many bytes. Error's constructor
 * passes every description through it, so error text is always valid UTF-8.
 */
#include "Utf8.h"

#include "orbisel/devicesupport/Result.h"

#include <cstddef>
#include <cstdint>

namespace orbisel::devicesupport::detail {
namespace {

// Length of the well-formed sequence at `i`, or the length of the ill-formed prefix to
// replace, negated.
int sequenceLength(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t lead = byte(i);
    if (lead < 0x80) return 1;
    int length = 0;
    std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;       // no overlong forms
        else if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        else if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        // Continuation bytes, C0, C1 and F5 to FF start no sequence, so this one byte is replaced
        // on its own.
        return -1;
    }
    for (int k = 1; k < length; ++k) {
        const std::size_t at = i + static_cast<std::size_t>(k);
        // A sequence cut off by the end of input becomes one replacement for the bytes seen so
        // far: E2 82 at the very end returns -2.
        if (at >= s.size()) return -k;
        const std::uint8_t b = byte(at);
        const bool inRange = k == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
        if (!inRange) return -k;
    }
    return length;
}

}  // namespace

std::string toValidUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const int n = sequenceLength(bytes, i);
        if (n > 0) {
            out.append(bytes.substr(i, static_cast<std::size_t>(n)));
            i += static_cast<std::size_t>(n);
        } else {
            out.append("\xEF\xBF\xBD");
            i += static_cast<std::size_t>(-n);
        }
    }
    return out;
}

}  // namespace orbisel::devicesupport::detail

namespace orbisel::devicesupport {

Error::Error(std::string description) : description_(detail::toValidUtf8(description)) {}

}  // namespace orbisel::devicesupport
