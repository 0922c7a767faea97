#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace orbisel {

// Moves the item at a path to the user's trash; false, with `error` set, when it cannot.
using TrashFunction = std::function<bool(const std::filesystem::path& path, std::string& error)>;

// The freedesktop trash (through QFile::moveToTrash).
bool moveToTrash(const std::filesystem::path& path, std::string& error);

// Copies the application folder `source` to `target`, whole or not at all: an item already
// at `target` goes to the trash first (nothing is copied when that fails); the copy is made
// under a temporary name beside `target` (symbolic links kept as links, permissions kept)
// and renamed into place only once it is complete. The error text when it fails, naming
// the path that failed and the system's reason.
std::optional<std::string> copyApplicationFolder(const std::filesystem::path& source,
                                                 const std::filesystem::path& target,
                                                 const TrashFunction& trash = moveToTrash);

}  // namespace orbisel
