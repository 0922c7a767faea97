/*
 * Angles and their units, with conversion factors to degrees and the unit names used for parsing
 * and printing. Each Angle keeps its own unit; toDegrees() and converted() go through degrees,
 * using π directly for radians. Equality is exact and includes the unit.
 */
#pragma once

#include <numbers>
#include <optional>
#include <string_view>

namespace orbisel::devicesupport {

enum class AngleUnit { degrees, radians, gradians, revolutions, arcMinutes, arcSeconds };

// How many degrees one unit holds; gradians give 0.9, so 100 gradians is 90°.
constexpr double degreesPerUnit(AngleUnit unit) noexcept {
    switch (unit) {
    case AngleUnit::degrees: return 1.0;
    case AngleUnit::radians: return 180.0 / std::numbers::pi;
    case AngleUnit::gradians: return 0.9;
    case AngleUnit::revolutions: return 360.0;
    case AngleUnit::arcMinutes: return 1.0 / 60.0;
    case AngleUnit::arcSeconds: return 1.0 / 3600.0;
    }
    // Reached only for a value outside the enumerators, which is then treated as degrees.
    return 1.0;
}

// The names used on the wire and in the simulator's options.
constexpr std::string_view angleUnitName(AngleUnit unit) noexcept {
    switch (unit) {
    case AngleUnit::degrees: return "degrees";
    case AngleUnit::radians: return "radians";
    case AngleUnit::gradians: return "gradians";
    case AngleUnit::revolutions: return "revolutions";
    case AngleUnit::arcMinutes: return "arcMinutes";
    case AngleUnit::arcSeconds: return "arcSeconds";
    }
    return "degrees";
}

// An exact, case-sensitive match against angleUnitName, so "Degrees" or "deg" gives nullopt.
constexpr std::optional<AngleUnit> angleUnitFromName(std::string_view name) noexcept {
    for (AngleUnit unit : {AngleUnit::degrees, AngleUnit::radians, AngleUnit::gradians,
                           AngleUnit::revolutions, AngleUnit::arcMinutes, AngleUnit::arcSeconds})
        if (angleUnitName(unit) == name) return unit;
    return std::nullopt;
}

// An angle keeps the unit it was measured in; readers convert when they need to.
struct Angle {
    double value = 0.0;
    AngleUnit unit = AngleUnit::degrees;

    constexpr double toDegrees() const noexcept {
        // Dividing by π instead of multiplying by 180/π keeps π radians at exactly 180°.
        if (unit == AngleUnit::radians) return value * 180.0 / std::numbers::pi;
        return value * degreesPerUnit(unit);
    }
    // Goes through degrees; 90° to gradians is 90 / 0.9 = 100, and to radians is 90 · π / 180 =
    // π/2.
    constexpr Angle converted(AngleUnit to) const noexcept {
        if (to == unit) return *this;
        // Radians multiply by π/180 instead of dividing by degreesPerUnit, matching the π handling
        // in toDegrees().
        if (to == AngleUnit::radians) return {toDegrees() * std::numbers::pi / 180.0, to};
        return {toDegrees() / degreesPerUnit(to), to};
    }

    static constexpr Angle degrees(double value) noexcept { return {value, AngleUnit::degrees}; }
    static constexpr Angle radians(double value) noexcept { return {value, AngleUnit::radians}; }

    // Compares value and unit, so 180° and π radians are not equal; convert first to compare
    // measures.
    friend constexpr bool operator==(const Angle&, const Angle&) = default;
};

}  // namespace orbisel::devicesupport
