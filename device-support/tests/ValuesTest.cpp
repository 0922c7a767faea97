/*
 * Checks two value types through tables of cases run in a loop. Angle values must convert to
 * degrees and back without loss, and unit names must map back to the same unit. Error descriptions
 * must come out as valid UTF-8 whatever bytes went in: good text is kept byte for byte and each
 * bad case becomes the expected run of replacement sequences.
 */
#include <orbisel/devicesupport/DeviceSupport.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <numbers>

namespace orbisel::devicesupport {
namespace {

TEST(AngleTest, ConvertsEveryUnitToDegreesAndBack) {
    const struct {
        Angle angle;
        double degrees;
    } cases[] = {{{std::numbers::pi, AngleUnit::radians}, 180.0},  {{-std::numbers::pi / 2, AngleUnit::radians}, -90.0},
                 {{200.0, AngleUnit::gradians}, 180.0},             {{0.5, AngleUnit::revolutions}, 180.0},
                 {{90.0, AngleUnit::arcMinutes}, 1.5},              {{5400.0, AngleUnit::arcSeconds}, 1.5},
                 {{-45.0, AngleUnit::degrees}, -45.0}};
    for (const auto& c : cases) {
        // Several cases expect 180 degrees, so the trace names the unit of the case that failed.
        SCOPED_TRACE(angleUnitName(c.angle.unit));
        EXPECT_DOUBLE_EQ(c.angle.toDegrees(), c.degrees);
        const Angle inDegrees = c.angle.converted(AngleUnit::degrees);
        EXPECT_EQ(inDegrees.unit, AngleUnit::degrees);
        EXPECT_DOUBLE_EQ(inDegrees.value, c.degrees);
        // The round trip must give the starting value back, e.g. 180 degrees converted to
        // revolutions gives 0.5 again.
        EXPECT_DOUBLE_EQ(inDegrees.converted(c.angle.unit).value, c.angle.value);
        EXPECT_EQ(angleUnitFromName(angleUnitName(c.angle.unit)), c.angle.unit);
    }
    // This is exact equality, not DOUBLE_EQ, so pi radians must give 180 degrees with no rounding
    // at all.
    EXPECT_EQ(Angle::radians(std::numbers::pi).toDegrees(), 180.0);
    // A capitalised spelling and an empty string both give no unit.
    EXPECT_FALSE(angleUnitFromName("Degrees"));
    EXPECT_FALSE(angleUnitFromName(""));
}

TEST(ErrorTest, DescriptionsAreAlwaysValidUtf8) {
    const std::string replacement = "\xEF\xBF\xBD";
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain text", "plain text"},
        {"Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x94\xA5", "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x94\xA5"},  // kept byte for byte
        {std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
        {"a\xFF" "b", "a" + replacement + "b"},
        {"cut \xE2\x82", "cut " + replacement},                          // truncated sequence: one replacement
        {"\xC0\xAF", replacement + replacement},                         // overlong
        {"\xED\xA0\x80", replacement + replacement + replacement},       // surrogate
        {"\xF4\x90\x80\x80", replacement + replacement + replacement + replacement},  // above U+10FFFF
        {"\x80\x80", replacement + replacement},                         // stray continuation bytes
    };
    for (const auto& c : cases) {
        const Error error(c.in);
        EXPECT_EQ(error.description(), c.out);
        // nlohmann's dump throws on invalid UTF-8, so it checks each description independently of
        // the expected string.
        EXPECT_NO_THROW((void)nlohmann::json(error.description()).dump());
    }
}

}  // namespace
}  // namespace orbisel::devicesupport
