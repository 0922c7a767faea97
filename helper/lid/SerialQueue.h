#pragma once

#include "WorkerPool.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace orbisel::detail {

// A private serial queue on a WorkerPool: tasks run one at a time in submission order,
// never two at once, on whichever worker is free; one optional repeating timer ticks between
// them. Every operation returns at once and may be called from any thread, a task on this
// queue included.
class SerialQueue {
public:
    using Task = std::function<void()>;
    using Clock = WorkerPool::Clock;

    SerialQueue(WorkerPool& pool, std::string label);
    // Cancels the timer; tasks already given still run, and a task or tick running now
    // finishes. Never blocks, so a queue may be destroyed from one of its own tasks.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Queues `task`; it keeps whatever it captures alive until it has run (or until the
    // pool is destroyed). Throws only std::bad_alloc.
    void async(Task task);
    // True on a worker while it runs a task or tick of this queue.
    bool isCurrent() const;

    // Runs `tick` at `firstDeadline` and then every `interval`, replacing any earlier timer.
    // A deadline missed by more than one interval is skipped, not caught up.
    void startTimer(Clock::time_point firstDeadline, Clock::duration interval, Task tick);
    // No tick starts after this returns. From a task on this queue no tick runs at all
    // afterwards; from another thread, a tick already running may still finish.
    void cancelTimer();
    // cancelTimer() and async(last) in one step: the way to end a queue's work from a
    // busy thread with the least contention. Throws only std::bad_alloc, and then the
    // timer is cancelled all the same.
    void cancelTimerThen(Task last);

    const std::string& label() const { return label_; }

    struct State;

private:
    const std::shared_ptr<WorkerPool::State> pool_;
    const std::shared_ptr<State> state_;
    const std::string label_;
};

}  // namespace orbisel::detail
