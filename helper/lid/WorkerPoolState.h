#pragma once

// What a WorkerPool and its SerialQueues share; private to the two of them.

#include "SerialQueue.h"
#include "WorkerPool.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <queue>
#include <vector>

namespace orbisel::detail {

// One queue's tasks and timer. Guarded by its pool's mutex.
struct SerialQueue::State {
    std::deque<Task> tasks;
    std::shared_ptr<Task> tick;  // the timer's tick; absent while no timer is set
    Clock::time_point deadline;
    Clock::duration interval{};
    std::uint64_t timerGeneration = 0;  // tells a live heap entry from a cancelled one
    bool timerDue = false;
    bool scheduled = false;  // in the ready list or running on a worker
};

struct WorkerPool::State {
    struct TimerEntry {
        Clock::time_point deadline;
        std::weak_ptr<SerialQueue::State> queue;
        std::uint64_t generation;
    };
    struct LaterFirst {
        bool operator()(const TimerEntry& a, const TimerEntry& b) const { return a.deadline > b.deadline; }
    };

    std::mutex mutex;
    // Idle workers wait on `work`; one of them at a time, the timekeeper, waits on
    // `timekeeping` until the earliest deadline instead, so a single sensor's ticks wake one
    // thread and not all of them.
    std::condition_variable work;
    std::condition_variable timekeeping;
    std::deque<std::shared_ptr<SerialQueue::State>> ready;
    std::priority_queue<TimerEntry, std::vector<TimerEntry>, LaterFirst> timers;
    std::size_t idleWorkers = 0;  // waiting on `work`
    // Notified on `work` and not awake yet. One is enough: a worker that finds more ready
    // queues than it can take wakes the next, so a thread queueing a burst of work (the
    // reaper stopping thousands of sensors) makes one wake-up, not one per task.
    std::size_t wakingWorkers = 0;
    bool timekeeperWaiting = false;
    bool shuttingDown = false;

    // All of these with `mutex` held.
    void schedule(std::shared_ptr<SerialQueue::State> queue);
    void wakeForWork();
    void deadlineMovedEarlier();
    void fireDueTimers(Clock::time_point now);

    void runWorker();
};

// True on a worker while it runs a task or tick of `queue`.
bool isRunningQueue(const SerialQueue::State* queue);

}  // namespace orbisel::detail
