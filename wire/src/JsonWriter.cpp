/*
 * Appends JSON text to a string that the caller owns, and never throws. key() writes the comma
 * between object members. beginObject, beginArray and separate reset first_, so the next member or
 * element gets no comma. A value that cannot be written sets failed_ and returns early, which can
 * leave a partial token behind. finish() then cuts the string back to the length it had when the
 * writer was constructed, so earlier content survives a failed write. Callers must check finish(),
 * because the individual writers report nothing.
 */
#include "JsonWriter.h"

#include <charconv>
#include <cmath>

namespace OrbiselHelperWire::detail {
namespace {

// Continuation bytes have the form 10xxxxxx, so only the top two bits are compared.
bool isContinuation(unsigned c) { return (c & 0xC0u) == 0x80u; }

// Length of the well-formed UTF-8 sequence at `i`, or 0 when it is not one.
std::size_t utf8SequenceLength(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Bytes past the end read as 0, which is never a continuation byte and never inside a
    // second-byte range. For example, "\xE2\x82" at i=0 fails on at(2) and gives 0 rather than
    // reading out of bounds.
    const auto at = [&](std::size_t k) {
        return i + k < s.size() ? unsigned{static_cast<unsigned char>(s[i + k])} : 0u;
    };
    if (c < 0x80) return 1;
    // Lead bytes 0x80 to 0xC1 and 0xF5 to 0xFF match no branch and fall through to 0. Leads 0xC0
    // and 0xC1 could only give overlong two-byte forms, so "\xC0\xAF" is rejected here.
    if (c >= 0xC2 && c <= 0xDF) return isContinuation(at(1)) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        // After 0xE0 the second byte must be at least 0xA0; a lower byte would encode a value that
        // fits in two bytes.
        const unsigned lo = c == 0xE0 ? 0xA0 : 0x80;
        const unsigned hi = c == 0xED ? 0x9F : 0xBF;  // no surrogates
        return at(1) >= lo && at(1) <= hi && isContinuation(at(2)) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        // After 0xF0 the second byte must be at least 0x90, which rejects overlong four-byte
        // forms, just as 0xE0 does for three bytes.
        const unsigned lo = c == 0xF0 ? 0x90 : 0x80;
        const unsigned hi = c == 0xF4 ? 0x8F : 0xBF;  // nothing past U+10FFFF
        return at(1) >= lo && at(1) <= hi && isContinuation(at(2)) && isContinuation(at(3)) ? 4 : 0;
    }
    return 0;
}

}  // namespace

// Only this call inserts the separating comma, so each object member must begin with key(). The
// name is copied without any escaping.
void JsonWriter::key(std::string_view name) {
    if (!first_) out_.push_back(',');
    first_ = false;
    out_.push_back('"');
    out_.append(name);
    out_.append("\":");
}

// Writes no comma, does no UTF-8 check and leaves failed_ untouched.
void JsonWriter::rawString(std::string_view asciiText) {
    out_.push_back('"');
    out_.append(asciiText);
    out_.push_back('"');
}

void JsonWriter::value(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out_.push_back('"');
    // plainFrom marks the first byte not yet copied. Runs of bytes that need no change are
    // appended in one piece when an escape or the end of text is reached.
    std::size_t plainFrom = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
            ++i;
            continue;
        }
        // Valid multi-byte sequences are kept as raw bytes, since JSON strings may hold UTF-8. On
        // a bad sequence, the opening quote and the copied text stay in out_ until finish()
        // removes them.
        if (c >= 0x80) {
            const std::size_t n = utf8SequenceLength(text, i);
            if (n == 0) {
                failed_ = true;
                return;
            }
            i += n;
            continue;
        }
        out_.append(text.substr(plainFrom, i - plainFrom));
        switch (c) {
        case '"': out_.append("\\\""); break;
        case '\\': out_.append("\\\\"); break;
        case '\n': out_.append("\\n"); break;
        case '\r': out_.append("\\r"); break;
        case '\t': out_.append("\\t"); break;
        default:
            out_.append("\\u00");
            out_.push_back(kHex[c >> 4]);
            out_.push_back(kHex[c & 0x0F]);
        }
        // Moves the next copy run to just past the escaped byte.
        plainFrom = ++i;
    }
    out_.append(text.substr(plainFrom));
    out_.push_back('"');
}

void JsonWriter::value(std::uint64_t number) {
    // The largest uint64 has 20 digits and the smallest int64 is 20 characters with its sign, so
    // 24 bytes always suffice.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, number);
    out_.append(buf, r.ptr);
}

void JsonWriter::value(std::int64_t number) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, number);
    out_.append(buf, r.ptr);
}

void JsonWriter::value(double number) {
    // JSON has no spelling for NaN or infinity.
    if (!std::isfinite(number)) {
        failed_ = true;
        return;
    }
    // Shortest text that reads back to the same double. Readers take "-0" for the integer 0,
    // so negative zero keeps a fraction to keep its sign.
    if (number == 0 && std::signbit(number)) {
        out_.append("-0.0");
        return;
    }
    // With no format argument, to_chars produces the shortest round-trip form, which is at most 24
    // characters here, as in -2.2250738585072014e-308.
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, number);
    out_.append(buf, r.ptr);
}

void JsonWriter::value(bool flag) { out_.append(flag ? "true" : "false"); }

// failed_ is never cleared, so later calls return the same result. After a failure, out_ holds
// exactly what it held before construction.
bool JsonWriter::finish() {
    if (failed_) out_.resize(start_);
    return !failed_;
}

}  // namespace OrbiselHelperWire::detail
