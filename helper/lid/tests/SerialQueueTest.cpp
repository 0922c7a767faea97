/*
 * Tests WorkerPool and SerialQueue together: many serial queues share a few named pool threads
 * while each keeps its own order and exclusion. Further tests cover repeating timers and their
 * cancellation, thread creation that fails and is retried, and release of queued work when things
 * are destroyed. runAndWait acts as a barrier: a queue runs tasks in order, so once a task posted
 * last has run, every earlier one has too. Gate holds tasks on workers, letting a test stall a
 * chosen number of threads and then free them all together.
 */
#include "SerialQueue.h"
#include "WorkerPool.h"

#include "orbisel/testing/Eventually.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace orbisel::detail {
namespace {

using namespace std::chrono_literals;
using orbisel::testing::eventually;

// Runs `task` on `queue` and waits for it; throws std::future_error if it was dropped unrun.
void runAndWait(SerialQueue& queue, std::function<void()> task) {
    // If the queue destroys the closure unrun, the last reference to the packaged_task goes with
    // it, its promise is broken and get() throws std::future_error.
    auto job = std::make_shared<std::packaged_task<void()>>(std::move(task));
    std::future<void> done = job->get_future();
    queue.async([job] { (*job)(); });
    done.get();
}

// A gate tasks can wait at until the test opens it.
class Gate {
public:
    // Counts itself and notifies before blocking, so waiting() shows when a worker is held here.
    void wait() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        // Once opened the gate stays open, so current and later waiters all pass.
        changed_.wait(lock, [&] { return open_; });
        --waiting_;
    }
    void open() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    int waiting() const {
        const std::lock_guard lock(mutex_);
        return waiting_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int waiting_ = 0;
};

TEST(WorkerPool, ManyQueuesShareAFewNamedThreadsEachInOrderAndNeverTwiceAtOnce) {
    WorkerPool pool("test-pool", 3);
    // ensureStarted() returns how many workers run; all three are needed here.
    ASSERT_EQ(pool.ensureStarted(), 3U);

    constexpr int kQueues = 50;
    constexpr int kTasks = 40;
    struct Tracked {
        std::unique_ptr<SerialQueue> queue;
        std::vector<int> order;    // only touched on the queue
        std::atomic<bool> inside{false};
        std::atomic<int> overlaps{0};
    };
    std::vector<Tracked> queues(kQueues);
    std::mutex threadsMutex;
    std::set<std::string> threadNames;
    for (auto& q : queues) q.queue = std::make_unique<SerialQueue>(pool, "q");
    for (int t = 0; t < kTasks; ++t) {
        for (auto& q : queues) {
            q.queue->async([&q, t, &threadsMutex, &threadNames] {
                // exchange() catches a second task of the same queue running while one is already
                // inside.
                if (q.inside.exchange(true)) ++q.overlaps;
                EXPECT_TRUE(q.queue->isCurrent());
                q.order.push_back(t);
                // pthread names hold at most 16 bytes including the terminator, so this buffer
                // fits any of them.
                char name[16] = {};
                ::pthread_getname_np(::pthread_self(), name, sizeof name);
                {
                    const std::lock_guard lock(threadsMutex);
                    threadNames.insert(name);
                }
                q.inside = false;
            });
        }
    }
    // One empty task per queue is the barrier: once it has run, all 40 before it have.
    for (auto& q : queues) runAndWait(*q.queue, [] {});

    std::vector<int> expected(kTasks);
    for (int t = 0; t < kTasks; ++t) expected[static_cast<std::size_t>(t)] = t;
    for (auto& q : queues) {
        EXPECT_EQ(q.order, expected);
        EXPECT_EQ(q.overlaps.load(), 0);
        EXPECT_FALSE(q.queue->isCurrent());
    }
    // At most three names for 50 queues: all tasks ran on the pool's threads, which carry its name
    // as prefix.
    EXPECT_LE(threadNames.size(), 3U);
    for (const std::string& name : threadNames) EXPECT_EQ(name.rfind("test-pool-", 0), 0U) << name;
}

TEST(WorkerPool, AQueueStuckInALongCallHoldsUpNoOtherQueueWhileAWorkerIsFree) {
    WorkerPool pool("test", 2);
    pool.ensureStarted();
    Gate gate;
    SerialQueue stuck(pool, "stuck");
    SerialQueue other(pool, "other");
    stuck.async([&] { gate.wait(); });
    ASSERT_TRUE(eventually([&] { return gate.waiting() == 1; }));

    std::atomic<int> ticks = 0;
    // With one of two workers held at the gate, the other queue's tasks and its 1 ms timer must
    // still run on the free worker.
    other.startTimer(SerialQueue::Clock::now(), 1ms, [&] { ++ticks; });
    int ran = 0;
    runAndWait(other, [&] { ran = 1; });
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(eventually([&] { return ticks >= 5; }));

    // Further work for the stuck queue waits its turn, behind the call, without blocking us.
    std::atomic<bool> after = false;
    // async() returns at once, but the task cannot run before the gate call ends because the queue
    // is serial.
    stuck.async([&] { after = true; });
    EXPECT_FALSE(after);
    gate.open();
    EXPECT_TRUE(eventually([&] { return after.load(); }));
    other.cancelTimer();
}

TEST(WorkerPool, WithEveryWorkerStuckQueuesStillAcceptWorkAndLetGoAtOnce) {
    WorkerPool pool("test", 2);
    pool.ensureStarted();
    Gate gate;
    std::vector<std::unique_ptr<SerialQueue>> stuck;
    for (int i = 0; i < 2; ++i) {
        stuck.push_back(std::make_unique<SerialQueue>(pool, "stuck"));
        stuck.back()->async([&] { gate.wait(); });
    }
    ASSERT_TRUE(eventually([&] { return gate.waiting() == 2; }));

    // None of these may wait for a worker: the helper's main thread makes these calls.
    std::atomic<bool> ran = false;
    // Both workers are blocked, so each call below has to return without a worker.
    auto queue = std::make_unique<SerialQueue>(pool, "waiting");
    queue->startTimer(SerialQueue::Clock::now(), 1ms, [] {});
    queue->async([&] { ran = true; });
    queue->cancelTimer();
    queue.reset();  // queued work outlives its queue
    stuck.clear();
    // No worker is free yet, so the task queued on the destroyed queue has not run.
    EXPECT_FALSE(ran);

    gate.open();
    // It runs once a worker is freed, although its queue no longer exists.
    EXPECT_TRUE(eventually([&] { return ran.load(); }));
}

TEST(WorkerPool, TimerRepeatsUntilCancelledAndSkipsNoQueuedTask) {
    WorkerPool pool("test", 2);
    pool.ensureStarted();
    SerialQueue queue(pool, "timer");
    std::atomic<int> ticks = 0;
    // An interval this short keeps the timer always due, so a cancel that did not take
    // would show up as further ticks at once.
    queue.startTimer(SerialQueue::Clock::now(), 1ns, [&] { ++ticks; });
    ASSERT_TRUE(eventually([&] { return ticks >= 3; }));

    int atCancel = 0;
    // Cancelled inside a task on the queue, and atCancel is read in the same task, so no tick can
    // fall between the two.
    runAndWait(queue, [&] {
        queue.cancelTimer();
        atCancel = ticks;
    });
    // Twenty round trips give the always-due timer plenty of chances to tick had the cancel not
    // taken.
    for (int i = 0; i < 20; ++i) runAndWait(queue, [] {});
    EXPECT_EQ(ticks, atCancel);

    // A timer replaced from the queue ticks with the new body only.
    std::atomic<int> second = 0;
    // The second startTimer replaces the first, so `second` stays 0 while `ticks` keeps rising.
    runAndWait(queue, [&] {
        queue.startTimer(SerialQueue::Clock::now(), 1ms, [&] { ++second; });
        queue.startTimer(SerialQueue::Clock::now(), 1ms, [&] { ++ticks; });
    });
    ASSERT_TRUE(eventually([&] { return ticks >= atCancel + 3; }));
    queue.cancelTimer();
    EXPECT_EQ(second, 0);
}

TEST(WorkerPool, AThreadTheSystemRefusesIsTriedAgainLater) {
    std::atomic<int> allowed = 0;
    // The factory throws while no allowance is left, otherwise spends one and starts the thread.
    WorkerPool pool("test", 3, [&](std::function<void()> body) {
        if (allowed <= 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        --allowed;
        return std::thread(std::move(body));
    });
    // No worker starts, and neither the pool nor the queue below fails for it.
    EXPECT_EQ(pool.ensureStarted(), 0U);
    SerialQueue queue(pool, "q");
    std::atomic<bool> ran = false;
    queue.async([&] { ran = true; });  // waits for a worker, does not fail

    allowed = 1;
    // One allowance starts one worker, and the waiting task runs on it.
    EXPECT_EQ(pool.ensureStarted(), 1U);
    EXPECT_TRUE(eventually([&] { return ran.load(); }));

    allowed = 5;
    // Now all three run: two more were started, leaving 3 of the 5 allowances.
    EXPECT_EQ(pool.ensureStarted(), 3U);
    EXPECT_EQ(allowed, 3);
}

TEST(WorkerPool, AQueueMayBeDroppedFromItsOwnTaskAndAThrowingTaskKeepsTheWorker) {
    WorkerPool pool("test", 1);
    pool.ensureStarted();
    auto queue = std::make_shared<SerialQueue>(pool, "self");
    std::weak_ptr<SerialQueue> weak = queue;
    queue->startTimer(SerialQueue::Clock::now(), 1ms, [] {});
    // The throw must not end the pool's only worker, or `next` below would never run.
    queue->async([] { throw std::runtime_error("lost, not fatal"); });
    // Drops the last owner from inside the queue's own task, with the timer still set; `weak`
    // expiring shows the queue was destroyed.
    queue->async([&queue] { queue.reset(); });  // the test thread touches `queue` no more
    ASSERT_TRUE(eventually([&] { return weak.expired(); }));

    SerialQueue next(pool, "next");
    int ran = 0;
    runAndWait(next, [&] { ran = 1; });
    EXPECT_EQ(ran, 1);
}

TEST(WorkerPool, DestructionReleasesWorkThatNeverRan) {
    // A task owning the object that owns its queue: released unrun, not leaked (LSan).
    struct Owner {
        explicit Owner(WorkerPool& pool) : queue(pool, "owner") {}
        SerialQueue queue;
    };
    std::weak_ptr<Owner> weak;
    {
        WorkerPool pool("test", 1);  // never started
        auto owner = std::make_shared<Owner>(pool);
        weak = owner;
        // The task and the timer body each hold `owner`, which owns the queue; destroying the
        // unstarted pool must release both, or Owner is never freed.
        owner->queue.async([owner] {});
        owner->queue.startTimer(SerialQueue::Clock::now(), 1ms, [owner] {});
    }
    EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace orbisel::detail
