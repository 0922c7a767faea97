/*
 * Writes a reply frame to a non-blocking socket with one sendmsg of header and payload. Whatever
 * the socket does not take is appended to unsent.
 */
#include "orbisel/port/SendReply.h"

#include "orbisel/port/Frames.h"

#include <cerrno>
#include <sys/socket.h>
#include <sys/uio.h>

namespace orbisel::port {

std::ptrdiff_t trySendReplyFrame(int fd, std::string_view payload) {
    char header[kReplyHeaderSize];
    putReplyHeader(header, payload.size());
    iovec parts[2] = {{header, sizeof header}, {const_cast<char*>(payload.data()), payload.size()}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = payload.empty() ? 1 : 2;
    for (;;) {
        const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) return sent;
        if (errno == EINTR) continue;
        // 0 means nothing was taken yet; -1 means the connection failed.
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

bool sendReplyFrame(int fd, std::string_view payload, std::string& unsent) {
    const std::ptrdiff_t sent = trySendReplyFrame(fd, payload);
    if (sent < 0) return false;
    const auto done = static_cast<std::size_t>(sent);
    // A partial send can end inside the header. With 2 bytes sent, unsent gets the header from
    // byte 2 on and then the whole payload.
    if (done < kReplyHeaderSize) {
        char header[kReplyHeaderSize];
        putReplyHeader(header, payload.size());
        unsent.append(header + done, kReplyHeaderSize - done);
    }
    unsent.append(payload.substr(done < kReplyHeaderSize ? 0 : done - kReplyHeaderSize));
    return true;
}

}  // namespace orbisel::port
