/*
 * Every change to a queue's State happens under the pool's shared mutex. Tasks are appended to the
 * State, and the State is put on the pool's ready list only when it is not already scheduled. A
 * worker re-queues it afterwards if more work remains. The timer lives in the same State: each
 * start or cancel bumps `timerGeneration`, so older heap entries for this queue are discarded when
 * they come due.
 */
#include "WorkerPoolState.h"

namespace orbisel::detail {

SerialQueue::SerialQueue(WorkerPool& pool, std::string label)
    : pool_(pool.state_), state_(std::make_shared<State>()), label_(std::move(label)) {}

SerialQueue::~SerialQueue() { cancelTimer(); }

void SerialQueue::async(Task task) {
    std::unique_lock lock(pool_->mutex);
    if (pool_->shuttingDown) {
        lock.unlock();
        return;  // `task` is released here, unrun
    }
    state_->tasks.push_back(std::move(task));
    // `scheduled` keeps a queue on the ready list at most once.
    if (!state_->scheduled) pool_->schedule(state_);
}

bool SerialQueue::isCurrent() const { return isRunningQueue(state_.get()); }

void SerialQueue::startTimer(Clock::time_point firstDeadline, Clock::duration interval, Task tick) {
    // Allocated before locking, so a std::bad_alloc leaves the old timer untouched.
    auto shared = std::make_shared<Task>(std::move(tick));
    std::shared_ptr<Task> replaced;
    const std::lock_guard lock(pool_->mutex);
    replaced = std::move(state_->tick);
    state_->tick = std::move(shared);
    state_->deadline = firstDeadline;
    state_->interval = interval;
    state_->timerDue = false;
    // Entries already in the heap carry the old number; an entry pushed at generation 3 is ignored
    // once this makes it 4.
    const std::uint64_t generation = ++state_->timerGeneration;
    // The timekeeper only needs waking when this deadline precedes the earliest one it is waiting
    // for.
    const bool earliest = pool_->timers.empty() || firstDeadline < pool_->timers.top().deadline;
    pool_->timers.push({firstDeadline, state_, generation});
    if (earliest) pool_->deadlineMovedEarlier();
    // `replaced` is declared before the lock, so it is released after the lock is.
}

void SerialQueue::cancelTimer() {
    std::shared_ptr<Task> cancelled;
    const std::lock_guard lock(pool_->mutex);
    // The heap entry stays in place; fireDueTimers drops it because `tick` is empty and the
    // generation no longer matches.
    cancelled = std::move(state_->tick);
    ++state_->timerGeneration;
    state_->timerDue = false;
}

void SerialQueue::cancelTimerThen(Task last) {
    std::shared_ptr<Task> cancelled;
    std::unique_lock lock(pool_->mutex);
    // `cancelled` was declared before the lock, so the tick is destroyed after the lock is
    // released.
    cancelled = std::move(state_->tick);
    ++state_->timerGeneration;
    state_->timerDue = false;
    if (pool_->shuttingDown) {
        lock.unlock();
        return;  // `last` is released here, unrun
    }
    state_->tasks.push_back(std::move(last));
    if (!state_->scheduled) pool_->schedule(state_);
}

}  // namespace orbisel::detail
