/*
 * Keeps one optional Reading per stream and refreshes them by polling each stream once per pass.
 * pass() asks each stream only for samples after the highest sequence it has seen, starts over
 * when the session changes, and reports whether anything differs; live() then hands out only a
 * valid latest sample of a streaming stream.
 */
#include "LiveReadings.h"

namespace orbisel {

using OrbiselHelperWire::HelperStreamStatus;
using OrbiselHelperWire::PollRequest;
using OrbiselHelperWire::Stream;

namespace {
// Indexes readings_ by the enum's underlying value, so every stream's value must lie below
// allStreams.size().
std::size_t slot(Stream stream) { return static_cast<std::size_t>(stream); }
}  // namespace

bool LiveReadings::pass(const PollFunction& poll) {
    bool changed = false;
    for (const Stream stream : OrbiselHelperWire::allStreams) {
        std::optional<Reading>& entry = readings_[slot(stream)];
        Reading r = entry.value_or(Reading{});
        // A stream never polled starts from a default Reading, so its first request asks for
        // samples after 0.
        const auto response = poll(PollRequest{1, stream, "", "", r.after});

        if (r.session != response.session) {
            // A new session numbers its samples from 1 again.
            r.session = response.session;
            r.after = 0;
            r.latest.reset();
        }
        r.status = response.status;
        if (!response.samples.empty()) {
            r.after = response.samples.back().sequence;
            r.latest = response.samples.back();
        }
        // A stream that leaves streaming drops its sample, so a stale value is neither shown nor
        // compared.
        if (r.status != HelperStreamStatus::streaming) r.latest.reset();

        // Writing back only differences lets a pass return false; a streaming stream with the same
        // session and no new samples rebuilds an equal r.
        if (!entry || *entry != r) {
            entry = std::move(r);
            changed = true;
        }
    }
    return changed;
}

const std::optional<Reading>& LiveReadings::reading(Stream stream) const { return readings_[slot(stream)]; }

const OrbiselHelperWire::Sample* LiveReadings::live(Stream stream) const {
    const auto& entry = readings_[slot(stream)];
    if (!entry || entry->status != HelperStreamStatus::streaming || !entry->latest || !entry->latest->valid)
        return nullptr;
    return &*entry->latest;
}

}  // namespace orbisel
