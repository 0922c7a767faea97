/*
 * Connects to the helper's per-user Unix socket and makes blocking request-reply exchanges with
 * it. connectToHelper finds the path and calls connect, which also checks that the server runs as
 * this user. request sends one frame and reads the length-prefixed reply, with a single deadline
 * for both. Any failure stores a message in error_ and closes the descriptor, so a later request
 * repeats that message until a connect succeeds.
 */
#include "orbisel/port/PortClient.h"

#include "orbisel/port/Frames.h"
#include "orbisel/port/PortContract.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace orbisel::port {
namespace {

// A reply larger than this is not one of ours; a full poll reply is about 80 KiB.
constexpr std::uint32_t kMaxReplyPayload = 64u << 20;

// Clamped at zero, so once the deadline has passed, poll only checks once instead of waiting.
int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

}  // namespace

PortClient::~PortClient() { close(); }

// Leaves the moved-from client with fd -1, so its destructor closes nothing.
PortClient::PortClient(PortClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(std::move(other.error_)) {}

PortClient& PortClient::operator=(PortClient&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        error_ = std::move(other.error_);
    }
    return *this;
}

void PortClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool PortClient::fail(std::string why) {
    error_ = std::move(why);
    close();
    return false;
}

bool PortClient::connectToHelper(std::chrono::milliseconds timeout) {
    const PortLocation location = PortLocation::forClient();
    // Why XDG_RUNTIME_DIR was passed over explains why no helper is found where one was
    // expected. Errors are phrases the caller may go on from, so without the final stop.
    std::string notice;
    if (!location.notice.empty())
        notice = ". " + location.notice.substr(0, location.notice.find_last_not_of('.') + 1);
    if (!location.ok()) return fail("No helper is running (" + location.error + ")" + notice);
    if (connect(location.socketPath, timeout)) return true;
    // connect has already set error_ and closed the socket; the notice is added to its phrase.
    return fail(error_ + notice);
}

bool PortClient::connect(const std::string& socketPath, std::chrono::milliseconds timeout) {
    close();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof address.sun_path)
        return fail("The port path is too long: " + socketPath);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);

    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return fail(std::string("Cannot create a socket: ") + std::strerror(errno));
    // A helper with a full listen queue makes connect wait; this bounds the wait.
    const auto ms = std::max<std::chrono::milliseconds::rep>(1, timeout.count());
    // Splits the timeout into seconds and microseconds, never below 1 ms, because a zero
    // SO_SNDTIMEO means no limit: 1500 ms gives 1 s and 500000 µs.
    timeval limit{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    int connected;
    do connected = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    while (connected != 0 && errno == EINTR);
    // Saved before the next setsockopt can overwrite errno.
    const int err = errno;
    const timeval none{};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
    if (connected != 0) {
        if (err == ENOENT || err == ECONNREFUSED)
            return fail("No helper is running (nothing serves " + socketPath + ")");
        // These are what a connect cut short by the send timeout reports.
        if (err == EAGAIN || err == EINPROGRESS)
            return fail("The helper at " + socketPath + " did not take the connection in time (too many clients?)");
        return fail("Cannot connect to " + socketPath + ": " + std::strerror(err));
    }
    // The port is per user; a socket served by anyone else is an impostor's.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return fail("Cannot tell who serves " + socketPath + ": " + std::strerror(errno));
    if (peer.uid != ::getuid())
        return fail("The process serving " + socketPath + " runs as user " + std::to_string(peer.uid) +
                    ", not as this user; it is not the helper");
    error_.clear();
    return true;
}

bool PortClient::sendAll(std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. MSG_DONTWAIT leaves
        // the waiting to poll, which keeps to the deadline.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd_, POLLOUT, 0};
            const int ready = ::poll(&p, 1, millisecondsUntil(deadline));
            if (ready == 0) return fail("The helper did not answer in time");
            if (ready < 0 && errno != EINTR) return fail(std::string("Waiting for the helper failed: ") + std::strerror(errno));
            continue;
        }
        return fail(std::string("The helper closed the connection: ") + std::strerror(errno));
    }
    return true;
}

bool PortClient::receiveExactly(char* into, std::size_t size, std::chrono::steady_clock::time_point deadline) {
    while (size > 0) {
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, millisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return fail(std::string("Waiting for the helper failed: ") + std::strerror(errno));
        if (ready == 0) return fail("The helper did not answer in time");
        // Non-blocking, in case data reported by poll is gone; EAGAIN then just loops back to
        // poll.
        const ssize_t n = ::recv(fd_, into, size, MSG_DONTWAIT);
        if (n > 0) {
            into += n;
            size -= static_cast<std::size_t>(n);
        } else if (n == 0) {
            return fail("The helper closed the connection");
        } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            return fail(std::string("Reading from the helper failed: ") + std::strerror(errno));
        }
    }
    return true;
}

bool PortClient::request(std::int32_t messageId, std::string_view payload, std::string& reply,
                         std::chrono::milliseconds timeout) {
    // Keeps the message of the failure that closed the connection, if there was one.
    if (fd_ < 0) return fail(error_.empty() ? "Not connected" : error_);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // frame_ is reused between requests, so its capacity is kept.
    frame_.clear();
    appendRequestFrame(frame_, messageId, payload);
    if (!sendAll(frame_, deadline)) return false;

    char header[kReplyHeaderSize];
    if (!receiveExactly(header, sizeof header, deadline)) return false;
    const std::uint32_t length = readLittleEndian32(header);
    // Checked before resizing, so a corrupt length cannot make reply allocate up to 4 GiB.
    if (length > kMaxReplyPayload) return fail("The helper sent a reply of " + std::to_string(length) + " bytes");
    reply.resize(length);
    // A length of 0 reads nothing and returns true with reply empty.
    return receiveExactly(reply.data(), length, deadline);
}

}  // namespace orbisel::port
