#pragma once

#include "WindowSystem.h"

#include <memory>
#include <string>

namespace orbisel {

// The window module's file, relative to the folder of the helper executable.
inline constexpr const char* kWindowModulePath = "lib/libOrbiselHelperWindow.so";

// Loads the window module from the application folder and creates the window system,
// with its application object. Null, with `error` set, when the module cannot be loaded.
// The module stays loaded for the life of the process.
std::unique_ptr<WindowSystem> loadWindowSystem(int& argc, char** argv, std::string& error);

}  // namespace orbisel
