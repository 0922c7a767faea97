#pragma once

#include <string>

namespace orbisel::port {

// An exclusive, non-blocking flock on a lock file: at most one helper per user serves
// the port. The kernel drops the lock when the process dies, so a crash never leaves the
// name taken.
class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock() { release(); }
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // False when another process holds it or the file cannot be opened; see error().
    bool acquire(const std::string& path);
    void release();
    bool held() const { return fd_ >= 0; }
    bool heldByAnother() const { return heldByAnother_; }
    const std::string& error() const { return error_; }

private:
    int fd_ = -1;
    bool heldByAnother_ = false;
    std::string error_;
};

}  // namespace orbisel::port
