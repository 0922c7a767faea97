#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace OrbiselHelperWire {

// Ordinals matter: those of the two phone streams are the device bridge's stream numbers.
enum class Stream { duoHinge = 0, iPhoneAttitude = 1, macLidAngle = 2 };

inline constexpr std::array<Stream, 3> allStreams{Stream::duoHinge, Stream::iPhoneAttitude,
                                                  Stream::macLidAngle};

constexpr std::string_view streamName(Stream stream) {
    switch (stream) {
    case Stream::duoHinge: return "duoHinge";
    case Stream::iPhoneAttitude: return "iPhoneAttitude";
    case Stream::macLidAngle: return "macLidAngle";
    }
    return {};
}

// Exact, case-sensitive match of the wire name.
constexpr std::optional<Stream> streamFromName(std::string_view name) {
    for (Stream s : allStreams)
        if (streamName(s) == name) return s;
    return std::nullopt;
}

}  // namespace OrbiselHelperWire
