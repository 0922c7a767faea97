// The helper's own work per poll, without the port: a session taking a reading and handing
// out what a client does not hold yet, and the server turning request bytes into reply bytes.
// Set against the round trips, they tell the port's share from the helper's.
#include "BenchSource.h"
#include "HelperServer.h"
#include "HelperSession.h"
#include "PortBench.h"
#include "UptimeClock.h"
#include "orbisel/wire/Json.h"

#include <benchmark/benchmark.h>

namespace orbisel::bench {
namespace {

using OrbiselHelperWire::PollResponse;
using OrbiselHelperWire::Stream;

struct FullSession {
    BenchSource* source;
    std::shared_ptr<HelperSession> session;

    FullSession() {
        auto owned = std::make_unique<BenchSource>(HelperSession::kMaxSamples);
        source = owned.get();
        session = HelperSession::create(Stream::duoHinge, std::move(owned), SystemUptimeClock::shared());
    }
};

// A client polling about as fast as readings arrive: one new reading per poll. The buffer
// starts full, so every reading also pushes the oldest one out.
void recordThenPoll(benchmark::State& state) {
    FullSession s;
    PollResponse response;
    std::uint64_t held = HelperSession::kMaxSamples;
    for (auto _ : state) {
        s.source->deliverNext();
        s.session->poll(held, response);
        if (response.samples.size() != 1) {
            state.SkipWithError("the poll did not return exactly the new reading");
            break;
        }
        held = response.samples.back().sequence;
    }
}

// A client that holds nothing: the whole buffer is copied out.
void pollFullBuffer(benchmark::State& state) {
    FullSession s;
    PollResponse response;
    for (auto _ : state) {
        s.session->poll(0, response);
        benchmark::DoNotOptimize(response.samples.data());
    }
    if (response.samples.size() != HelperSession::kMaxSamples) state.SkipWithError("the buffer was not full");
}

// HelperServer::handle on the request a round trip sends: read it, find the session, poll
// it, write the reply. The port is never started; handle() does not need it.
void serverHandle(benchmark::State& state, std::uint64_t after, std::size_t expectedSamples) {
    HelperServer server([](const OrbiselHelperWire::PollRequest&) -> SourceResult {
        return std::make_unique<BenchSource>(kPrefilledSamples);
    });
    const OrbiselHelperWire::PollRequest request{1, Stream::duoHinge, "hinge-session-42", "Surface Duo #0", after};
    const std::string payload = OrbiselHelperWire::toJson(request).value();
    std::string reply;
    for (auto _ : state) {
        if (!server.handle(payload, reply)) {
            state.SkipWithError("the server did not answer");
            break;
        }
        benchmark::DoNotOptimize(reply.data());
    }
    const auto read = OrbiselHelperWire::readPollResponse(reply);
    if (!read || read.value->samples.size() != expectedSamples) state.SkipWithError("unexpected reply");
}

[[maybe_unused]] const bool registered = [] {
    benchmark::RegisterBenchmark("Session/recordThenPoll", recordThenPoll)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Session/pollFullBuffer", pollFullBuffer)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Server/handle/samples:0", serverHandle, kPrefilledSamples, std::size_t{0})
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Server/handle/samples:1024", serverHandle, std::uint64_t{0},
                                 std::size_t{kPrefilledSamples})
        ->Unit(benchmark::kMicrosecond);
    return true;
}();

}  // namespace
}  // namespace orbisel::bench
