/*
 * Flattens the device manager's table into a plain list of its devices.
 */
#include "SystemDeviceSource.h"

namespace orbisel::devicebridge {

std::vector<std::shared_ptr<devicesupport::Device>> SystemDeviceSource::devices() {
    auto table = manager_->devices();
    std::vector<std::shared_ptr<devicesupport::Device>> out;
    out.reserve(table.size());
    // Keeps the table's iteration order; each entry's second member is the device, and its key is
    // dropped.
    for (auto& entry : table) out.push_back(std::move(entry.second));
    return out;
}

}  // namespace orbisel::devicebridge
