#pragma once

#include "Polling.h"
#include "orbisel/port/PortClient.h"

#include <chrono>
#include <string_view>

namespace orbisel::poll {

// The tool's connection to the helper: one connection reused for every request, opened
// again on the next request after it breaks.
class HelperLink {
public:
    explicit HelperLink(std::chrono::milliseconds timeout) : timeout_(timeout) {}

    Exchange send(std::string_view payload);

private:
    port::PortClient client_;
    std::chrono::milliseconds timeout_;
};

}  // namespace orbisel::poll
