#pragma once

// The per-user directory where agents register: <uuid>.sock is the agent's listening
// socket, <uuid>.lock a file the agent keeps write-locked while it runs, so a socket left
// behind by a killed agent is told apart from a live one without talking to it.

#include "Fd.h"
#include "orbisel/devicesupport/Result.h"

#include <string>
#include <string_view>
#include <sys/types.h>

namespace orbisel::devicesupport::detail {

inline constexpr std::string_view kDevicesDirectoryName = "orbiselapp-devices";

// <runtime directory>/orbiselapp-devices, created when missing and checked.
Result<std::string> resolveDevicesDirectory();

// Creates `path` with mode 0700 when missing; refuses it when it is a symlink, not a
// directory, not ours, or open to group or others. Returns it opened.
Result<UniqueFd> openPrivateDirectory(const std::string& path, bool create);

// Canonical 8-4-4-4-12 hexadecimal form; anything else in the directory is ignored, so
// file names never become path components we did not choose.
bool isDeviceUuid(std::string_view text);

inline std::string socketFileName(std::string_view uuid) { return std::string(uuid) + ".sock"; }
inline std::string lockFileName(std::string_view uuid) { return std::string(uuid) + ".lock"; }

// Whether <uuid>.sock is a socket we own and its agent still holds <uuid>.lock.
bool agentIsRunning(int directoryFd, std::string_view uuid);

// sockaddr_un holds at most 107 bytes of path.
Result<void> checkSocketPathLength(const std::string& path);

// Connects without blocking on a stuck agent, after checking that the socket file is ours
// and that the process answering is running as us.
Result<UniqueFd> connectToAgent(const std::string& socketPath);

// The peer of a connected Unix socket must be running as our user.
Result<void> checkPeerIsSameUser(int socketFd);

}  // namespace orbisel::devicesupport::detail
