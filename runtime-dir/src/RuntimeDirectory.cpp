#include "orbisel/RuntimeDirectory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace orbisel {
namespace {

RuntimeDirectory refused(std::string why) { return {{}, std::move(why)}; }

bool usableXdgDirectory(const char* value, uid_t uid) {
    if (value == nullptr || value[0] != '/') return false;
    struct stat st {};
    return ::stat(value, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid;
}

}  // namespace

RuntimeDirectory RuntimeDirectory::resolve(Mode mode, const std::string& fallbackParent) {
    const uid_t uid = ::getuid();
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); usableXdgDirectory(xdg, uid))
        return {xdg, {}};

    const std::string path = fallbackParent + "/orbiselapp-" + std::to_string(uid);
    if (mode == Mode::CreateIfMissing && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return refused(path + " cannot be created: " + std::strerror(errno) + ".");

    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return refused(path + " does not exist.");
    if (S_ISLNK(st.st_mode)) return refused(path + " is a symbolic link.");
    if (!S_ISDIR(st.st_mode)) return refused(path + " is not a directory.");
    if (st.st_uid != uid) return refused(path + " belongs to another user.");
    if ((st.st_mode & 077) != 0) return refused(path + " is open to other users.");
    return {path, {}};
}

}  // namespace orbisel
