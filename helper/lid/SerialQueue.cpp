#include "SerialQueue.h"

#include <pthread.h>

#include <future>

namespace orbisel::detail {

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), worker_([this] { run(); }) {}

SerialQueue::~SerialQueue() {
    {
        const std::lock_guard lock(mutex_);
        shuttingDown_ = true;
    }
    wake_.notify_one();
    worker_.join();
}

void SerialQueue::async(Task task) {
    {
        const std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void SerialQueue::sync(Task task) {
    if (isCurrent()) {
        task();
        return;
    }
    std::packaged_task<void()> job(std::move(task));
    std::future<void> done = job.get_future();
    async([&job] { job(); });
    done.get();
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == worker_.get_id(); }

void SerialQueue::startTimer(Clock::time_point firstDeadline, Clock::duration interval, Task tick) {
    auto timer = std::make_shared<Timer>(Timer{firstDeadline, interval, std::move(tick)});
    {
        const std::lock_guard lock(mutex_);
        timer_ = std::move(timer);
    }
    wake_.notify_one();
}

void SerialQueue::cancelTimer() {
    std::shared_ptr<Timer> cancelled;
    {
        const std::lock_guard lock(mutex_);
        cancelled = std::move(timer_);
    }
    // The tick and what it captured are released outside the lock.
}

void SerialQueue::run() {
    ::pthread_setname_np(::pthread_self(), label_.substr(0, 15).c_str());

    std::unique_lock lock(mutex_);
    while (!shuttingDown_) {
        if (!tasks_.empty()) {
            Task task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            task = nullptr;
            lock.lock();
            continue;
        }
        if (!timer_) {
            wake_.wait(lock);
            continue;
        }
        const Clock::time_point now = Clock::now();
        if (now < timer_->deadline) {
            // A copy: the timer may be replaced while the lock is released.
            const Clock::time_point deadline = timer_->deadline;
            wake_.wait_until(lock, deadline);
            continue;
        }
        std::shared_ptr<Timer> timer = timer_;
        timer->deadline += timer->interval;
        if (timer->deadline <= now) timer->deadline = now + timer->interval;
        lock.unlock();
        timer->tick();
        timer.reset();
        lock.lock();
    }
    // Tasks that never ran are released here, on the worker, like every other task.
    std::deque<Task> dropped = std::move(tasks_);
    std::shared_ptr<Timer> timer = std::move(timer_);
    lock.unlock();
}

}  // namespace orbisel::detail
