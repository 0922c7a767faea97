/*
 * Builds the port's socket path as the runtime directory plus kPortName. The server lets the
 * directory be created; the client requires that it exist. On failure the path is empty and the
 * directory's error and notice are passed on.
 */
#include "orbisel/port/PortContract.h"

#include "orbisel/RuntimeDirectory.h"

namespace orbisel::port {
namespace {

PortLocation locate(RuntimeDirectory::Mode mode, const std::string& fallbackParent) {
    const RuntimeDirectory dir = RuntimeDirectory::resolve(mode, fallbackParent);
    if (!dir.ok()) return {{}, dir.error, dir.notice};
    return {dir.path + "/" + kPortName, {}, dir.notice};
}

}  // namespace

PortLocation PortLocation::forServer(const std::string& fallbackParent) {
    return locate(RuntimeDirectory::Mode::CreateIfMissing, fallbackParent);
}
PortLocation PortLocation::forClient(const std::string& fallbackParent) {
    return locate(RuntimeDirectory::Mode::MustExist, fallbackParent);
}

}  // namespace orbisel::port
