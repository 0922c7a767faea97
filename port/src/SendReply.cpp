#include "orbisel/port/SendReply.h"

#include "orbisel/port/Frames.h"

#include <cerrno>
#include <sys/socket.h>
#include <sys/uio.h>

namespace orbisel::port {

bool sendReplyFrame(int fd, std::string_view payload, std::string& unsent) {
    char header[kReplyHeaderSize];
    putReplyHeader(header, payload.size());
    iovec parts[2] = {{header, sizeof header}, {const_cast<char*>(payload.data()), payload.size()}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = payload.empty() ? 1 : 2;
    const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    const auto done = static_cast<std::size_t>(sent < 0 ? 0 : sent);
    if (done < sizeof header) unsent.append(header + done, sizeof header - done);
    unsent.append(payload.substr(done < sizeof header ? 0 : done - sizeof header));
    return true;
}

}  // namespace orbisel::port
