#include "PortServer.h"

#include "InstanceLock.h"
#include "PortConnection.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orbisel::port {
namespace {

// Connections taken per wake-up of the listener, so a burst of clients does not hold up
// the requests of those already connected.
constexpr int kAcceptsPerWakeUp = 32;
// How soon to try accepting again after running out of descriptors, when no connection of
// ours closes first (descriptors may be freed elsewhere in the process).
constexpr int kAcceptRetryMs = 250;
// glibc keeps freed memory for reuse; after this much churn it is handed back, once the
// burst is over.
constexpr std::size_t kTrimAfterConnections = 256;
constexpr std::size_t kTrimAfterBytes = 4u << 20;
constexpr int kTrimDelayMs = 1000;

std::size_t connectionLimit(std::size_t configured) {
    if (configured != 0) return configured;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1u << 16;
    const auto soft = static_cast<std::size_t>(limit.rlim_cur);
    return soft > 2 * PortServer::kReservedDescriptors ? soft - PortServer::kReservedDescriptors
                                                       : std::max<std::size_t>(1, soft / 2);
}

}  // namespace

PortServer::PortServer(Handler handler, Limits limits)
    : limits_(limits), host_(std::make_unique<ConnectionHost>()), lock_(std::make_unique<InstanceLock>()),
      acceptRetry_(std::make_unique<QTimer>()), trim_(std::make_unique<QTimer>()),
      context_(std::make_unique<QObject>()) {
    host_->handler = std::move(handler);
    host_->limits = limits_;
    host_->closed = [this](std::uint64_t id, std::size_t released) { connectionClosed(id, released); };
    host_->wantsTurn = [this](std::uint64_t id) { wantsTurn(id); };
    acceptRetry_->setSingleShot(true);
    acceptRetry_->setInterval(kAcceptRetryMs);
    QObject::connect(acceptRetry_.get(), &QTimer::timeout, context_.get(), [this] { resumeAccepting(); });
    trim_->setSingleShot(true);
    trim_->setInterval(kTrimDelayMs);
    QObject::connect(trim_.get(), &QTimer::timeout, context_.get(), [this] {
        closedSinceTrim_ = releasedSinceTrim_ = 0;
#if defined(__GLIBC__)
        ::malloc_trim(0);
#endif
    });
}

PortServer::~PortServer() { stop(); }

bool PortServer::nameTaken() const { return lock_->heldByAnother(); }

std::size_t PortServer::bufferedBytes() const {
    std::size_t total = 0;
    for (const auto& [id, connection] : connections_) total += connection->bufferedBytes();
    return total;
}

bool PortServer::fail(std::string why) {
    error_ = std::move(why);
    closeListener();
    lock_->release();
    return false;
}

bool PortServer::start(const PortLocation& location) {
    if (isServing()) return true;
    // Said once, however often a start is retried.
    if (!location.notice.empty() && location.notice != lastNotice_)
        std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, location.notice.c_str());
    lastNotice_ = location.notice;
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

    maxConnections_ = connectionLimit(limits_.maxConnections);
    acceptPaused_ = false;
    acceptNotifier_ = std::make_unique<QSocketNotifier>(listenFd_, QSocketNotifier::Read);
    QObject::connect(acceptNotifier_.get(), &QSocketNotifier::activated, context_.get(), [this] { acceptPending(); });
    error_.clear();
    return true;
}

void PortServer::closeListener() {
    acceptRetry_->stop();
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
    waiting_.clear();
    lock_->release();
}

void PortServer::acceptPending() {
    const uid_t ourUid = ::getuid();
    for (int i = 0; i < kAcceptsPerWakeUp; ++i) {
        if (connections_.size() >= maxConnections_) return pauseAccepting(false);
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            // Out of descriptors or memory: the client stays in the listen queue, and the
            // listener stays readable, so watching it now would only spin.
            return pauseAccepting(true);
        }
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ourUid) {
            ::close(fd);
            continue;
        }
        const std::uint64_t id = nextId_++;
        connections_.emplace(id, std::make_unique<PortConnection>(id, fd, *host_));
    }
}

void PortServer::pauseAccepting(bool retryLater) {
    acceptPaused_ = true;
    acceptNotifier_->setEnabled(false);
    if (retryLater) acceptRetry_->start();
}

void PortServer::resumeAccepting() {
    if (!acceptPaused_ || !acceptNotifier_) return;
    acceptPaused_ = false;
    acceptRetry_->stop();
    acceptNotifier_->setEnabled(true);
}

void PortServer::connectionClosed(std::uint64_t id, std::size_t releasedBytes) {
    const auto it = connections_.find(id);
    if (it == connections_.end()) return;
    closed_.push_back(std::move(it->second));
    connections_.erase(it);
    if (closed_.size() == 1)
        QMetaObject::invokeMethod(context_.get(), [this] { destroyClosed(); }, Qt::QueuedConnection);
    // Its descriptor is free again.
    resumeAccepting();
    ++closedSinceTrim_;
    releasedSinceTrim_ += releasedBytes;
}

void PortServer::destroyClosed() {
    closed_.clear();
    if ((closedSinceTrim_ >= kTrimAfterConnections || releasedSinceTrim_ >= kTrimAfterBytes) && !trim_->isActive())
        trim_->start();
}

void PortServer::wantsTurn(std::uint64_t id) {
    waiting_.push_back(id);
    if (turnScheduled_) return;
    turnScheduled_ = true;
    // Queued, so every other connection's wake-up is served before the next turn.
    QMetaObject::invokeMethod(context_.get(), [this] { serveTurns(); }, Qt::QueuedConnection);
}

void PortServer::serveTurns() {
    turnScheduled_ = false;
    turn_.swap(waiting_);
    for (const std::uint64_t id : turn_) {
        if (const auto it = connections_.find(id); it != connections_.end()) it->second->serveTurn();
    }
    turn_.clear();
}

}  // namespace orbisel::port
