#include "orbisel/RuntimeDirectory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace orbisel {
namespace {

// Why the directory entry `st` cannot hold our sockets, or nothing when it can. `closed`
// are the permission bits that must be clear.
const char* unsafeBecause(const struct stat& st, uid_t uid, mode_t closed) {
    if (S_ISLNK(st.st_mode)) return "is a symbolic link";
    if (!S_ISDIR(st.st_mode)) return "is not a directory";
    if (st.st_uid != uid) return "belongs to another user";
    if ((st.st_mode & closed) != 0) return (closed & 044) != 0 ? "is open to other users" : "is writable by other users";
    return nullptr;
}

// Why $XDG_RUNTIME_DIR (set, not empty) cannot be used; empty when it can.
std::string xdgProblem(const std::string& value, uid_t uid) {
    if (value.front() != '/') return "is not an absolute path";
    struct stat st {};
    if (::lstat(value.c_str(), &st) != 0) return std::string("cannot be used: ") + std::strerror(errno);
    // Readable by others is harmless (they are refused at connect); writable is not:
    // they could put their own socket in place of ours.
    const char* why = unsafeBecause(st, uid, S_IWGRP | S_IWOTH);
    return why ? why : std::string();
}

}  // namespace

RuntimeDirectory RuntimeDirectory::resolve(Mode mode, const std::string& fallbackParent) {
    const uid_t uid = ::getuid();
    const std::string path = fallbackParent + "/orbiselapp-" + std::to_string(uid);

    RuntimeDirectory result;
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && xdg[0] != '\0') {
        const std::string problem = xdgProblem(xdg, uid);
        if (problem.empty()) return {xdg, {}, {}};
        result.notice = "XDG_RUNTIME_DIR (" + std::string(xdg) + ") " + problem + "; using " + path + " instead.";
    }

    if (mode == Mode::CreateIfMissing && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        result.error = path + " cannot be created: " + std::strerror(errno) + ".";
        return result;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        result.error = path + " does not exist.";
        return result;
    }
    if (const char* why = unsafeBecause(st, uid, 077)) {
        result.error = path + " " + why + ".";
        return result;
    }
    result.path = path;
    return result;
}

}  // namespace orbisel
