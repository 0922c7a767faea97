#include "Waker.h"

#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>

namespace orbisel::devicesupport::detail {

Waker::Waker() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void Waker::wake() noexcept {
    const std::uint64_t one = 1;
    // A full counter already wakes everyone, so a failed write loses nothing.
    [[maybe_unused]] const auto written = ::write(fd_.get(), &one, sizeof one);
}

void Waker::clear() noexcept {
    std::uint64_t value = 0;
    [[maybe_unused]] const auto read = ::read(fd_.get(), &value, sizeof value);
}

bool Waker::isSet() const noexcept {
    pollfd p{fd_.get(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

}  // namespace orbisel::devicesupport::detail
