#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orbisel::detail {

class SerialQueue;

// A few worker threads shared by any number of SerialQueues: a queue is a list of tasks
// and at most one repeating timer, not a thread, so ten thousand sensors cost ten thousand
// small objects and the same few threads.
//
// Each queue runs on at most one worker at a time, its tasks in submission order with its
// timer's ticks in between; queues with work take turns, one task or tick each. A worker
// stuck in a long call (a HID read can take the kernel's 5 s timeout) holds up only its own
// queue; the others go on as long as a worker is free, and a timer whose tick comes late
// skips the missed ticks rather than catching up.
//
// Threads start on the first ensureStarted(), not before. A thread the system refuses is
// tried again on a later call, so a passing shortage does not cripple the pool for good.
class WorkerPool {
public:
    using Clock = std::chrono::steady_clock;
    // Starts a thread running `body`; throws (std::system_error) when the system refuses.
    using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

    // Enough that several devices stalled in 5 s reads still leave workers for the rest,
    // few enough that the helper stays a small process; see bench/README.md.
    static constexpr std::size_t kDefaultWorkers = 8;
    // Workers yield the CPU to the main thread, which answers every client: with thousands
    // of sensors to read they would otherwise take its share of the cores. A worker's
    // bursts are short, so while the machine is not saturated this costs nothing.
    static constexpr int kDefaultNiceness = 10;

    // `threadName` (at most 12 characters kept) names the workers, with their index;
    // `niceness` is added to each worker's nice value (0 leaves it).
    explicit WorkerPool(std::string threadName, std::size_t workers = kDefaultWorkers, ThreadStarter starter = {},
                        int niceness = 0);
    // Lets every worker finish the task in hand, joins them and releases the queued tasks
    // unrun. Blocks, so never from one of this pool's own workers. Queues may outlive it;
    // what they are given afterwards is released unrun.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Starts the workers that are not running yet and returns how many run. Never throws.
    std::size_t ensureStarted();
    std::size_t runningWorkers() const;

    // The lid sensors' pool: created on first use and never destroyed, since at exit a
    // worker may still be inside a hardware call that nobody should wait for.
    static WorkerPool& shared();

    struct State;

private:
    friend class SerialQueue;

    const std::string threadName_;
    const std::size_t wanted_;
    const int niceness_;
    const ThreadStarter starter_;
    const std::shared_ptr<State> state_;
    mutable std::mutex workersMutex_;
    std::vector<std::thread> workers_;
};

}  // namespace orbisel::detail
