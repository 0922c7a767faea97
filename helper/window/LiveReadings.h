#pragma once

#include "WindowSystem.h"
#include "orbisel/wire/Records.h"

#include <array>
#include <optional>

namespace orbisel {

// The window's view of one stream.
struct Reading {
    OrbiselHelperWire::HelperStreamStatus status = OrbiselHelperWire::HelperStreamStatus::connecting;
    std::optional<OrbiselHelperWire::Uuid> session;  // of the last response
    std::uint64_t after = 0;                           // highest sequence received in this session
    std::optional<OrbiselHelperWire::Sample> latest;   // kept only while streaming

    bool operator==(const Reading&) const = default;
};

// The live readings of the window and the pass of its poll loop that keeps them current.
// No widgets and no clock: the window calls pass() every 100 ms while it is shown, and a
// test calls it with scripted responses. Main thread only.
class LiveReadings {
public:
    // Polls every stream once, in declaration order, each from where it left off. True when
    // any reading changed; an unchanged one is not written back, so the window need not
    // redraw.
    bool pass(const PollFunction& poll);

    // The stream's reading; absent until the stream has been polled once.
    const std::optional<Reading>& reading(OrbiselHelperWire::Stream stream) const;

    // The sample to show: the latest one while streaming, when it is valid.
    const OrbiselHelperWire::Sample* live(OrbiselHelperWire::Stream stream) const;

private:
    std::array<std::optional<Reading>, OrbiselHelperWire::allStreams.size()> readings_;
};

}  // namespace orbisel
