#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace orbisel::detail {

// One worker thread that runs tasks one at a time, in submission order, plus one optional
// repeating timer whose ticks run on the same thread between tasks. While idle the worker
// sleeps on a condition variable until the next task or timer deadline (steady clock).
class SerialQueue {
public:
    using Task = std::function<void()>;
    using Clock = std::chrono::steady_clock;

    // `label` names the worker thread (cut to the 15 characters Linux allows).
    explicit SerialQueue(std::string label);
    // Drops queued tasks and the timer, lets a running task finish and joins the worker.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(Task task);
    // Runs `task` on the worker and returns when it is done; from the worker itself it runs
    // right away, since waiting for the queue there would never end.
    void sync(Task task);
    bool isCurrent() const;

    // Runs `tick` at `firstDeadline` and then every `interval`, replacing any earlier timer.
    // A deadline missed by more than one interval is skipped, not caught up.
    void startTimer(Clock::time_point firstDeadline, Clock::duration interval, Task tick);
    // From a task on this queue no tick runs after this returns; from another thread, a tick
    // already running may still finish.
    void cancelTimer();

    const std::string& label() const { return label_; }

private:
    struct Timer {
        Clock::time_point deadline;
        Clock::duration interval;
        Task tick;
    };

    void run();

    const std::string label_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
    // Shared so that a tick can run unlocked while startTimer/cancelTimer replace it.
    std::shared_ptr<Timer> timer_;
    bool shuttingDown_ = false;
    std::thread worker_;  // Last: starts once everything above exists.
};

}  // namespace orbisel::detail
