#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace OrbiselHelperWire {

class Uuid {
public:
    Uuid() = default;
    explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    // A random (version 4) UUID from the kernel's generator.
    static Uuid random();

    // The canonical 36-character form, in either letter case; anything else is rejected.
    static std::optional<Uuid> parse(std::string_view text);

    // Upper-case canonical form, e.g. "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0".
    std::string toString() const;
    void appendTo(std::string& out) const;

    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
    bool operator==(const Uuid&) const = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace OrbiselHelperWire
