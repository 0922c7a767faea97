#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace OrbiselHelperWire {

// The vendor's web site: scheme and host only.
inline constexpr std::string_view kVendorOrigin = "https://orbisel.app";

// The iPhone Duo guide page in `locale` ("en" has no locale segment; every other locale,
// en-GB included, gets its own leading one), with `section` as the fragment when given.
// Both are percent-encoded where a path segment or fragment needs it, so no text can
// change which page or host the address names.
std::string duoGuideURL(std::string_view locale, std::optional<std::string_view> section = std::nullopt);

}  // namespace OrbiselHelperWire
