#pragma once

#include <orbisel/devicesupport/DeviceSupport.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace orbisel::devicesupport::testing {

using namespace std::chrono_literals;

// Checks `condition` now and then until it holds; for waiting on other processes.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s);

// A private runtime directory; XDG_RUNTIME_DIR points at it while this lives, so tests
// running in parallel never see each other's devices.
class ScopedRuntimeDirectory {
public:
    ScopedRuntimeDirectory();
    ~ScopedRuntimeDirectory();
    ScopedRuntimeDirectory(const ScopedRuntimeDirectory&) = delete;
    ScopedRuntimeDirectory& operator=(const ScopedRuntimeDirectory&) = delete;

    const std::string& path() const { return path_; }
    std::string devicesDirectory() const { return path_ + "/orbiselapp-devices"; }

private:
    std::string path_;
    std::optional<std::string> saved_;
};

// The device simulator as a separate process, its output going to a file.
class SimulatorProcess {
public:
    SimulatorProcess(std::vector<std::string> args, std::string outputPath);
    ~SimulatorProcess();  // SIGTERM, then SIGKILL if it lingers
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    void signal(int signo) const;
    // The exit status (or 128 + signal) once it has ended, if it does within `timeout`.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout = 10s);
    bool hasExited() { return waitForExit(0ms).has_value(); }
    std::string output() const;
    std::string commandLine() const;

private:
    std::vector<std::string> args_;
    std::string outputPath_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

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

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text);

}  // namespace orbisel::devicesupport::testing
