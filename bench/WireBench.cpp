// Encoding a full poll reply and decoding a request: the JSON work of every poll.
#include "BenchSource.h"
#include "Summary.h"
#include "WireBench.h"
#include "orbisel/wire/Json.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace orbisel::bench {
namespace {

using OrbiselHelperWire::HelperStreamStatus;
using OrbiselHelperWire::PollRequest;
using OrbiselHelperWire::PollResponse;
using OrbiselHelperWire::Sample;
using OrbiselHelperWire::Stream;
using OrbiselHelperWire::Uuid;

// Samples per reply, the count the targets' labels name.
constexpr std::size_t kFullBuffer = 1024;

// hinge fills angle and mechanicalAngle, attitude fills roll, pitch and yaw; the other optional
// fields stay empty, so every encoder leaves them out.
enum class Shape { hinge, attitude };

// A reply to a client that has nothing yet: the whole buffer. Hinge samples carry values
// at sensor resolution; attitude samples carry full-precision doubles, as a motion filter
// produces them, which is the slow case for shortest-form number output.
PollResponse fullReply(Shape shape) {
    PollResponse r;
    r.helperVersion = "0.1.0";
    r.status = HelperStreamStatus::streaming;
    // Fixed bytes, so every run encodes the same session text.
    r.session = Uuid({0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x49, 0x78, 0x86, 0x95, 0xA4, 0xB3, 0xC2, 0xD1, 0xE0, 0xF0});
    for (std::size_t i = 0; i < kFullBuffer; ++i) {
        Sample s;
        // Sequences start above a million, so each one prints as seven digits.
        s.sequence = 1'000'001 + i;
        s.valid = true;
        if (shape == Shape::hinge) {
            const HingeReading h = hingeReading(i);
            s.time = h.sensorTime;
            s.angle = h.values[0];
            s.mechanicalAngle = h.values[1];
        } else {
            const double x = static_cast<double>(i);
            // The tiny sine term keeps the times from landing on short decimals, so they need many
            // digits too.
            s.time = 12345.678901 + x * 0.0166667 + 1e-9 * std::sin(x);
            s.roll = 12.5 * std::sin(x * 0.013);
            s.pitch = -4.25 * std::cos(x * 0.021);
            s.yaw = 178.0 * std::sin(x * 0.0031 + 0.7);
        }
        r.samples.push_back(s);
    }
    return r;
}

// Each reply is built once on first call and shared by every encode benchmark and
// plainWriterMatches, so building it is never timed and all encoders write the same object.
const PollResponse& reply(Shape shape) {
    static const PollResponse hinge = fullReply(Shape::hinge);
    static const PollResponse attitude = fullReply(Shape::attitude);
    return shape == Shape::hinge ? hinge : attitude;
}

// The floor for this output: the same text straight into a buffer large enough for it,
// with no escaping (our strings need none), no failure tracking and no growth checks.
class PlainWriter {
public:
    explicit PlainWriter(std::size_t capacity) : buffer_(new char[capacity]), end_(buffer_.get() + capacity) {}

    // Each call starts again at the buffer's beginning; the returned view is valid only until the
    // next write.
    std::string_view write(const PollResponse& r) {
        p_ = buffer_.get();
        // Keys are written in the same order as writeJson's output, which plainWriterMatches
        // checks byte for byte before any benchmark runs.
        put("{\"protocolVersion\":");
        number(r.protocolVersion);
        put(",\"helperVersion\":\"");
        put(r.helperVersion);
        put("\",\"status\":");
        // The status goes out as its underlying integer.
        number(static_cast<std::int64_t>(r.status));
        put(",\"detail\":\"");
        put(r.detail);
        put("\",\"session\":\"");
        uuid(r.session);
        put("\",\"samples\":[");
        for (std::size_t i = 0; i < r.samples.size(); ++i) {
            const Sample& s = r.samples[i];
            // Every sample but the first is preceded by a comma.
            put(i == 0 ? "{\"sequence\":" : ",{\"sequence\":");
            number(s.sequence);
            put(",\"time\":");
            number(s.time);
            put(s.valid ? ",\"valid\":true" : ",\"valid\":false");
            optional(",\"angle\":", s.angle);
            optional(",\"mechanicalAngle\":", s.mechanicalAngle);
            optional(",\"roll\":", s.roll);
            optional(",\"pitch\":", s.pitch);
            optional(",\"yaw\":", s.yaw);
            *p_++ = '}';
        }
        put("]}");
        return {buffer_.get(), static_cast<std::size_t>(p_ - buffer_.get())};
    }

private:
    void put(std::string_view text) {
        std::memcpy(p_, text.data(), text.size());
        p_ += text.size();
    }
    template <class Number>
    void number(Number n) {
        // to_chars with no format writes integers in decimal and doubles in the shortest form that
        // reads back to the same value.
        p_ = std::to_chars(p_, end_, n).ptr;
    }
    void optional(std::string_view key, const std::optional<double>& value) {
        if (!value) return;
        put(key);
        number(*value);
    }
    // Sixteen bytes become uppercase hex pairs, with a dash before bytes 4, 6, 8 and 10, giving
    // groups of 8, 4, 4, 4 and 12 digits.
    void uuid(const Uuid& id) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        const auto& b = id.bytes();
        for (std::size_t i = 0; i < b.size(); ++i) {
            if (i == 4 || i == 6 || i == 8 || i == 10) *p_++ = '-';
            *p_++ = kHex[b[i] >> 4];
            *p_++ = kHex[b[i] & 0x0F];
        }
    }

    std::unique_ptr<char[]> buffer_;
    char* end_;
    char* p_ = nullptr;
};

constexpr std::size_t kPlainCapacity = 256 * 1024;

