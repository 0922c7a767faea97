#include "ValueFormat.h"

#include <clocale>
#include <cstdio>
#include <locale.h>
#include <string>
#include <vector>

namespace orbisel {
namespace {

constexpr int kMaxArguments = 3;  // the most any value text takes
constexpr int kMaxDigits = 2;     // of a width or precision

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads up to kMaxDigits digits at `i`; false when there are more.
bool skipNumber(std::string_view text, std::size_t& i, int* value = nullptr) {
    int digits = 0, number = 0;
    while (i < text.size() && isDigit(text[i])) {
        if (++digits > kMaxDigits) return false;
        number = number * 10 + (text[i] - '0');
        ++i;
    }
    if (value) *value = number;
    return true;
}

struct Conversions {
    std::vector<int> arguments;  // the argument each conversion uses, in order (1-based)
    bool positional = false;
};

// Nothing when the format is not one this code will hand to printf.
std::optional<Conversions> conversions(std::string_view format) {
    if (format.find('\0') != std::string_view::npos) return std::nullopt;  // printf would stop there
    std::vector<int> used;
    bool positional = false;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        if (++i == format.size()) return std::nullopt;
        if (format[i] == '%') continue;

        // "%n$": look ahead for digits followed by '$'.
        std::size_t j = i;
        int index = 0;
        const bool hasIndex = skipNumber(format, j, &index) && j > i && j < format.size() && format[j] == '$';
        if (!used.empty() && hasIndex != positional) return std::nullopt;  // mixed forms
        positional = hasIndex;
        if (hasIndex) {
            if (index < 1) return std::nullopt;
            i = j + 1;
        }
        while (i < format.size() && std::string_view("-+ #0'").find(format[i]) != std::string_view::npos) ++i;
        if (!skipNumber(format, i)) return std::nullopt;
        if (i < format.size() && format[i] == '.') {
            ++i;
            if (!skipNumber(format, i)) return std::nullopt;
        }
        if (i < format.size() && format[i] == 'l') ++i;  // "%lf" is a double too
        if (i == format.size() || std::string_view("fFeEgGaA").find(format[i]) == std::string_view::npos)
            return std::nullopt;
        used.push_back(hasIndex ? index : static_cast<int>(used.size()) + 1);
    }
    return Conversions{used, positional};
}

locale_t cLocale() {
    static const locale_t c = ::newlocale(LC_ALL_MASK, "C", locale_t{});
    return c;
}

}  // namespace

bool formatTakesDoubles(std::string_view format, int doubles) {
    if (doubles < 0 || doubles > kMaxArguments) return false;
    const auto used = conversions(format);
    if (!used) return false;
    std::vector<bool> seen(static_cast<std::size_t>(doubles) + 1, false);
    for (const int index : used->arguments) {
        if (index > doubles) return false;
        seen[static_cast<std::size_t>(index)] = true;
    }
    for (int k = 1; k <= doubles; ++k)
        if (!seen[static_cast<std::size_t>(k)]) return false;
    // Sequential conversions must match one to one; positional ones may repeat an argument.
    return used->positional || static_cast<int>(used->arguments.size()) == doubles;
}

std::optional<std::string> formatDoubles(std::string_view format, std::span<const double> arguments) {
    const int count = static_cast<int>(arguments.size());
    if (!formatTakesDoubles(format, count)) return std::nullopt;
    double a[kMaxArguments] = {0, 0, 0};
    for (int k = 0; k < count; ++k) a[k] = arguments[static_cast<std::size_t>(k)];
    const std::string text(format);  // printf wants it terminated

    // The C locale for this thread only: the application has set the user's locale, which
    // would turn the decimal point into a comma in some languages.
    const locale_t previous = cLocale() ? ::uselocale(cLocale()) : locale_t{};
    // Checked above: the format takes only doubles, none beyond `count`; the unused
    // trailing ones are ignored by printf.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int length = std::snprintf(nullptr, 0, text.c_str(), a[0], a[1], a[2]);
    std::string out;
    if (length >= 0) {
        out.resize(static_cast<std::size_t>(length) + 1);
        std::snprintf(out.data(), out.size(), text.c_str(), a[0], a[1], a[2]);
        out.resize(static_cast<std::size_t>(length));
    }
#pragma GCC diagnostic pop
    if (previous) ::uselocale(previous);
    if (length < 0) return std::nullopt;
    return out;
}

}  // namespace orbisel
