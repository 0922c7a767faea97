#include "SerialQueue.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <stdexcept>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orbisel::detail {
namespace {

using namespace std::chrono_literals;

TEST(SerialQueue, RunsTasksInOrderOnItsOwnNamedThread) {
    SerialQueue queue("orbiselapp.helper.lid-angle");
    std::vector<int> order;
    std::thread::id worker;
    for (int i = 0; i < 5; ++i) queue.async([&order, i] { order.push_back(i); });

    std::string name;
    queue.sync([&] {
        worker = std::this_thread::get_id();
        char buffer[16] = {};
        ::pthread_getname_np(::pthread_self(), buffer, sizeof buffer);
        name = buffer;
        EXPECT_TRUE(queue.isCurrent());
    });

    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_EQ(name, "orbiselapp.help");
}

TEST(SerialQueue, SyncFromTheWorkerRunsInPlace) {
    SerialQueue queue("test");
    bool inner = false;
    queue.sync([&] { queue.sync([&] { inner = true; }); });
    EXPECT_TRUE(inner);
}

TEST(SerialQueue, SyncPassesExceptionsToTheCaller) {
    SerialQueue queue("test");
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
    int after = 0;
    queue.sync([&] { after = 1; });
    EXPECT_EQ(after, 1);
}

TEST(SerialQueue, TimerRepeatsUntilCancelledFromTheQueue) {
    SerialQueue queue("test");
    std::mutex mutex;
    std::condition_variable ticked;
    int ticks = 0;
    // An interval this short keeps the timer always due, so a cancel that did not take
    // would show up as further ticks at once.
    queue.startTimer(SerialQueue::Clock::now(), 1ns, [&] {
        const std::lock_guard lock(mutex);
        ++ticks;
        ticked.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(ticked.wait_for(lock, 10s, [&] { return ticks >= 3; }));
    }

    int atCancel = 0;
    queue.sync([&] {
        queue.cancelTimer();
        const std::lock_guard lock(mutex);
        atCancel = ticks;
    });
    for (int i = 0; i < 20; ++i) queue.sync([] {});
    const std::lock_guard lock(mutex);
    EXPECT_EQ(ticks, atCancel);
}

TEST(SerialQueue, DestructionEndsEvenWithAnAlwaysDueTimerAndQueuedWork) {
    std::atomic<int> ticks = 0;
    {
        SerialQueue queue("test");
        queue.startTimer(SerialQueue::Clock::now(), 1ns, [&] { ++ticks; });
        for (int i = 0; i < 100; ++i) queue.async([] {});
    }
    SUCCEED();
}

}  // namespace
}  // namespace orbisel::detail
