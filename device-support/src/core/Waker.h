#pragma once

#include "Fd.h"

#include <stop_token>

namespace orbisel::devicesupport::detail {

// An eventfd that poll() can wait on next to a socket, so a stop request or a shutdown
// wakes a blocked reader at once instead of at its next timeout.
class Waker {
public:
    Waker();

    // False when no eventfd could be had (out of descriptors); nothing else works then.
    bool valid() const noexcept { return static_cast<bool>(fd_); }
    int fd() const noexcept { return fd_.get(); }
    void wake() noexcept;
    void clear() noexcept;
    bool isSet() const noexcept;

private:
    UniqueFd fd_;
};

// Wakes `waker` when `stop` is triggered, for as long as it lives.
class WakeOnStop {
public:
    WakeOnStop(Waker& waker, std::stop_token stop)
        : callback_(std::move(stop), Wake{&waker}) {}

private:
    struct Wake {
        Waker* waker;
        void operator()() const noexcept { waker->wake(); }
    };
    std::stop_callback<Wake> callback_;
};

}  // namespace orbisel::devicesupport::detail
