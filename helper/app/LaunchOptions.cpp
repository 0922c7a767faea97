#include "LaunchOptions.h"

#include <algorithm>
#include <cstdlib>

namespace orbisel {

LaunchOptions LaunchOptions::parse(const std::vector<std::string>& arguments) {
    LaunchOptions options;
    options.serve = std::find(arguments.begin(), arguments.end(), kServeArgument) != arguments.end();
    return options;
}

bool windowSystemAvailable() {
    for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

}  // namespace orbisel
