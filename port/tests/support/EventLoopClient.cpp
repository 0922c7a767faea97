/*
 * Implements the test helpers that keep a Qt event loop turning while blocking client code runs on
 * another thread, and the per-test XDG_RUNTIME_DIR that is put back when the test ends.
 */
#include "EventLoopClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace orbisel::testing {

void runBesideEventLoop(const std::function<void()>& body, std::chrono::milliseconds limit) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        body();
        done = true;
    });
    // The main thread keeps processing events, so a server on this loop can answer the worker.
    const bool finished = eventually([&] { return done.load(); }, limit);
    worker.join();  // a body that never ends hangs here; its own timeouts prevent that
    EXPECT_TRUE(finished) << "client body ran past its limit";
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is checked before each wait, so one that holds at first returns at once
    // without processing events.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

ScopedRuntimeDir::ScopedRuntimeDir() {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) {
        saved_ = old;
        hadSaved_ = true;
    }
    char pattern[] = "/tmp/orbisel-test-XXXXXX";
    // mkdtemp creates the directory with mode 0700 under a unique name.
    path_ = ::mkdtemp(pattern);
    ::setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
}

ScopedRuntimeDir::~ScopedRuntimeDir() {
    if (hadSaved_) ::setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace orbisel::testing
