#pragma once

#include "FixtureLog.h"
#include "orbisel/testing/ScopedRuntimeDir.h"

#include <string>

namespace orbisel::testing {

// A private plug-ins folder (mode 0700, removed afterwards) for one test. Every copy put
// there is a file no test has loaded before, so a load of it is a first load.
class PluginFolder {
public:
    // The plug-ins folder; a fake device-support library can go beside it.
    const std::string& folder() const { return folder_; }
    std::string plugin() const;
    // A fake device-support library's path, created when `present`.
    std::string deviceSupport(bool present) const;

    // Copies the fixture plug-in built as `fixture` (see the fixtures' CMake) in, mode 0755.
    void put(const std::string& fixture) const;
    void putText(const std::string& text) const;

private:
    ScopedRuntimeDir root_;  // used only as a private folder
    std::string folder_ = makeFolder();
    std::string makeFolder() const;
};

// The log of the plug-in loaded from `path`, or null when it is not loaded.
FixtureLog* loadedFixtureLog(const std::string& path);

}  // namespace orbisel::testing
