#pragma once

#include "TaskLauncher.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <pthread.h>
#include <vector>

namespace orbisel::devicebridge {

// Owns every stream task's thread, so none is ever left unjoined and none outlives the
// code it runs. Owners get only a TaskHandle, so stopping never waits. A finished task's
// thread is joined without waiting (pthread_tryjoin_np) once it has exited, at the next
// launch or the next task's end, so threads end side by side and none waits for another;
// close() stops every task and joins them all, which the plug-in's registry does at process
// exit or unload.
class TaskRegistry final : public TaskLauncher {
public:
    // How long close() waits for tasks to honour their stop requests. Every wait of a task
    // honours them within milliseconds; only a callback that never returns can use this up.
    static constexpr std::chrono::seconds kCloseWait{10};

    // The plug-in's registry, never destroyed (a bridge that outlives the exit handlers can
    // still be stopped and destroyed) and closed by an exit handler.
    static TaskRegistry& process();

    TaskRegistry() = default;
    ~TaskRegistry() override { close(); }
    TaskRegistry(const TaskRegistry&) = delete;
    TaskRegistry& operator=(const TaskRegistry&) = delete;

    std::variant<TaskHandle, LaunchRefused> launch(TaskBody body) noexcept override;

    // Refuses new tasks, asks every running one to stop and joins them. Safe to call more
    // than once, and from a task's own callback (that thread is then left to end alone).
    void close() noexcept;

    std::size_t runningTasks() const;

private:
    struct Start;
    struct Running {
        pthread_t thread{};
        std::stop_source stop;
    };

    static void* run(void* start) noexcept;
    void finished(std::uint64_t id) noexcept;
    void joinExited() noexcept;  // with mutex_ held; never waits

    mutable std::mutex mutex_;
    std::condition_variable taskEnded_;
    std::map<std::uint64_t, Running> running_;  // guarded by mutex_
    // Threads whose task has ended, until they have exited and been joined. Capacity for
    // every running task is reserved at launch, so a task's end never allocates.
    std::vector<pthread_t> finished_;  // guarded by mutex_
    std::uint64_t nextId_ = 0;         // guarded by mutex_
    bool closed_ = false;              // guarded by mutex_
};

}  // namespace orbisel::devicebridge
