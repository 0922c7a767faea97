#include "TaskRegistry.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

namespace orbisel::devicebridge {
namespace {

const char* const kNoThread =
    "The sensor stream could not start because the system refused to create another thread.";
const char* const kNoMemory = "The sensor stream could not start because the system is out of memory.";
const char* const kClosed = "The sensor stream could not start because the device bridge is shutting down.";

}  // namespace

// What a new thread is handed; the thread owns it.
struct TaskRegistry::Start {
    TaskRegistry* registry;
    std::uint64_t id;
    TaskBody body;
    std::stop_token stop;
};

TaskRegistry& TaskRegistry::process() {
    alignas(TaskRegistry) static unsigned char storage[sizeof(TaskRegistry)];
    static TaskRegistry* const registry = new (storage) TaskRegistry;
    // Registered after anything the first task needed was created, so it runs before that
    // is torn down, at exit as at unload.
    static const struct CloseAtExit {
        ~CloseAtExit() { registry->close(); }
    } closeAtExit{};
    return *registry;
}

std::variant<TaskHandle, LaunchRefused> TaskRegistry::launch(TaskBody body) noexcept {
    std::lock_guard lock(mutex_);
    if (closed_) return LaunchRefused{kClosed};
    joinExited();
    const auto id = nextId_;
    std::stop_source stop;
    std::unique_ptr<Start> start;
    decltype(running_)::iterator slot;
    try {
        start.reset(new Start{this, id, std::move(body), stop.get_token()});
        slot = running_.try_emplace(id).first;
    } catch (const std::bad_alloc&) {
        return LaunchRefused{kNoMemory};
    }
    try {
        finished_.reserve(finished_.size() + running_.size());
    } catch (const std::bad_alloc&) {
        running_.erase(slot);
        return LaunchRefused{kNoMemory};
    }
    pthread_t thread{};
    if (const int error = ::pthread_create(&thread, nullptr, &TaskRegistry::run, start.get()); error != 0) {
        running_.erase(slot);
        return LaunchRefused{error == ENOMEM ? kNoMemory : kNoThread};
    }
    start.release();  // the thread's now
    slot->second = Running{thread, stop};
    ++nextId_;
    return TaskHandle(std::move(stop));
}

void* TaskRegistry::run(void* raw) noexcept {
    std::unique_ptr<Start> start(static_cast<Start*>(raw));
    ::pthread_setname_np(::pthread_self(), "orbisel-bridge");
    try {
        start->body(start->stop);
    } catch (...) {
        // Nowhere to report it; the task just ends.
    }
    TaskRegistry* const registry = start->registry;
    const auto id = start->id;
    start.reset();  // the callbacks are let go before the task counts as finished
    registry->finished(id);
    return nullptr;
}

void TaskRegistry::finished(std::uint64_t id) noexcept {
    std::lock_guard lock(mutex_);
    const auto it = running_.find(id);
    if (it == running_.end()) return;  // close() gave up on it and let it end alone
    finished_.push_back(it->second.thread);  // within the capacity reserved at launch
    running_.erase(it);
    joinExited();
    taskEnded_.notify_all();
}

void TaskRegistry::joinExited() noexcept {
    const pthread_t self = ::pthread_self();
    std::erase_if(finished_, [&](pthread_t thread) {
        return !::pthread_equal(thread, self) && ::pthread_tryjoin_np(thread, nullptr) == 0;
    });
}

void TaskRegistry::close() noexcept {
    const pthread_t self = ::pthread_self();
    std::unique_lock lock(mutex_);
    closed_ = true;
    bool calledFromTask = false;
    for (auto& [id, task] : running_) {
        task.stop.request_stop();
        calledFromTask = calledFromTask || ::pthread_equal(task.thread, self);
    }
    const std::size_t left = calledFromTask ? 1 : 0;
    taskEnded_.wait_for(lock, kCloseWait, [&] { return running_.size() == left; });
    // A task stuck in a callback, or the one this is called from, ends alone.
    for (auto& [id, task] : running_) ::pthread_detach(task.thread);
    running_.clear();
    auto toJoin = std::move(finished_);
    finished_.clear();
    lock.unlock();
    for (const pthread_t thread : toJoin) ::pthread_join(thread, nullptr);
}

std::size_t TaskRegistry::runningTasks() const {
    std::lock_guard lock(mutex_);
    return running_.size();
}

}  // namespace orbisel::devicebridge
