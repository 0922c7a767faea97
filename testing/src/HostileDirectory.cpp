/*
 * Builds each hostile directory form for tests: a 0777 directory, a symlink to a fresh 0700
 * directory, or, as root only, a directory given to kOtherUser. When it cannot, it explains why
 * through the out parameter.
 */
#include "orbisel/testing/HostileDirectory.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace orbisel::testing {

const std::vector<HostileCase>& hostileDirectoryCases() {
    static const std::vector<HostileCase> cases = {
        {"worldWritable", Hostility::worldWritable},
        {"symlink", Hostility::symlink},
        {"otherOwner", Hostility::otherOwner},
    };
    return cases;
}

bool makeHostileDirectory(const std::string& path, Hostility kind, std::string& why) {
    const auto failed = [&](const std::string& what) {
        why = what + ": " + std::strerror(errno);
        return false;
    };
    switch (kind) {
    case Hostility::worldWritable:
        // chmod after mkdir, because mkdir's mode is reduced by the umask and would not give 0777.
        if (::mkdir(path.c_str(), 0700) != 0 || ::chmod(path.c_str(), 0777) != 0) return failed("mkdir " + path);
        return true;
    case Hostility::symlink: {
        // The link's target sits beside it as <path>.target, a private directory that this process
        // can write into.
        const std::string target = path + ".target";
        if (::mkdir(target.c_str(), 0700) != 0) return failed("mkdir " + target);
        if (::symlink(target.c_str(), path.c_str()) != 0) return failed("symlink " + path);
        return true;
    }
    case Hostility::otherOwner:
        if (::geteuid() != 0) {
            why = "giving a directory to another user needs root";
            return false;
        }
        if (::mkdir(path.c_str(), 0700) != 0 || ::chown(path.c_str(), kOtherUser, kOtherUser) != 0)
            return failed("mkdir and chown " + path);
        return true;
    }
    // Reached only for a Hostility value outside the three named cases.
    why = "unknown case";
    return false;
}

}  // namespace orbisel::testing
