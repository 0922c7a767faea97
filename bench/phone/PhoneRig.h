#pragma once

// What every mode stands on: a private runtime directory (XDG_RUNTIME_DIR points at it for
// this process and its children), device simulators publishing phones in it, and, for the
// whole-process modes, the real helper serving its port there.

#include "orbisel/port/PortClient.h"
#include "orbisel/testing/ChildProcess.h"
#include "orbisel/testing/ScopedRuntimeDir.h"
#include "orbisel/wire/Records.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orbisel::bench {

class PhoneRig {
public:
    // Throws std::runtime_error when a simulator or the helper does not come up.
    void startSimulator(std::vector<std::string> options);
    void startHelper();

    const testing::ChildProcess& helper() const { return *helper_; }
    const std::vector<std::unique_ptr<testing::ChildProcess>>& simulators() const { return simulators_; }
    // The children's output, for a mode that failed.
    std::string output() const;

private:
    testing::ScopedRuntimeDir runtime_;
    std::vector<std::unique_ptr<testing::ChildProcess>> simulators_;
    std::unique_ptr<testing::ChildProcess> helper_;
};

// A client of the helper's port on one connection, as a polling app would keep it; it
// connects again after a failure.
class Poller {
public:
    std::optional<OrbiselHelperWire::PollResponse> poll(const OrbiselHelperWire::PollRequest& request);
    const std::string& error() const { return error_; }  // why the last poll failed

private:
    port::PortClient client_;
    std::string json_;
    std::string reply_;
    std::string error_;
};

OrbiselHelperWire::PollRequest pollRequest(OrbiselHelperWire::Stream stream, std::string captureIdentifier = "",
                                           std::string deviceName = "");

}  // namespace orbisel::bench
