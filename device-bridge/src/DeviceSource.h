#pragma once

#include <orbisel/devicesupport/DeviceSupport.h>

#include <memory>
#include <vector>

namespace orbisel::devicebridge {

// Where the stream task finds devices: the device table, nothing more. Everything else it
// asks of a device goes through the device's own interface.
class DeviceSource {
public:
    virtual ~DeviceSource() = default;

    // The devices known now, in the table's order. Called from stream tasks, possibly
    // several at once.
    virtual std::vector<std::shared_ptr<devicesupport::Device>> devices() = 0;
};

}  // namespace orbisel::devicebridge
