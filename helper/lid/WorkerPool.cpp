#include "WorkerPoolState.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include <system_error>

namespace orbisel::detail {

namespace {

// The queue whose task or tick this worker is running, for SerialQueue::isCurrent().
thread_local const SerialQueue::State* tCurrentQueue = nullptr;

class RunningQueue {
public:
    explicit RunningQueue(const SerialQueue::State* queue) { tCurrentQueue = queue; }
    ~RunningQueue() { tCurrentQueue = nullptr; }
    RunningQueue(const RunningQueue&) = delete;
    RunningQueue& operator=(const RunningQueue&) = delete;
};

std::thread startThread(std::function<void()> body) { return std::thread(std::move(body)); }

}  // namespace

bool isRunningQueue(const SerialQueue::State* queue) { return queue != nullptr && tCurrentQueue == queue; }

void WorkerPool::State::schedule(std::shared_ptr<SerialQueue::State> queue) {
    queue->scheduled = true;
    ready.push_back(std::move(queue));
    wakeForWork();
}

void WorkerPool::State::wakeForWork() {
    if (wakingWorkers > 0) return;
    if (idleWorkers > 0) {
        ++wakingWorkers;
        work.notify_one();
    } else if (timekeeperWaiting) {
        timekeeping.notify_one();
    }
}

void WorkerPool::State::deadlineMovedEarlier() {
    if (timekeeperWaiting) {
        timekeeping.notify_one();
    } else if (idleWorkers > 0 && wakingWorkers == 0) {
        ++wakingWorkers;
        work.notify_one();  // it becomes the timekeeper
    }
}

void WorkerPool::State::fireDueTimers(Clock::time_point now) {
    while (!timers.empty() && timers.top().deadline <= now) {
        // Dropping `queue` here is safe under the lock: a queue whose handle is gone has no
        // tick and no tasks left to destroy.
        const std::shared_ptr<SerialQueue::State> queue = timers.top().queue.lock();
        const std::uint64_t generation = timers.top().generation;
        timers.pop();
        if (!queue || !queue->tick || queue->timerGeneration != generation) continue;
        queue->timerDue = true;
        // A queue that is busy (a tick stuck in a read, say) runs the tick when it is done.
        if (!queue->scheduled) {
            queue->scheduled = true;
            ready.push_back(queue);
        }
    }
}

void WorkerPool::State::runWorker() {
    std::unique_lock lock(mutex);
    while (!shuttingDown) {
        const Clock::time_point now = Clock::now();
        fireDueTimers(now);
        if (ready.empty()) {
            if (!timekeeperWaiting && !timers.empty()) {
                timekeeperWaiting = true;
                // A copy: the heap may change while the lock is released.
                const Clock::time_point next = timers.top().deadline;
                timekeeping.wait_until(lock, next);
                timekeeperWaiting = false;
            } else {
                ++idleWorkers;
                work.wait(lock);
                --idleWorkers;
                if (wakingWorkers > 0) --wakingWorkers;
            }
            continue;
        }

        std::shared_ptr<SerialQueue::State> queue = std::move(ready.front());
        ready.pop_front();
        SerialQueue::Task task;
        std::shared_ptr<SerialQueue::Task> tick;
        if (!queue->tasks.empty()) {
            // Tasks before ticks: a stop waiting behind a due tick goes first.
            task = std::move(queue->tasks.front());
            queue->tasks.pop_front();
        } else if (queue->timerDue && queue->tick) {
            queue->timerDue = false;
            tick = queue->tick;
            queue->deadline += queue->interval;
            if (queue->deadline <= now) queue->deadline = now + queue->interval;
            timers.push({queue->deadline, queue, queue->timerGeneration});
        } else {
            queue->timerDue = false;
            queue->scheduled = false;
            lock.unlock();
            queue.reset();
            lock.lock();
            continue;
        }
        // Someone must go on watching the deadlines while this worker is busy, maybe for
        // seconds; and other ready queues need a worker of their own.
        if (!ready.empty()) {
            wakeForWork();
        } else if (!timekeeperWaiting && !timers.empty() && idleWorkers > 0 && wakingWorkers == 0) {
            ++wakingWorkers;
            work.notify_one();
        }
        lock.unlock();

        try {
            const RunningQueue running(queue.get());
            if (task) {
                task();
            } else {
                (*tick)();
            }
        } catch (...) {
            // A task has no one to report to; losing its error beats ending every client's
            // sessions with the process.
        }
        task = nullptr;
        tick.reset();

        lock.lock();
        if (!queue->tasks.empty() || queue->timerDue) {
            ready.push_back(std::move(queue));
        } else {
            queue->scheduled = false;
            lock.unlock();
            queue.reset();
            lock.lock();
        }
    }
}

WorkerPool::WorkerPool(std::string threadName, std::size_t workers, ThreadStarter starter, int niceness)
    : threadName_(threadName.substr(0, 12)), wanted_(workers), niceness_(niceness),
      starter_(starter ? std::move(starter) : ThreadStarter(startThread)), state_(std::make_shared<State>()) {
    // Reserved up front: a push_back that failed after its thread had started would
    // destroy a running std::thread.
    workers_.reserve(wanted_);
}

WorkerPool::~WorkerPool() {
    {
        const std::lock_guard lock(state_->mutex);
        state_->shuttingDown = true;
    }
    state_->work.notify_all();
    state_->timekeeping.notify_all();
    {
        const std::lock_guard lock(workersMutex_);
        for (std::thread& worker : workers_) worker.join();
        workers_.clear();
    }
    // Release what never ran, outside the lock: a task may own the last reference to the
    // queue it was given to.
    std::vector<SerialQueue::Task> unrun;
    std::vector<std::shared_ptr<SerialQueue::Task>> ticks;
    std::deque<std::shared_ptr<SerialQueue::State>> ready;
    {
        const std::lock_guard lock(state_->mutex);
        ready = std::move(state_->ready);
        for (const auto& queue : ready) {
            for (auto& task : queue->tasks) unrun.push_back(std::move(task));
            queue->tasks.clear();
        }
        while (!state_->timers.empty()) {
            if (auto queue = state_->timers.top().queue.lock()) ticks.push_back(std::move(queue->tick));
            state_->timers.pop();
        }
    }
}

std::size_t WorkerPool::ensureStarted() {
    const std::lock_guard lock(workersMutex_);
    while (workers_.size() < wanted_) {
        const std::string name = threadName_ + "-" + std::to_string(workers_.size());
        try {
            workers_.push_back(starter_([state = state_, name, niceness = niceness_] {
                ::pthread_setname_np(::pthread_self(), name.c_str());
                // On Linux a nice value belongs to the thread; failing to lower it is harmless.
                if (niceness != 0) {
                    const auto self = static_cast<id_t>(::gettid());
                    errno = 0;
                    const int current = ::getpriority(PRIO_PROCESS, self);
                    if (errno == 0) ::setpriority(PRIO_PROCESS, self, current + niceness);
                }
                state->runWorker();
            }));
        } catch (...) {
            // Out of threads (RLIMIT_NPROC, say) or memory: run with what there is and try
            // again next time.
            break;
        }
    }
    return workers_.size();
}

std::size_t WorkerPool::runningWorkers() const {
    const std::lock_guard lock(workersMutex_);
    return workers_.size();
}

WorkerPool& WorkerPool::shared() {
    static WorkerPool* const pool = new WorkerPool("orbisel-lid", kDefaultWorkers, {}, kDefaultNiceness);
    return *pool;
}

}  // namespace orbisel::detail
