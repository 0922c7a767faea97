/*
 * Gives each test its own plug-ins folder inside a ScopedRuntimeDir, created as the member
 * initialiser of `folder_` runs. Fixture plug-ins are copied in, or arbitrary text is written
 * under the plug-in file name. A fake device-support file can sit beside the folder.
 * loadedFixtureLog only inspects a library that is already loaded and calls its exported log
 * accessor.
 */
#include "PluginFolder.h"

#include "orbisel/devicebridge/DeviceSensorBridging.h"
#include "orbisel/testing/Files.h"

#include <dlfcn.h>
#include <filesystem>

namespace orbisel::testing {

namespace fs = std::filesystem;

std::string PluginFolder::makeFolder() const {
    const std::string folder = root_.path() + "/PlugIns";
    fs::create_directory(folder);
    // owner_all alone leaves the folder at mode 0700.
    fs::permissions(folder, fs::perms::owner_all);
    return folder;
}

std::string PluginFolder::plugin() const { return folder_ + "/" + devicebridge::kPluginFileName; }

std::string PluginFolder::deviceSupport(bool present) const {
    const std::string path = root_.path() + "/libOrbiselDeviceSupport.so";
    // The path is returned whether or not the file exists, so a test can also pass a missing
    // library.
    if (present) writeFile(path, "");
    return path;
}

void PluginFolder::put(const std::string& fixture) const {
    fs::copy_file(std::string(ORBISEL_BRIDGE_FIXTURES) + "/" + fixture + "/" + devicebridge::kPluginFileName, plugin(),
                  fs::copy_options::overwrite_existing);
    // Owner rwx plus read and execute for group and others, i.e. 0755.
    fs::permissions(plugin(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
}

void PluginFolder::putText(const std::string& text) const {
    writeFile(plugin(), text);
    // Mode 0600: readable but not executable.
    fs::permissions(plugin(), fs::perms::owner_read | fs::perms::owner_write);
}

FixtureLog* loadedFixtureLog(const std::string& path) {
    // Never closed: the plug-in stays loaded anyway.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return nullptr;
    const auto log = reinterpret_cast<FixtureLogFunction>(::dlsym(handle, kFixtureLogSymbol));
    return log != nullptr ? log() : nullptr;
}

}  // namespace orbisel::testing