void encodeWriteJson(benchmark::State& state, Shape shape) {
    const PollResponse& r = reply(shape);
    std::string out;
    for (auto _ : state) {
        out.clear();  // keeps its capacity, as the server's reply buffer does
        if (!OrbiselHelperWire::writeJson(r, out)) {
            state.SkipWithError("writeJson refused the reply");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Reply size times iterations, so the reported rate is encoded bytes per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * static_cast<std::int64_t>(out.size())));
    // The size of one encoded reply, shown beside the timings.
    state.counters["bytes"] = static_cast<double>(out.size());
}

void encodePlain(benchmark::State& state, Shape shape) {
    const PollResponse& r = reply(shape);
    PlainWriter writer(kPlainCapacity);
    std::size_t size = 0;
    for (auto _ : state) {
        const std::string_view text = writer.write(r);
        size = text.size();
        benchmark::DoNotOptimize(text.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * static_cast<std::int64_t>(size)));
}

// What encoding through nlohmann's DOM would cost; for scale only (not the same bytes:
// its objects sort their keys).
void encodeNlohmann(benchmark::State& state, Shape shape) {
    const PollResponse& r = reply(shape);
    // The session text is made once outside the loop, so its cost is not timed.
    const std::string session = r.session.toString();
    std::string out;
    for (auto _ : state) {
        // The whole DOM is rebuilt on each iteration, as encoding a fresh reply would require.
        nlohmann::json samples = nlohmann::json::array();
        for (const Sample& s : r.samples) {
            nlohmann::json o = {{"sequence", s.sequence}, {"time", s.time}, {"valid", s.valid}};
            if (s.angle) o["angle"] = *s.angle;
            if (s.mechanicalAngle) o["mechanicalAngle"] = *s.mechanicalAngle;
            if (s.roll) o["roll"] = *s.roll;
            if (s.pitch) o["pitch"] = *s.pitch;
            if (s.yaw) o["yaw"] = *s.yaw;
            samples.push_back(std::move(o));
        }
        const nlohmann::json doc = {{"protocolVersion", r.protocolVersion}, {"helperVersion", r.helperVersion},
                                    {"status", static_cast<std::int64_t>(r.status)}, {"detail", r.detail},
                                    {"session", session}, {"samples", std::move(samples)}};
        out = doc.dump();
        benchmark::DoNotOptimize(out.data());
    }
}

// A typical poll: a client that is caught up asks for what came since.
const std::string& typicalRequest() {
    static const std::string text = [] {
        PollRequest q{1, Stream::duoHinge, "hinge-session-42", "Surface Duo 2", 1'048'575};
        return OrbiselHelperWire::toJson(q).value();
    }();
    return text;
}

void decodeRequest(benchmark::State& state) {
    const std::string& text = typicalRequest();
    for (auto _ : state) {
        auto read = OrbiselHelperWire::readPollRequest(text);
        if (!read) {
            state.SkipWithError(read.error.c_str());
            break;
        }
        // Keeps the parse from being optimised away as unused.
        benchmark::DoNotOptimize(read);
    }
    state.counters["bytes"] = static_cast<double>(text.size());
}

// Runs during static initialisation, so these benchmarks and targets are registered before main
// calls benchmark::Initialize.
[[maybe_unused]] const bool registered = [] {
    const auto us = benchmark::kMicrosecond;
    benchmark::RegisterBenchmark("Encode/writeJson/hinge", encodeWriteJson, Shape::hinge)->Unit(us);
    benchmark::RegisterBenchmark("Encode/plain/hinge", encodePlain, Shape::hinge)->Unit(us);
    benchmark::RegisterBenchmark("Encode/nlohmann/hinge", encodeNlohmann, Shape::hinge)->Unit(us);
    benchmark::RegisterBenchmark("Encode/writeJson/attitude", encodeWriteJson, Shape::attitude)->Unit(us);
    benchmark::RegisterBenchmark("Encode/plain/attitude", encodePlain, Shape::attitude)->Unit(us);
    benchmark::RegisterBenchmark("Encode/nlohmann/attitude", encodeNlohmann, Shape::attitude)->Unit(us);
    benchmark::RegisterBenchmark("Decode/readPollRequest", decodeRequest)->Unit(us);

    // Passes when writeJson's median CPU time is at most three times the plain writer's for the
    // same reply.
    addTarget({"encode 1024 hinge samples vs plain", "Encode/writeJson/hinge", "Encode/plain/hinge", 3.0});
    addTarget({"encode 1024 attitude samples vs plain", "Encode/writeJson/attitude", "Encode/plain/attitude", 3.0});
    // No limit, so only the ratio is printed; the leading spaces indent it under the targets it
    // relates to.
    addTarget({"  for scale: nlohmann vs writeJson (hinge)", "Encode/nlohmann/hinge", "Encode/writeJson/hinge"});
    return true;
}();

}  // namespace

// main calls this before any benchmark runs, so the plain writer only counts as a floor when it
// writes exactly writeJson's bytes. An empty result from value_or means toJson failed, which also
// counts as a mismatch; one writer is reused for both shapes.
bool plainWriterMatches(std::string& why) {
    PlainWriter writer(kPlainCapacity);
    for (Shape shape : {Shape::hinge, Shape::attitude}) {
        const std::string expected = OrbiselHelperWire::toJson(reply(shape)).value_or("");
        const std::string_view plain = writer.write(reply(shape));
        if (expected.empty() || plain != expected) {
            why = "the plain writer's " + std::string(shape == Shape::hinge ? "hinge" : "attitude") +
                  " reply differs from writeJson's (" + std::to_string(plain.size()) + " vs " +
                  std::to_string(expected.size()) + " bytes)";
            return false;
        }
    }
    return true;
}

}  // namespace orbisel::bench
