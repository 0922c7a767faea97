/*
 * Builds the guide page address from a fixed origin, an optional locale segment, a fixed path and
 * an optional fragment. Each caller-supplied part is percent-encoded byte by byte against the
 * character set allowed in its position, so reserved delimiters in the input become escapes.
 */
#include "orbisel/wire/GuideUrl.h"

namespace OrbiselHelperWire {
namespace {

constexpr std::string_view kGuidePath = "/iphone-duo-screen-recording";

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// The RFC 3986 sub-delimiters, which are allowed unescaped in both path segments and fragments.
bool isSubDelimiter(unsigned char c) { return std::string_view("!$&'()*+,;=").find(static_cast<char>(c)) != std::string_view::npos; }

// A path segment's characters: no "/", "?" or "#", which would move the text elsewhere.
bool allowedInSegment(unsigned char c) { return isUnreserved(c) || isSubDelimiter(c) || c == ':' || c == '@'; }
// A fragment may also hold "/" and "?", because once inside the fragment only "#" could end it.
bool allowedInFragment(unsigned char c) { return allowedInSegment(c) || c == '/' || c == '?'; }

// The encoding works per byte, so a multi-byte UTF-8 character becomes one escape per byte. For
// example, "é" (C3 A9) becomes "%C3%A9" and a space becomes "%20".
void appendEncoded(std::string& out, std::string_view text, bool (*allowed)(unsigned char)) {
    constexpr char kHex[] = "0123456789ABCDEF";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (allowed(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
}

}  // namespace

std::string duoGuideURL(std::string_view locale, std::optional<std::string_view> section) {
    std::string url(kVendorOrigin);
    // An empty locale would make an empty path segment; it means no particular language.
    if (locale != "en" && !locale.empty()) {
        url += '/';
        appendEncoded(url, locale, allowedInSegment);
    }
    url += kGuidePath;
    if (section) {
        url += '#';
        appendEncoded(url, *section, allowedInFragment);
    }
    return url;
}

}  // namespace OrbiselHelperWire
