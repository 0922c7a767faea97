#pragma once

#include <string>
#include <vector>

namespace orbisel::testing {

// The ways another local user can leave a directory unfit to hold our sockets, as tables
// for tests of everything that picks a runtime directory.
enum class Hostility {
    worldWritable,  // mode 0777: anyone can put a socket or lock file there
    symlink,        // a symbolic link (here to a private directory of ours)
    otherOwner,     // owned by another user (nobody, 65534); needs root to arrange
};

struct HostileCase {
    const char* name;
    Hostility kind;
};

const std::vector<HostileCase>& hostileDirectoryCases();

// The uid and gid standing for "another user".
inline constexpr unsigned kOtherUser = 65534;

// Creates `path` (which must not exist yet) in the hostile form. The directory behind it
// can be written by this process in every case, so a test can plant an impostor's files
// in it. False, with `why`, when this process cannot arrange it (the test then skips).
bool makeHostileDirectory(const std::string& path, Hostility kind, std::string& why);

}  // namespace orbisel::testing
