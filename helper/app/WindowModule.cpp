/*
 * Finds the window module beside the running executable and opens it with dlopen. It then builds
 * the window system through the module's one exported entry point. Every failure, a thrown
 * exception included, comes back as null with a reason in `error`.
 */
#include "WindowModule.h"

#include <dlfcn.h>
#include <filesystem>
#include <system_error>

namespace orbisel {

namespace {

std::unique_ptr<WindowSystem> load(int& argc, char** argv, std::string& error) {
    std::error_code failed;
    // /proc/self/exe names the executable itself, so the module path depends on neither the
    // working directory nor argv[0].
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", failed);
    if (failed) {
        error = "cannot find the application folder: " + failed.message();
        return nullptr;
    }
    // By full path only: never from the library search path.
    const std::string module = (executable.parent_path() / kWindowModulePath).string();
    // RTLD_NOW resolves every symbol at load time, so a missing one fails here and not partway
    // through a run. The handle is never closed here.
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = ::dlerror();
        error = reason ? reason : module + " cannot be loaded";
        return nullptr;
    }
    using Entry = WindowSystem* (*)(int*, char**, std::string*);
    const auto entry = reinterpret_cast<Entry>(::dlsym(handle, kWindowSystemEntry));
    if (!entry) {
        error = module + " has no " + kWindowSystemEntry;
        return nullptr;
    }
    std::unique_ptr<WindowSystem> system(entry(&argc, argv, &error));
    // Ensures that a null result always carries a reason, even when the entry point gave none.
    if (!system && error.empty()) error = module + " could not start its window system";
    return system;
}

}  // namespace

std::unique_ptr<WindowSystem> loadWindowSystem(int& argc, char** argv, std::string& error) {
    error.clear();
    try {
        return load(argc, argv, error);
    } catch (const std::exception& e) {
        error = e.what();
        return nullptr;
    }
}

}  // namespace orbisel
