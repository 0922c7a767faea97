#include "HelperSession.h"

#include <algorithm>

namespace orbisel {

using OrbiselHelperWire::HelperStreamStatus;
using OrbiselHelperWire::PollResponse;
using OrbiselHelperWire::Sample;
using OrbiselHelperWire::Stream;

namespace {

// Which sample field each of a source's values fills, by stream; values past these are ignored.
void mapValues(Stream stream, std::span<const double> v, Sample& s) {
    const auto at = [&](std::size_t i) { return i < v.size() ? std::optional<double>(v[i]) : std::nullopt; };
    switch (stream) {
    case Stream::duoHinge:
        s.angle = at(0);
        s.mechanicalAngle = at(1);
        break;
    case Stream::iPhoneAttitude:
        s.roll = at(0);
        s.pitch = at(1);
        s.yaw = at(2);
        break;
    case Stream::macLidAngle:
        s.angle = at(0);
        break;
    }
}

}  // namespace

HelperSession::HelperSession(Stream stream, std::unique_ptr<HelperSensorSource> source, const UptimeClock& clock)
    : id_(OrbiselHelperWire::Uuid::random()), stream_(stream), source_(std::move(source)), uptime_(clock),
      lastPoll_(clock.now()) {}

std::shared_ptr<HelperSession> HelperSession::create(Stream stream, std::unique_ptr<HelperSensorSource> source,
                                                     const UptimeClock& clock) {
    auto session = std::make_shared<HelperSession>(stream, std::move(source), clock);
    std::weak_ptr<HelperSession> weak = session;
    // No lock is held here, so a source may call back from inside start().
    try {
        session->source_->start(
            [weak](std::span<const double> values, bool valid, double sensorTime) {
                if (auto s = weak.lock()) s->record(values, valid, sensorTime);
            },
            [weak](HelperStreamStatus status, const std::string& detail) {
                if (auto s = weak.lock()) s->update(status, detail);
            });
    } catch (...) {
        // The session is never handed out, so nobody else would stop what may have begun.
        session->source_->stop();
        throw;
    }
    return session;
}

void HelperSession::record(std::span<const double> values, bool valid, double sensorTime) {
    const double now = uptime_.now();
    Sample sample;
    sample.valid = valid;
    mapValues(stream_, values, sample);
    state_.with([&](State& st) {
        sample.time = st.clock.map(sensorTime, now);
        sample.sequence = st.nextSequence++;
        if (st.samples.size() >= kMaxSamples) st.samples.erase(st.samples.begin(), st.samples.end() - (kMaxSamples - 1));
        st.samples.push_back(sample);
        st.status = HelperStreamStatus::streaming;
        st.detail.clear();
    });
}

void HelperSession::update(HelperStreamStatus status, const std::string& detail) {
    state_.with([&](State& st) {
        st.status = status;
        st.detail = detail;
        if (status != HelperStreamStatus::streaming) {
            // A gap: old readings and the old clock no longer describe the stream. Numbering
            // goes on, so a client never mistakes new samples for ones it already holds.
            st.clock.reset();
            st.samples.clear();
        }
    });
}

void HelperSession::poll(std::uint64_t after, PollResponse& response) {
    const double now = uptime_.now();
    state_.with([&](State& st) {
        lastPoll_ = now;
        response.status = st.status;
        response.detail = st.detail;
        const auto first = std::upper_bound(st.samples.begin(), st.samples.end(), after,
                                            [](std::uint64_t a, const Sample& s) { return a < s.sequence; });
        response.samples.assign(first, st.samples.end());
    });
}

}  // namespace orbisel
