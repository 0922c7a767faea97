#include "orbisel/port/PortContract.h"

#include "orbisel/RuntimeDirectory.h"

namespace orbisel::port {
namespace {

PortLocation locate(RuntimeDirectory::Mode mode) {
    const RuntimeDirectory dir = RuntimeDirectory::resolve(mode);
    if (!dir.ok()) return {{}, dir.error};
    return {dir.path + "/" + kPortName, {}};
}

}  // namespace

PortLocation PortLocation::forServer() { return locate(RuntimeDirectory::Mode::CreateIfMissing); }
PortLocation PortLocation::forClient() { return locate(RuntimeDirectory::Mode::MustExist); }

}  // namespace orbisel::port
