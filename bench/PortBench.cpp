// A poll round trip as a client sees it, against a bare socket answering the same bytes.
#include "PortBench.h"

#include "Summary.h"
#include "orbisel/port/PortClient.h"
#include "orbisel/port/PortContract.h"
#include "orbisel/wire/Json.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace orbisel::bench {
namespace {

using OrbiselHelperWire::PollRequest;
using OrbiselHelperWire::Stream;

// Message ids the echo server answers with the helper's replies. The helper takes only
// kPollMessageId; the frames are the same size whatever the id.
constexpr std::int32_t kEchoCaughtUp = 10;
constexpr std::int32_t kEchoFullBuffer = 11;

// Every client its own session, as separate applications would have. Names of one length,
// so that all clients' frames are the size of the one the echo replies were captured with.
std::string pollPayload(int client, std::uint64_t after) {
    PollRequest q{1, Stream::duoHinge, "hinge-session-42", "Surface Duo #" + std::to_string(client % 10), after};
    return OrbiselHelperWire::toJson(q).value();
}

struct RoundTrip {
    std::string label;
    std::string socket;
    std::int32_t messageId;
    std::uint64_t after;
    std::size_t expectedSamples;
};

void roundTrip(benchmark::State& state, const RoundTrip& rt) {
    port::PortClient client;
    if (!client.connect(rt.socket)) {
        state.SkipWithError(client.error().c_str());
        return;
    }
    const std::string payload = pollPayload(state.thread_index(), rt.after);
    std::string reply;
    // The first poll also starts this client's session; the rest warm the caches.
    for (int i = 0; i < 20; ++i) {
        if (!client.request(rt.messageId, payload, reply)) {
            state.SkipWithError(client.error().c_str());
            return;
        }
    }
    const auto read = OrbiselHelperWire::readPollResponse(reply);
    if (!read || read.value->samples.size() != rt.expectedSamples) {
        state.SkipWithError("the reply is not the poll response expected");
        return;
    }

    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        const bool ok = client.request(rt.messageId, payload, reply);
        const auto end = std::chrono::steady_clock::now();
        if (!ok) {
            state.SkipWithError(client.error().c_str());
            break;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(end - begin).count());
    }
    state.SetItemsProcessed(state.iterations());
    const Percentiles p = percentiles(micros);
    // Per client, averaged over clients; the summary pools all round trips instead.
    state.counters["p50_us"] = benchmark::Counter(p.p50, benchmark::Counter::kAvgThreads);
    state.counters["p99_us"] = benchmark::Counter(p.p99, benchmark::Counter::kAvgThreads);
    state.counters["reply_bytes"] = benchmark::Counter(static_cast<double>(reply.size()), benchmark::Counter::kAvgThreads);
    recordLatencies(rt.label + "/clients:" + std::to_string(state.threads()), micros);
}

}  // namespace

bool captureHelperReplies(const std::string& helperSocket, std::map<std::int32_t, std::string>& replies,
                          std::string& error) {
    port::PortClient client;
    if (!client.connect(helperSocket)) {
        error = client.error();
        return false;
    }
    const std::pair<std::int32_t, std::uint64_t> wanted[] = {{kEchoCaughtUp, kPrefilledSamples},
                                                             {kEchoFullBuffer, 0}};
    for (const auto& [echoId, after] : wanted) {
        std::string reply;
        if (!client.request(port::kPollMessageId, pollPayload(0, after), reply)) {
            error = client.error();
            return false;
        }
        if (!OrbiselHelperWire::readPollResponse(reply)) {
            error = "the helper's reply does not read as a poll response";
            return false;
        }
        replies[echoId] = reply;
    }
    return true;
}

void registerPortBenchmarks(const std::string& helperSocket, const std::string& echoSocket) {
    // Fixed counts, so every repetition pools the same number of latencies.
    const struct {
        RoundTrip rt;
        benchmark::IterationCount iterations;
    } cases[] = {
        {{"RoundTrip/helper/samples:0", helperSocket, port::kPollMessageId, kPrefilledSamples, 0}, 5000},
        {{"RoundTrip/echo/samples:0", echoSocket, kEchoCaughtUp, kPrefilledSamples, 0}, 5000},
        {{"RoundTrip/helper/samples:1024", helperSocket, port::kPollMessageId, 0, kPrefilledSamples}, 500},
        {{"RoundTrip/echo/samples:1024", echoSocket, kEchoFullBuffer, 0, kPrefilledSamples}, 500},
    };
    for (const auto& c : cases) {
        benchmark::RegisterBenchmark(c.rt.label.c_str(), roundTrip, c.rt)
            ->Iterations(c.iterations)
            ->Threads(1)
            ->Threads(4)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
    }
    for (const char* clients : {"1", "4"}) {
        const std::string suffix = std::string("/clients:") + clients;
        addTarget({std::string("poll, no samples, vs echo, clients:") + clients,
                   "RoundTrip/helper/samples:0" + suffix, "RoundTrip/echo/samples:0" + suffix, 1.5, true});
    }
    for (const char* clients : {"1", "4"}) {
        const std::string suffix = std::string("/clients:") + clients;
        addTarget({std::string("poll, 1024 samples, vs echo, clients:") + clients,
                   "RoundTrip/helper/samples:1024" + suffix, "RoundTrip/echo/samples:1024" + suffix, 0, true});
    }
}

}  // namespace orbisel::bench
