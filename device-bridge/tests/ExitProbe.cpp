// Loads the plug-in as the helper does, starts two streams and leaves the process (or
// unloads the plug-in first) while they run.
//   device_bridge_exit_probe PLUGIN exit|unload

#include "orbisel/devicebridge/DeviceSensorBridging.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <mutex>

using namespace orbisel::devicebridge;

namespace {

// Globals, so that they outlast the tasks, which are stopped and joined at exit.
std::mutex mutex;
std::condition_variable sampled;
int samples = 0;
DeviceSensorBridging* kept = nullptr;  // still streaming when the process ends

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const bool unload = std::strcmp(argv[2], "unload") == 0;
    void* plugin = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!plugin) {
        std::fprintf(stderr, "%s\n", ::dlerror());
        return 2;
    }
    const auto entry = reinterpret_cast<BridgeClassEntryPoint>(::dlsym(plugin, kPrincipalClassSymbol));
    const BridgeClass* bridgeClass = entry ? entry() : nullptr;
    if (!bridgeClass) return 2;

    const BridgeSampleCallback sample = [](std::span<const double>, bool, double) {
        std::lock_guard lock(mutex);
        ++samples;
        sampled.notify_all();
    };
    const BridgeStatusCallback status = [](std::int64_t code, const char* detail) {
        std::fprintf(stderr, "status %lld %s\n", static_cast<long long>(code), detail);
    };
    kept = bridgeClass->create();
    DeviceSensorBridging* dropped = bridgeClass->create();
    if (!kept || !dropped) return 2;
    kept->start(0, "", "", sample, status);
    dropped->start(1, "", "", sample, status);
    {
        std::unique_lock lock(mutex);
        if (!sampled.wait_for(lock, std::chrono::seconds(20), [] { return samples >= 4; })) return 3;
    }
    bridgeClass->destroy(dropped);  // its task may well outlive this
    if (unload) {
        bridgeClass->destroy(kept);
        kept = nullptr;
        ::dlclose(plugin);
    }
    std::puts("leaving while streaming");
    return 0;
}
