#pragma once

#include <string>

namespace orbisel {

// The per-user directory that holds the helper's port and the device agents' sockets.
//
// Whoever can write to it can stand in for the helper or for a device, so it must be a
// directory of the user's own (not a symlink to one) that no group or other user can
// write to. $XDG_RUNTIME_DIR is used when it is such a directory, given as an absolute
// path. Otherwise the directory is /tmp/orbiselapp-<uid>, created with mode 0700 and
// refused unless it passes the same checks and is closed to group and others altogether.
struct RuntimeDirectory {
    std::string path;    // empty when refused
    std::string error;   // why it was refused, for the user
    std::string notice;  // why $XDG_RUNTIME_DIR was set but passed over, for the user

    bool ok() const { return error.empty(); }

    enum class Mode { CreateIfMissing, MustExist };

    static constexpr const char* kFallbackParent = "/tmp";

    // Reads the environment afresh on every call; cheap enough to do at each connect.
    // `fallbackParent` is kFallbackParent except in tests.
    static RuntimeDirectory resolve(Mode mode = Mode::CreateIfMissing,
                                    const std::string& fallbackParent = kFallbackParent);
};

}  // namespace orbisel
