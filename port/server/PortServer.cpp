#include "PortServer.h"

#include "InstanceLock.h"
#include "PortConnection.h"

#include <QObject>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace orbisel::port {

PortServer::PortServer(Handler handler)
    : handler_(std::move(handler)), lock_(std::make_unique<InstanceLock>()), context_(std::make_unique<QObject>()) {}

PortServer::~PortServer() { stop(); }

bool PortServer::nameTaken() const { return lock_->heldByAnother(); }

bool PortServer::fail(std::string why) {
    error_ = std::move(why);
    closeListener();
    lock_->release();
    return false;
}

bool PortServer::start(const PortLocation& location) {
    if (isServing()) return true;
    if (!location.ok()) return fail(location.error);
    if (!lock_->acquire(location.lockPath())) {
        error_ = lock_->error();
        return false;
    }

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (location.socketPath.size() >= sizeof address.sun_path)
        return fail("The port path is too long: " + location.socketPath);
    std::memcpy(address.sun_path, location.socketPath.c_str(), location.socketPath.size() + 1);

    // Holding the lock, whatever socket file is there belongs to a helper that died.
    if (::unlink(location.socketPath.c_str()) != 0 && errno != ENOENT)
        return fail("Cannot remove the old port " + location.socketPath + ": " + std::strerror(errno));

    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) return fail(std::string("Cannot create a socket: ") + std::strerror(errno));
    if (::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return fail("Cannot bind " + location.socketPath + ": " + std::strerror(errno));
    socketPath_ = location.socketPath;
    ::chmod(socketPath_.c_str(), 0600);  // the directory is private already; this is belt and braces
    if (::listen(listenFd_, 64) != 0) return fail(std::string("Cannot listen: ") + std::strerror(errno));

    acceptNotifier_ = std::make_unique<QSocketNotifier>(listenFd_, QSocketNotifier::Read);
    QObject::connect(acceptNotifier_.get(), &QSocketNotifier::activated, context_.get(), [this] { acceptPending(); });
    error_.clear();
    return true;
}

void PortServer::closeListener() {
    acceptNotifier_.reset();
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
    }
    if (!socketPath_.empty()) {
        ::unlink(socketPath_.c_str());
        socketPath_.clear();
    }
}

void PortServer::stop() {
    closeListener();
    connections_.clear();
    closed_.clear();
    lock_->release();
}

void PortServer::acceptPending() {
    const uid_t ourUid = ::getuid();
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // EAGAIN: all taken; EMFILE and the like: try again at the next wake-up
        }
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ourUid) {
            ::close(fd);
            continue;
        }
        connections_.push_back(std::make_unique<PortConnection>(
            fd, handler_, replyScratch_, [this](PortConnection* c) { dropConnection(c); }));
    }
}

void PortServer::dropConnection(PortConnection* connection) {
    const auto it = std::find_if(connections_.begin(), connections_.end(),
                                 [&](const auto& c) { return c.get() == connection; });
    if (it == connections_.end()) return;
    closed_.push_back(std::move(*it));
    connections_.erase(it);
    if (closed_.size() == 1)
        QMetaObject::invokeMethod(context_.get(), [this] { closed_.clear(); }, Qt::QueuedConnection);
}

}  // namespace orbisel::port
