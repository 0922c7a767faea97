/*
 * Waits on conditions while keeping the main thread's Qt event loop turning, so that a server
 * living on that loop can answer a client driven from a second thread of the same test.
 */
#include "EventLoop.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace orbisel::testing {

bool eventuallyServing(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    return eventually(condition, limit, [] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    });
}

void runBesideEventLoop(const std::function<void()>& body, std::chrono::milliseconds limit) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        body();
        done = true;
    });
    // The worker's result is seen only through `done`, which this thread polls between event
    // passes.
    const bool finished = eventuallyServing([&] { return done.load(); }, limit);
    worker.join();  // a body that never ends hangs here; its own timeouts prevent that
    EXPECT_TRUE(finished) << "client body ran past its limit";
}

}  // namespace orbisel::testing
