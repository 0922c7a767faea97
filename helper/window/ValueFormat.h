#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orbisel {

// Whether `format` is a printf format that takes exactly `doubles` double arguments and
// nothing else: only floating conversions (f, F, e, E, g, G, a, A, optionally with "l"),
// flags, literal widths and precisions of at most two digits, and "%%". Positional
// conversions ("%2$.1f") are accepted when every conversion is positional and together
// they use each argument from 1 to `doubles`. Formats come from translation files, which
// must never be able to make printf read an argument that is not there.
bool formatTakesDoubles(std::string_view format, int doubles);

// `format` filled with `arguments`, printf-style, always with "." as the decimal point
// whatever the process's locale; absent when the format does not take exactly that many
// doubles.
std::optional<std::string> formatDoubles(std::string_view format, std::span<const double> arguments);

}  // namespace orbisel
