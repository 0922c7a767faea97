#include "TaskRegistry.h"

#include <new>
#include <pthread.h>
#include <system_error>
#include <utility>

namespace orbisel::devicebridge {
namespace {

const char* const kNoThread =
    "The sensor stream could not start because the system refused to create another thread.";
const char* const kNoMemory = "The sensor stream could not start because the system is out of memory.";
const char* const kClosed = "The sensor stream could not start because the device bridge is shutting down.";

}  // namespace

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
    const auto id = nextId_++;
    decltype(running_)::iterator slot;
    try {
        // The slot first: once the thread runs, nothing here may fail, as unwinding would
        // join it while holding the lock it needs in order to finish.
        slot = running_.try_emplace(id).first;
    } catch (const std::bad_alloc&) {
        return LaunchRefused{kNoMemory};
    }
    try {
        slot->second = std::jthread([this, id, body = std::move(body)](std::stop_token stop) mutable {
            ::pthread_setname_np(::pthread_self(), "orbisel-bridge");
            try {
                body(stop);
            } catch (...) {
                // Nowhere to report it; the task just ends.
            }
            body = nullptr;  // the callbacks are let go before the task counts as finished
            finished(id);
        });
    } catch (const std::system_error&) {
        running_.erase(slot);
        return LaunchRefused{kNoThread};
    } catch (const std::bad_alloc&) {
        running_.erase(slot);
        return LaunchRefused{kNoMemory};
    }
    return TaskHandle(slot->second.get_stop_source());
}

void TaskRegistry::finished(std::uint64_t id) noexcept {
    std::jthread previous;
    {
        std::lock_guard lock(mutex_);
        const auto it = running_.find(id);
        if (it == running_.end()) return;  // close() gave up on it and let it end alone
        previous = std::exchange(lastFinished_, std::move(it->second));
        running_.erase(it);
        taskEnded_.notify_all();
    }
    // It has left its body and the lock behind: this waits only for it to return.
    if (previous.joinable()) previous.join();
}

void TaskRegistry::close() noexcept {
    const auto self = std::this_thread::get_id();
    std::unique_lock lock(mutex_);
    closed_ = true;
    bool calledFromTask = false;
    for (auto& [id, thread] : running_) {
        thread.request_stop();
        calledFromTask = calledFromTask || thread.get_id() == self;
    }
    const std::size_t left = calledFromTask ? 1 : 0;
    taskEnded_.wait_for(lock, kCloseWait, [&] { return running_.size() == left; });
    // A task stuck in a callback, or the one this is called from, ends alone.
    for (auto& [id, thread] : running_) thread.detach();
    running_.clear();
    std::jthread last = std::move(lastFinished_);
    lock.unlock();
    if (last.joinable()) last.join();
}

std::size_t TaskRegistry::runningTasks() const {
    std::lock_guard lock(mutex_);
    return running_.size();
}

}  // namespace orbisel::devicebridge
