#include "WindowModule.h"

#include <dlfcn.h>
#include <filesystem>
#include <system_error>

namespace orbisel {

std::unique_ptr<WindowSystem> loadWindowSystem(int& argc, char** argv, std::string& error) {
    std::error_code failed;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", failed);
    if (failed) {
        error = "cannot find the application folder: " + failed.message();
        return nullptr;
    }
    // By full path only: never from the library search path.
    const std::string module = (executable.parent_path() / kWindowModulePath).string();
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        error = ::dlerror();
        return nullptr;
    }
    using Entry = WindowSystem* (*)(int*, char**);
    const auto entry = reinterpret_cast<Entry>(::dlsym(handle, kWindowSystemEntry));
    if (!entry) {
        error = module + " has no " + kWindowSystemEntry;
        return nullptr;
    }
    return std::unique_ptr<WindowSystem>(entry(&argc, argv));
}

}  // namespace orbisel
