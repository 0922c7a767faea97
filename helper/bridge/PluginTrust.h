#pragma once

#include <string>

namespace orbisel {

// Whether code at `path` (a plug-in file, or the folder it is found in) can be loaded
// without letting someone else run code in this process: it must belong to root or to this
// process's user, and neither its group nor others may write it.
bool onlyTrustedUsersCanChange(const std::string& path);

}  // namespace orbisel
