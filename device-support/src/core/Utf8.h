#pragma once

#include <string>
#include <string_view>

namespace orbisel::devicesupport::detail {

// Replaces every maximal ill-formed subsequence with U+FFFD, as Unicode recommends, so the
// result is always valid UTF-8 and valid text stays byte-for-byte the same.
std::string toValidUtf8(std::string_view bytes);

}  // namespace orbisel::devicesupport::detail
