/*
 * Implements BootClockSleeper::sleep by arming a one-shot CLOCK_BOOTTIME timerfd and polling it
 * together with an eventfd that a stop callback writes to. A completed pause returns true and a
 * stop returns false. If creating either descriptor fails, arming the timer fails, or poll fails
 * with anything but EINTR, the pause moves to a condition-variable wait that only the timeout or a
 * stop can end.
 */
#include "BootClockSleeper.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <utility>

namespace orbisel::devicebridge {
namespace {

// Owns one descriptor and closes it on every return path. It cannot be copied, so the descriptor
// is closed once; a negative value means creation failed.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

// Splits the seconds into whole and fractional parts, so 1.25 becomes {1, 250000000}.
timespec toTimespec(Seconds duration) {
    const double whole = std::floor(duration.count());
    auto nanoseconds = static_cast<long>((duration.count() - whole) * 1e9);
    timespec out{static_cast<time_t>(whole), nanoseconds};
    if (out.tv_sec == 0 && out.tv_nsec == 0) out.tv_nsec = 1;  // zero would disarm the timer
    return out;
}

// The predicate is never true, so only the timeout or a stop request ends the wait; the result is
// true when the time ran out.
bool sleepOnConditionVariable(Seconds duration, const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait_for(lock, stop, std::chrono::duration_cast<std::chrono::nanoseconds>(duration), [] { return false; });
    return !stop.stop_requested();
}

}  // namespace

bool BootClockSleeper::sleep(Seconds duration, std::stop_token stop) {
    if (stop.stop_requested()) return false;
    // Our pauses are at most seconds long; anything not a sane number is no pause at all.
    if (!(duration.count() > 0)) return true;
    if (duration.count() > 86'400.0) duration = Seconds(86'400.0);

    Descriptor timer(::timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK));
    Descriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    const itimerspec due{{0, 0}, toTimespec(duration)};
    if (!timer.valid() || !wake.valid() || ::timerfd_settime(timer.get(), 0, &due, nullptr) != 0)
        return sleepOnConditionVariable(duration, stop);

    // onStop is declared after wake and is destroyed first, so the callback is deregistered before
    // the eventfd closes. If a stop arrives after the first check, the callback runs at once
    // during construction.
    std::stop_callback onStop(stop, [fd = wake.get()] {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(fd, &one, sizeof one);
    });
    for (;;) {
        std::array<pollfd, 2> fds{{{timer.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}}};
        // The timeout of -1 is unlimited; the timerfd supplies the deadline.
        const int ready = ::poll(fds.data(), fds.size(), -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return sleepOnConditionVariable(duration, stop);  // poll itself failed: not our pause's fault
        }
        // The stop descriptor is checked first, so a stop that lands together with the due time
        // still returns false.
        if (fds[1].revents != 0) return false;
        if (fds[0].revents != 0) return true;
    }
}

}  // namespace orbisel::devicebridge
