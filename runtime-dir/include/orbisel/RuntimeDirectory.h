#pragma once

#include <string>

namespace orbisel {

// The per-user directory that holds the helper's port and the device agents' sockets.
//
// $XDG_RUNTIME_DIR is used when it is an absolute path to an existing directory owned by
// the user. Otherwise the directory is /tmp/orbiselapp-<uid>, created with mode 0700 and
// refused when it is a symlink, belongs to someone else, or is open to group or others:
// anyone who could write there could stand in for the helper.
struct RuntimeDirectory {
    std::string path;   // empty when refused
    std::string error;  // why it was refused, for the user

    bool ok() const { return error.empty(); }

    enum class Mode { CreateIfMissing, MustExist };

    // Reads the environment afresh on every call; cheap enough to do at each connect.
    // `fallbackParent` is /tmp except in tests.
    static RuntimeDirectory resolve(Mode mode = Mode::CreateIfMissing,
                                    const std::string& fallbackParent = "/tmp");
};

}  // namespace orbisel
