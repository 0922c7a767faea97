#pragma once

#include <string>
#include <vector>

namespace orbisel {

// What the command line and environment decide before any application object exists.
struct LaunchOptions {
    // "--serve" anywhere among the arguments, the program path included: no window, and
    // no window system is touched at all.
    bool serve = false;

    static LaunchOptions parse(const std::vector<std::string>& arguments);
};

inline constexpr const char* kServeArgument = "--serve";

// Whether a window could be shown: a display to connect to, or a Qt platform chosen
// explicitly (for example "offscreen"; "xcb" only with an X display). Checked up front
// because Qt aborts the process when it finds no display.
bool windowSystemAvailable();

}  // namespace orbisel
