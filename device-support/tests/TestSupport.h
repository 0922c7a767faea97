#pragma once

#include "orbisel/testing/ChildProcess.h"
#include "orbisel/testing/Eventually.h"
#include "orbisel/testing/Files.h"
#include "orbisel/testing/ScopedRuntimeDir.h"

#include <orbisel/devicesupport/DeviceSupport.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orbisel::devicesupport::testing {

using namespace std::chrono_literals;
using orbisel::testing::ChildProcess;
using orbisel::testing::eventually;
using orbisel::testing::readFile;
using orbisel::testing::ScopedRuntimeDir;
using orbisel::testing::writeFile;

// Where agents register inside a test's runtime directory.
inline std::string devicesDirectory(const ScopedRuntimeDir& runtime) { return runtime.path() + "/orbiselapp-devices"; }

// The device simulator as a separate process; SIGTERM ends it when the test lets it go.
std::unique_ptr<ChildProcess> startSimulator(std::vector<std::string> args);

// Runs `call(stop)` on a thread of its own and gives its result if it came within
// `timeout`; otherwise triggers the stop so nothing is left blocked, and gives nothing.
template <class T>
std::optional<T> within(std::chrono::milliseconds timeout, std::function<T(std::stop_token)> call) {
    std::promise<T> promise;
    auto future = promise.get_future();
    std::jthread thread([&](std::stop_token stop) { promise.set_value(call(stop)); });
    if (future.wait_for(timeout) == std::future_status::ready) return future.get();
    thread.request_stop();
    return std::nullopt;
}

}  // namespace orbisel::devicesupport::testing
