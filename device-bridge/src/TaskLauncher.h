#pragma once

#include <functional>
#include <stop_token>
#include <variant>

namespace orbisel::devicebridge {

using TaskBody = std::function<void(std::stop_token)>;

// What the owner of a task keeps: the means to cancel it, and nothing to wait on. Whoever
// holds one can never block on the task's end, which is the point.
class TaskHandle {
public:
    explicit TaskHandle(std::stop_source stop) : stop_(std::move(stop)) {}

    // A request; the task sees it at its next stop point.
    void cancel() noexcept { stop_.request_stop(); }

private:
    std::stop_source stop_;
};

// Why no task was started, in words for the user. A fixed text, so that saying so needs
// no memory when memory is what ran out.
struct LaunchRefused {
    const char* detail;
};

class TaskLauncher {
public:
    virtual ~TaskLauncher() = default;

    // Runs `body` on a thread of its own and returns at once; the thread ends when `body`
    // returns. Never throws: a thread or memory the system refuses is a LaunchRefused.
    virtual std::variant<TaskHandle, LaunchRefused> launch(TaskBody body) noexcept = 0;
};

}  // namespace orbisel::devicebridge
