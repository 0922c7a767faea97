#include "InstanceLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace orbisel::port {

bool InstanceLock::acquire(const std::string& path) {
    release();
    heldByAnother_ = false;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error_ = "Cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        heldByAnother_ = err == EWOULDBLOCK;
        error_ = heldByAnother_ ? "Another helper is already running." : "Cannot lock " + path + ": " + std::strerror(err);
        ::close(fd);
        return false;
    }
    fd_ = fd;
    error_.clear();
    return true;
}

void InstanceLock::release() {
    // The file stays: removing it would let a third process lock a fresh inode while a
    // second still waits on the old one.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace orbisel::port
