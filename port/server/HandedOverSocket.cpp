/*
 * Picks up a listening socket passed in by the service manager. take parses LISTEN_PID and
 * LISTEN_FDS, clears them, and accepts only one descriptor meant for this process. It then checks
 * descriptor 3 with fstat and getsockopt before making it close-on-exec and non-blocking.
 * boundPath reads back a filesystem path via getsockname.
 */
#include "HandedOverSocket.h"

#include <cerrno>
#include <cstddef>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace orbisel::port {
namespace {

// A whole, non-negative decimal number, or -1.
long parseCount(const char* text) {
    // Null or empty gives -1. from_chars also rejects a leading '+' or whitespace, "-5" parses but
    // is refused as negative, and "12x" fails the end check. Only "3"-style text yields a value.
    if (!text || !*text) return -1;
    const std::string_view s(text);
    long value = -1;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size() || value < 0) return -1;
    return value;
}

int intOption(int fd, int option) {
    int value = -1;
    socklen_t size = sizeof value;
    // A failed getsockopt gives -1, which matches none of AF_UNIX, SOCK_STREAM or 1, so the
    // caller's check reports the socket as unsuitable.
    if (::getsockopt(fd, SOL_SOCKET, option, &value, &size) != 0) return -1;
    return value;
}

// Why `fd` is not a listening AF_UNIX stream socket, or empty when it is one.
std::string unsuitable(int fd) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return std::string("descriptor 3 is not open: ") + std::strerror(errno);
    if (!S_ISSOCK(st.st_mode)) return "descriptor 3 is not a socket";
    if (intOption(fd, SO_DOMAIN) != AF_UNIX) return "the socket is not a Unix socket";
    if (intOption(fd, SO_TYPE) != SOCK_STREAM) return "the socket is not a stream socket";
    if (intOption(fd, SO_ACCEPTCONN) != 1) return "the socket is not listening";
    return {};
}

}  // namespace

std::string boundPath(int fd) {
    sockaddr_un address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 || address.sun_family != AF_UNIX)
        return {};
    // size is how much getsockname filled, so the path bytes are what lies past sun_path's offset.
    // strnlen is needed because a path that fills sun_path carries no terminating NUL.
    const std::size_t pathBytes = size > offsetof(sockaddr_un, sun_path) ? size - offsetof(sockaddr_un, sun_path) : 0;
    if (pathBytes == 0 || address.sun_path[0] == '\0') return {};  // unbound, or an abstract name
    return std::string(address.sun_path, strnlen(address.sun_path, pathBytes));
}

HandedOverSocket HandedOverSocket::take() {
    const long pid = parseCount(std::getenv("LISTEN_PID"));
    const long count = parseCount(std::getenv("LISTEN_FDS"));
    // An unreadable pid becomes -1 and never matches. The variables are unset before the early
    // return, so they are cleared even when they were meant for another process.
    const bool forUs = pid > 0 && pid == static_cast<long>(::getpid()) && std::getenv("LISTEN_FDS");
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    if (!forUs) return {};

    HandedOverSocket result;
    // Zero, an unreadable count, or two or more descriptors all end here with fd left at -1.
    if (count != 1) {
        // The unit is set up wrongly; serving on something else would leave the handed
        // sockets unanswered, and the service manager would start us again and again.
        result.error = "The service manager handed over " +
                       (count < 0 ? std::string("an unreadable number of") : std::to_string(count)) +
                       " sockets; the helper takes exactly one.";
        return result;
    }
    if (std::string why = unsuitable(kFirstDescriptor); !why.empty()) {
        result.error = "The socket handed over by the service manager cannot be served: " + why + ".";
        return result;
    }
    const int descriptorFlags = ::fcntl(kFirstDescriptor, F_GETFD);
    const int statusFlags = ::fcntl(kFirstDescriptor, F_GETFL);
    // Each flag set reads the current flags first, so other flags are kept. On any failure errno
    // comes from the call that failed, and fd stays -1.
    if (descriptorFlags < 0 || statusFlags < 0 ||
        ::fcntl(kFirstDescriptor, F_SETFD, descriptorFlags | FD_CLOEXEC) != 0 ||
        ::fcntl(kFirstDescriptor, F_SETFL, statusFlags | O_NONBLOCK) != 0) {
        result.error = std::string("Cannot set up the handed-over socket: ") + std::strerror(errno);
        return result;
    }
    // fd is set only after every check passed, so present() means the socket is usable.
    result.fd = kFirstDescriptor;
    return result;
}

}  // namespace orbisel::port
