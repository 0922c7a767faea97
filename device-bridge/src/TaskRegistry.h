#pragma once

#include "TaskLauncher.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

namespace orbisel::devicebridge {

// Owns every stream task's thread, so none is ever left unjoined and none outlives the
// code it runs. Owners get only a TaskHandle, so stopping never waits. A task thread that
// finishes joins the one that finished before it (which has nothing left to do but return),
// so at most one finished thread awaits its join at any time. close() stops every task and
// joins them all; the plug-in's registry does that at process exit or unload.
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
    void finished(std::uint64_t id) noexcept;

    mutable std::mutex mutex_;
    std::condition_variable taskEnded_;
    std::map<std::uint64_t, std::jthread> running_;  // guarded by mutex_
    std::jthread lastFinished_;                       // guarded by mutex_
    std::uint64_t nextId_ = 0;                        // guarded by mutex_
    bool closed_ = false;                             // guarded by mutex_
};

}  // namespace orbisel::devicebridge
