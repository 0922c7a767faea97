#pragma once

#include <mutex>

namespace orbisel {

// State that a mutex guards, reachable only while holding it: the lock's scope is the
// lambda's body, so no call can slip out from under it unnoticed.
template <class State>
class Guarded {
public:
    template <class Body>
    decltype(auto) with(Body&& body) {
        std::lock_guard<std::mutex> hold(mutex_);
        return body(state_);
    }

private:
    std::mutex mutex_;
    State state_;
};

}  // namespace orbisel
