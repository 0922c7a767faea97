/*
 * Finds the bridge plug-in, checks that only trusted users can change it, loads it with dlopen,
 * resolves its class and probes that class. The first check that fails becomes user-facing text. A
 * single function-static BridgeLoadOnce holds the process-wide result, so failure() and
 * bridgeType() share one load, run on first use.
 */
#include "DeviceBridgeLoader.h"

#include "PluginTrust.h"
#include "orbisel/devicesupport/InstalledPath.h"

#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <system_error>

namespace orbisel {

namespace fs = std::filesystem;
namespace bridge = devicebridge;

namespace {

constexpr const char* kNotInstalled = "Xcode device support is not installed.";
constexpr const char* kMissing = "The device bridge is missing from the helper.";
constexpr const char* kUntrusted = "The device bridge was not loaded because other users can change it.";
constexpr const char* kIncompatible = "The device bridge is incompatible with this helper.";

// Pairs the failure text with a null class, which keeps bridgeType null whenever failure is set.
DeviceBridgeLoader::Outcome failed(std::string text) { return {std::move(text), nullptr}; }

// Checks, in this order, the protocol name, the version and both function pointers, then makes and
// destroys one trial object.
bool compatible(const bridge::BridgeClass& type) {
    if (type.protocolName == nullptr || std::strcmp(type.protocolName, bridge::kProtocolName) != 0) return false;
    if (type.protocolVersion != bridge::kProtocolVersion) return false;
    if (type.create == nullptr || type.destroy == nullptr) return false;
    // A class that cannot make an object now will not make one for a session either.
    bridge::DeviceSensorBridging* probe = type.create();
    if (probe == nullptr) return false;
    type.destroy(probe);
    return true;
}

}  // namespace

DeviceBridgeLoader::Outcome DeviceBridgeLoader::load(const std::string& deviceSupportLibrary,
                                                     const std::optional<std::string>& plugInsFolder) {
    std::error_code error;
    // The error_code overloads turn filesystem errors into plain false results instead of
    // exceptions.
    if (!fs::exists(deviceSupportLibrary, error)) return failed(kNotInstalled);
    if (!plugInsFolder || !fs::is_directory(*plugInsFolder, error)) return failed(kMissing);
    const std::string plugin = *plugInsFolder + "/" + bridge::kPluginFileName;
    if (!fs::is_regular_file(plugin, error)) return failed(kMissing);
    // Loading runs the file's code in the helper: whoever can change the file or swap it in
    // its folder must be someone the helper's user already trusts. When the file is a link,
    // the folder the link leads to counts too.
    const fs::path real = fs::canonical(plugin, error);
    // canonical resolves every link on the way; if resolving fails, the plug-in counts as missing.
    if (error) return failed(kMissing);
    // Three places are checked: the given folder, the folder that really holds the file, and the
    // file itself.
    if (!onlyTrustedUsersCanChange(*plugInsFolder) || !onlyTrustedUsersCanChange(real.parent_path().string()) ||
        !onlyTrustedUsersCanChange(real.string()))
        return failed(kUntrusted);

    // RTLD_NOW resolves every symbol at load time, so unresolved ones fail here; RTLD_LOCAL keeps
    // the plug-in's symbols out of global lookup.
    void* handle = ::dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        // The dynamic loader's own message is preferred; the fallback names the path.
        return failed(why != nullptr ? why : plugin + ": cannot be loaded.");
    }
    // Never closed: see load() in the header.
    const auto entry = reinterpret_cast<bridge::BridgeClassEntryPoint>(::dlsym(handle, bridge::kPrincipalClassSymbol));
    // A missing entry symbol and an entry that returns null both count as incompatible.
    const bridge::BridgeClass* type = entry != nullptr ? entry() : nullptr;
    if (type == nullptr || !compatible(*type)) return failed(kIncompatible);
    return {std::nullopt, type};
}

std::optional<std::string> DeviceBridgeLoader::builtInPlugInsFolder() {
    std::error_code error;
    // On Linux, /proc/self/exe links to the running executable, so the folder is found wherever
    // the application folder now is.
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error || executable.empty()) return std::nullopt;
    return (executable.parent_path() / "PlugIns").string();
}

const DeviceBridgeLoader::Outcome& BridgeLoadOnce::outcome() {
    // std::call_once makes concurrent callers wait for the single computation; if compute_ throws,
    // the flag stays unset and the next caller tries again.
    std::call_once(once_, [this] { outcome_ = compute_(); });
    return outcome_;
}

namespace {

BridgeLoadOnce& processLoader() {
    // A function-local static is built once, thread-safely, on the first call.
    static BridgeLoadOnce loader([] {
        return DeviceBridgeLoader::load(std::string(devicesupport::kInstalledLibraryPath),
                                        DeviceBridgeLoader::builtInPlugInsFolder());
    });
    return loader;
}

}  // namespace

// failure() and bridgeType() read the same stored outcome, so they always agree.
const std::optional<std::string>& DeviceBridgeLoader::failure() { return processLoader().outcome().failure; }

const bridge::BridgeClass* DeviceBridgeLoader::bridgeType() { return processLoader().outcome().bridgeType; }

}  // namespace orbisel
