#include "PluginTrust.h"

#include <sys/stat.h>
#include <unistd.h>

namespace orbisel {

bool onlyTrustedUsersCanChange(const std::string& path) {
    struct stat info {};
    // Follows symbolic links: what matters is the file dlopen() will map.
    if (::stat(path.c_str(), &info) != 0) return false;
    const bool trustedOwner = info.st_uid == 0 || info.st_uid == ::geteuid();
    return trustedOwner && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace orbisel
