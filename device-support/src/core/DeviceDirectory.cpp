/*
 * Applies the rules for the per-user devices directory: creating it under the runtime directory,
 * opening it only when it is a real directory owned by this user with no group or other access,
 * and recognising agent UUIDs. It also tells a live agent from a leftover socket by probing its
 * lock file, and connects to an agent only after checking both the socket file's owner and the
 * peer process's user, each against getuid().
 */
#include "DeviceDirectory.h"

#include "orbisel/RuntimeDirectory.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace orbisel::devicesupport::detail {
namespace {

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

Result<std::string> resolveDevicesDirectory() {
    const auto runtime = RuntimeDirectory::resolve(RuntimeDirectory::Mode::CreateIfMissing);
    if (!runtime.ok()) return Error("No usable runtime directory: " + runtime.error);
    std::string path = runtime.path + "/" + std::string(kDevicesDirectoryName);
    // Opened only as a check: the descriptor closes on return, and callers reopen the path at each
    // use.
    auto dir = openPrivateDirectory(path, true);
    if (!dir) return dir.error();
    return path;
}

Result<UniqueFd> openPrivateDirectory(const std::string& path, bool create) {
    // EEXIST is not an error, since an existing path is judged by the checks below. The umask can
    // only narrow the 0700 mode.
    if (create && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return Error(systemError("The devices directory " + path + " cannot be created"));
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return Error(systemError("The devices directory " + path + " is unusable"));
    if (S_ISLNK(st.st_mode)) return Error("The devices directory " + path + " is a symbolic link.");
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return Error(systemError("The devices directory " + path + " cannot be opened"));
    // Checked on the open directory, so it cannot be swapped between check and use.
    if (::fstat(fd.get(), &st) != 0) return Error(systemError("The devices directory " + path + " is unusable"));
    if (!S_ISDIR(st.st_mode)) return Error("The devices directory " + path + " is not a directory.");
    if (st.st_uid != ::getuid()) return Error("The devices directory " + path + " belongs to another user.");
    // 077 covers every group and other permission bit, so even a 0710 directory is refused.
    if ((st.st_mode & 077) != 0) return Error("The devices directory " + path + " is open to other users.");
    return fd;
}

bool isDeviceUuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // Hex digits of either case pass; the cast keeps bytes above 127 from reaching isxdigit as
        // negative values.
        if (dash ? text[i] != '-' : std::isxdigit(static_cast<unsigned char>(text[i])) == 0) return false;
    }
    return true;
}

bool agentIsRunning(int directoryFd, std::string_view uuid) {
    struct stat st {};
    const std::string socketName = socketFileName(uuid);
    // Resolved relative to the already checked directory descriptor, whatever the path names by
    // now.
    if (::fstatat(directoryFd, socketName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::getuid()) return false;

    const std::string lockName = lockFileName(uuid);
    // O_NONBLOCK keeps the open from hanging on something like a FIFO, which the fstat then
    // rejects as not a regular file.
    UniqueFd lock(::openat(directoryFd, lockName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!lock || ::fstat(lock.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid())
        return false;
    // F_OFD_GETLK only asks; taking even a shared lock could make a starting agent fail.
    struct flock probe {};
    // A write-lock probe conflicts with any lock, shared or exclusive, held through another open
    // file description, so either kind counts as running. l_len 0 spans the whole file, and OFD
    // requests need l_pid 0.
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 0;
    probe.l_pid = 0;
    if (::fcntl(lock.get(), F_OFD_GETLK, &probe) != 0) return false;
    // fcntl sets l_type to F_UNLCK when nothing would block the probe, and otherwise to the
    // conflicting lock's type.
    return probe.l_type != F_UNLCK;
}

Result<void> checkSocketPathLength(const std::string& path) {
    // The path needs room for its terminating NUL: with Linux's 108-byte sun_path, a 107-byte path
    // passes and a 108-byte one fails.
    if (path.size() >= sizeof(sockaddr_un{}.sun_path))
        return Error("The socket path " + path + " is too long for a Unix socket (at most " +
                     std::to_string(sizeof(sockaddr_un{}.sun_path) - 1) + " bytes).");
    return {};
}

Result<void> checkPeerIsSameUser(int socketFd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return Error(systemError("Cannot identify the process at the other end of the socket"));
    if (peer.uid != ::getuid())
        return Error("The process at the other end of the socket runs as user " + std::to_string(peer.uid) +
                     ", not as us; it is not trusted.");
    return {};
}

Result<UniqueFd> connectToAgent(const std::string& socketPath) {
    if (auto length = checkSocketPathLength(socketPath); !length) return length.error();
    struct stat st {};
    if (::lstat(socketPath.c_str(), &st) != 0) {
        if (errno == ENOENT) return Error("The device agent is no longer running (its socket is gone).");
        return Error(systemError("The device agent's socket " + socketPath + " is unusable"));
    }
    if (!S_ISSOCK(st.st_mode)) return Error("The device agent's socket " + socketPath + " is not a socket.");
    if (st.st_uid != ::getuid())
        return Error("The device agent's socket " + socketPath + " belongs to another user; it is not trusted.");

    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return Error(systemError("Cannot create a socket"));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Also copies the terminating NUL, which the length check above guarantees will fit.
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    // Non-blocking, so an agent that stopped accepting fails us at once instead of hanging.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // ENOENT means the file vanished after the lstat; ECONNREFUSED means nothing listens on
        // it, as with a socket left by a killed agent.
        if (errno == ECONNREFUSED || errno == ENOENT)
            return Error("The device agent is no longer running.");
        // On a non-blocking Unix connect, EAGAIN means the listener's backlog is full.
        if (errno == EAGAIN) return Error("The device agent is not accepting connections.");
        return Error(systemError("Cannot connect to the device agent"));
    }
    if (auto peer = checkPeerIsSameUser(fd.get()); !peer) return peer.error();
    return fd;
}

}  // namespace orbisel::devicesupport::detail
