#include "LaunchOptions.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace orbisel {

LaunchOptions LaunchOptions::parse(const std::vector<std::string>& arguments) {
    LaunchOptions options;
    options.serve = std::find(arguments.begin(), arguments.end(), kServeArgument) != arguments.end();
    return options;
}

namespace {
bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}
}  // namespace

bool windowSystemAvailable() {
    const char* platforms = std::getenv("QT_QPA_PLATFORM");
    if (!platforms || !*platforms) return isSet("WAYLAND_DISPLAY") || isSet("DISPLAY");
    // A list Qt tries in turn ("xcb;offscreen"), each name perhaps with options
    // ("xcb:option=value"). Only xcb is known to need something here: an X display.
    std::string_view rest = platforms;
    while (!rest.empty()) {
        const auto end = rest.find(';');
        const std::string_view entry = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (entry.substr(0, entry.find(':')) != "xcb" || isSet("DISPLAY")) return true;
    }
    return false;
}

}  // namespace orbisel
