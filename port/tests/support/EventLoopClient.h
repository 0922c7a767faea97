#pragma once

#include <QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

namespace orbisel::testing {

// Runs `body` (blocking client calls) on its own thread while this thread keeps serving
// its Qt event loop, so a client and a server on the main loop can meet in one process.
void runBesideEventLoop(const std::function<void()>& body,
                        std::chrono::milliseconds limit = std::chrono::seconds(20));

// Spins the event loop until `condition` holds or `limit` passes; returns the condition.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10));

// A private XDG_RUNTIME_DIR for one test, removed afterwards.
class ScopedRuntimeDir {
public:
    ScopedRuntimeDir();
    ~ScopedRuntimeDir();
    ScopedRuntimeDir(const ScopedRuntimeDir&) = delete;
    ScopedRuntimeDir& operator=(const ScopedRuntimeDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string saved_;
    bool hadSaved_ = false;
};

}  // namespace orbisel::testing
