#pragma once

#include <string>

// The desktop's own ways of finding and starting applications and opening links, through
// GIO: desktop entries looked up in the XDG application directories (the user's first,
// then the system's) and launched by the full desktop entry rules, links opened with the
// user's handler for their scheme. Kept apart from Qt, whose keywords clash with GIO's
// headers.
namespace orbisel::desktop {

// The file of the desktop entry with this id (e.g. "orbiselapp.desktop") that a desktop
// would use, empty when there is no usable one: none present, hidden, or its TryExec
// program not found.
std::string applicationEntryFile(const char* desktopId);
inline bool applicationInstalled(const char* desktopId) { return !applicationEntryFile(desktopId).empty(); }

// Launches it as a desktop would; false, with `error` set, when it cannot be.
bool launchApplication(const char* desktopId, std::string& error);

// Opens `uri` with the handler the user chose for its scheme.
bool openUri(const std::string& uri, std::string& error);

}  // namespace orbisel::desktop
