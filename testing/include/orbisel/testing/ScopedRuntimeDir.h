#pragma once

#include <optional>
#include <string>

namespace orbisel::testing {

// A private runtime directory (mode 0700) for one test; XDG_RUNTIME_DIR points at it while
// this lives, so tests running in parallel never meet each other's helpers or devices.
class ScopedRuntimeDir {
public:
    ScopedRuntimeDir();
    ~ScopedRuntimeDir();  // restores XDG_RUNTIME_DIR and removes the directory
    ScopedRuntimeDir(const ScopedRuntimeDir&) = delete;
    ScopedRuntimeDir& operator=(const ScopedRuntimeDir&) = delete;

    const std::string& path() const { return path_; }
    // "XDG_RUNTIME_DIR=<path>", for a child process's environment.
    std::string environmentEntry() const { return "XDG_RUNTIME_DIR=" + path_; }

private:
    std::string path_;
    std::optional<std::string> saved_;
};

}  // namespace orbisel::testing
