/*
 * Runs a Unix-socket server on its own thread that answers each request frame with a canned reply
 * chosen by message id, using one epoll set that watches the listening socket, an eventfd and
 * every client. start() binds, listens and spawns run(); stop() signals the eventfd, joins the
 * thread and only then closes the sockets and removes the socket file, so run() is never handed a
 * closed descriptor. Each Connection keeps unparsed input and unsent output, and is watched for
 * either reading or writing, never both.
 */
#include "EchoServer.h"

#include "orbisel/port/Frames.h"
#include "orbisel/port/SendReply.h"
#include "orbisel/port/PortContract.h"

#include <cerrno>
#include <cstring>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace orbisel::bench {

using namespace orbisel::port;

EchoServer::~EchoServer() { stop(); }

bool EchoServer::start(const std::string& socketPath, std::map<std::int32_t, std::string> replies,
                       std::string& error) {
    replies_ = std::move(replies);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The test uses >= so that the terminating NUL, which the memcpy copies too, still fits in
    // sun_path.
    if (socketPath.size() >= sizeof address.sun_path) {
        error = "socket path too long";
        return false;
    }
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ::unlink(socketPath.c_str());
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // One test covers the three creations, the bind and the listen; stop() then closes whichever
    // descriptors did open.
    if (listenFd_ < 0 || epollFd_ < 0 || wakeFd_ < 0 ||
        ::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 64) != 0) {
        error = std::string("echo server: ") + std::strerror(errno);
        stop();
        return false;
    }
    // Set only once bind has succeeded, so stop() unlinks only a socket file this server bound.
    path_ = socketPath;
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = listenFd_;
    ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, listenFd_, &e);
    e.data.fd = wakeFd_;
    ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &e);
    thread_ = std::thread([this] { run(); });
    return true;
}

void EchoServer::stop() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        // The eventfd write wakes epoll_wait; run() returns on seeing it, and join waits for that
        // before anything is closed.
        [[maybe_unused]] const auto n = ::write(wakeFd_, &one, sizeof one);
        thread_.join();
    }
    for (auto& [fd, c] : connections_) ::close(fd);
    connections_.clear();
    for (int* fd : {&listenFd_, &epollFd_, &wakeFd_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
}

void EchoServer::run() {
    epoll_event events[64];
    for (;;) {
        const int n = ::epoll_wait(epollFd_, events, 64, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return;
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            // The wake event ends the thread at once, even if other events came in the same batch.
            if (fd == wakeFd_) return;
            if (fd == listenFd_) {
                accept();
                continue;
            }
            const auto it = connections_.find(fd);
            if (it == connections_.end()) continue;
            // A writable connection first finishes its pending output; serve() reads further
            // requests only once that output is empty.
            const bool ok = (events[i].events & EPOLLOUT) ? flush(fd, it->second) && serve(fd, it->second)
                                                          : serve(fd, it->second);
            if (!ok) {
                ::close(fd);  // also takes it out of the epoll set
                connections_.erase(it);
            }
        }
    }
}

void EchoServer::accept() {
    for (;;) {
        // One epoll wake may cover several clients, so this accepts until accept4 fails, which on
        // the non-blocking socket happens once the queue is empty.
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        connections_.emplace(fd, Connection{});
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = fd;
        ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &e);
    }
}

void EchoServer::watch(int fd, bool writable) {
    epoll_event e{};
    e.events = writable ? EPOLLOUT : EPOLLIN;
    e.data.fd = fd;
    ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &e);
}

bool EchoServer::serve(int fd, Connection& c) {
    // Reading nothing while output is pending holds back a client that sends faster than it reads.
    if (c.outStart < c.out.size()) return true;  // still sending; the rest waits in the kernel
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            c.in.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        return false;
    }
    // start marks how far decoded frames reach, so c.in is trimmed once after the loop rather than
    // per frame.
    std::size_t start = 0;
    for (;;) {
        RequestFrame frame;
        std::size_t consumed = 0;
        const auto result = decodeRequestFrame(std::string_view(c.in).substr(start), kMaxRequestPayload, frame, consumed);
        if (result == DecodeResult::TooLarge) return false;
        if (result == DecodeResult::NeedMore) break;
        start += consumed;
        const auto reply = replies_.find(frame.messageId);
        const std::string_view payload = reply == replies_.end() ? std::string_view() : std::string_view(reply->second);
        // Once a reply is queued, later replies go behind it so they reach the client in request
        // order.
        if (c.outStart < c.out.size()) {
            appendReplyFrame(c.out, payload);
            continue;
        }
        // With nothing pending, c.out is reset and handed to sendReplyFrame; whatever it leaves
        // there counts as unsent from offset 0.
        c.out.clear();
        c.outStart = 0;
        if (!sendReplyFrame(fd, payload, c.out)) return false;
    }
    c.in.erase(0, start);
    // Leftover output switches the connection to EPOLLOUT, so run() calls flush() next.
    if (c.outStart < c.out.size()) watch(fd, true);
    return true;
}

bool EchoServer::flush(int fd, Connection& c) {
    while (c.outStart < c.out.size()) {
        const ssize_t n = ::send(fd, c.out.data() + c.outStart, c.out.size() - c.outStart, MSG_NOSIGNAL);
        if (n > 0) {
            c.outStart += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A full socket buffer keeps the rest for the next EPOLLOUT event.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;
    }
    c.out.clear();
    c.outStart = 0;
    watch(fd, false);
    return true;
}

}  // namespace orbisel::bench
