#pragma once

#include "orbisel/RuntimeDirectory.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The helper's local port as any client sees it; port/PROTOCOL.md is the prose version.
namespace orbisel::port {

inline constexpr const char* kPortName = "group.orbiselapp.automation.helper";

// Message ids. Every id but these gets the reply with no data and creates no session.
inline constexpr std::int32_t kPollMessageId = 1;        // payload: one PollRequest in JSON
inline constexpr std::int32_t kShowWindowMessageId = 3;  // empty payload: bring up the window
// Reply to kShowWindowMessageId from a helper without a window system: it stops serving
// right after, so that the asking process can take the port and show the window itself.
inline constexpr const char* kHandoverReply = "handover";

// A request declaring more than this closes its connection without a reply.
inline constexpr std::uint32_t kMaxRequestPayload = 1u << 20;

// Where the port lives: <runtime directory>/group.orbiselapp.automation.helper.
// Empty, with `error` set, when the runtime directory is refused (or missing and not created).
struct PortLocation {
    std::string socketPath;
    std::string error;
    // Set when XDG_RUNTIME_DIR was passed over as unsafe, saying why; worth telling the user.
    std::string notice;

    std::string lockPath() const { return socketPath + ".lock"; }
    bool ok() const { return error.empty(); }

    // The server creates the fallback directory; a client only looks. `fallbackParent`
    // is where the fallback directory goes, /tmp except in tests.
    static PortLocation forServer(const std::string& fallbackParent = RuntimeDirectory::kFallbackParent);
    static PortLocation forClient(const std::string& fallbackParent = RuntimeDirectory::kFallbackParent);
};

}  // namespace orbisel::port
