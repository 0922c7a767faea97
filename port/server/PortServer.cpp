#include "PortServer.h"

#include "HandedOverSocket.h"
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
#include <poll.h>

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

PortServer::~PortServer() {
    stop();
    if (handedOverFd_ >= 0) ::close(handedOverFd_);
}

void PortServer::adopt(int listeningFd) {
    if (handedOverFd_ >= 0 && handedOverFd_ != listeningFd) ::close(handedOverFd_);
    handedOverFd_ = listeningFd;
}

bool PortServer::hasPendingConnections() const {
    if (listenFd_ < 0) return false;
    pollfd pending{.fd = listenFd_, .events = POLLIN, .revents = 0};
    return ::poll(&pending, 1, 0) > 0 && (pending.revents & POLLIN) != 0;
}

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

    if (!(handedOverFd_ >= 0 ? useHandedOverSocket(location) : bindOwnSocket(location))) return false;

    maxConnections_ = connectionLimit(limits_.maxConnections);
    acceptPaused_ = false;
    acceptNotifier_ = std::make_unique<QSocketNotifier>(listenFd_, QSocketNotifier::Read);
    QObject::connect(acceptNotifier_.get(), &QSocketNotifier::activated, context_.get(), [this] { acceptPending(); });
    error_.clear();
    return true;
}

bool PortServer::bindOwnSocket(const PortLocation& location) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (location.socketPath.size() >= sizeof address.sun_path)
        return fail("The port path is too long: " + location.socketPath);
    std::memcpy(address.sun_path, location.socketPath.c_str(), location.socketPath.size() + 1);

    // Holding the lock, whatever socket is there is not a helper's: one that died left it,
    // or the user's service manager listens on it to start a helper on demand. Set aside,
    // not removed, it is put back when we stop, so that starting on demand works again.
    const std::string setAside = location.socketPath + kSetAsideSuffix;
    struct stat existing{};
    if (::lstat(location.socketPath.c_str(), &existing) == 0 && S_ISSOCK(existing.st_mode)) {
        if (::rename(location.socketPath.c_str(), setAside.c_str()) != 0)
            return fail("Cannot move the old port " + location.socketPath + " aside: " + std::strerror(errno));
        setAsidePath_ = setAside;
    } else if (::unlink(location.socketPath.c_str()) != 0 && errno != ENOENT) {
        return fail("Cannot remove the old port " + location.socketPath + ": " + std::strerror(errno));
    }

    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) return fail(std::string("Cannot create a socket: ") + std::strerror(errno));
    if (::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return fail("Cannot bind " + location.socketPath + ": " + std::strerror(errno));
    socketPath_ = location.socketPath;
    ::chmod(socketPath_.c_str(), 0600);  // the directory is private already; this is belt and braces
    if (::listen(listenFd_, 64) != 0) return fail(std::string("Cannot listen: ") + std::strerror(errno));
    return true;
}

bool PortServer::useHandedOverSocket(const PortLocation& location) {
    // Clients look for the helper only at the location's path; serving a socket bound
    // elsewhere would answer nobody while the service manager kept starting us for it.
    const std::string bound = boundPath(handedOverFd_);
    struct stat atBound{};
    struct stat atLocation{};
    if (bound.empty() || ::stat(bound.c_str(), &atBound) != 0 || ::stat(location.socketPath.c_str(), &atLocation) != 0 ||
        atBound.st_dev != atLocation.st_dev || atBound.st_ino != atLocation.st_ino) {
        return fail("The socket handed over by the service manager is bound to " +
                    (bound.empty() ? std::string("no path") : bound) + ", not to the port " + location.socketPath + ".");
    }
    listenFd_ = handedOverFd_;
    return true;
}

void PortServer::closeListener() {
    acceptRetry_->stop();
    acceptNotifier_.reset();
    // The handed-over socket stays open for a later start(); the destructor closes it.
    if (listenFd_ >= 0 && listenFd_ != handedOverFd_) ::close(listenFd_);
    listenFd_ = -1;
    if (!socketPath_.empty()) {
        // Replaces ours in one step, so the path never goes missing in between.
        if (setAsidePath_.empty() || ::rename(setAsidePath_.c_str(), socketPath_.c_str()) != 0)
            ::unlink(socketPath_.c_str());
        socketPath_.clear();
    } else if (!setAsidePath_.empty()) {
        ::rename(setAsidePath_.c_str(), setAsidePath_.substr(0, setAsidePath_.size() - std::strlen(kSetAsideSuffix)).c_str());
    }
    setAsidePath_.clear();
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
