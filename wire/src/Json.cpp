/*
 * Converts the three wire records to and from JSON. Writing goes through detail::JsonWriter, whose
 * finish() result each writer returns. Reading parses with nlohmann::json without exceptions, then
 * an ObjectReader pulls each named field into a default-built record. The reader keeps only the
 * first problem as the reason, and the record is returned only when no field failed. Samples
 * inside a poll response each get their own reader, so the reason names the array index.
 */
#include "orbisel/wire/Json.h"

#include "JsonWriter.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace OrbiselHelperWire {

using detail::JsonWriter;
using nlohmann::json;

// ---- Writing ----

namespace {

void writeOptional(JsonWriter& w, std::string_view key, const std::optional<double>& value) {
    if (!value) return;  // absent is left out, never written as null
    w.key(key);
    w.value(*value);
}

void writeSampleObject(JsonWriter& w, const Sample& s) {
    w.beginObject();
    // This fixes the key order for output only; the readers look keys up by name, so the order
    // does not matter for reading.
    w.key("sequence"); w.value(s.sequence);
    w.key("time"); w.value(s.time);
    w.key("valid"); w.value(s.valid);
    writeOptional(w, "angle", s.angle);
    writeOptional(w, "mechanicalAngle", s.mechanicalAngle);
    writeOptional(w, "roll", s.roll);
    writeOptional(w, "pitch", s.pitch);
    writeOptional(w, "yaw", s.yaw);
    w.endObject();
}

}  // namespace

bool writeJson(const Sample& sample, std::string& out) {
    JsonWriter w(out);
    writeSampleObject(w, sample);
    return w.finish();
}

bool writeJson(const PollRequest& r, std::string& out) {
    JsonWriter w(out);
    w.beginObject();
    w.key("protocolVersion"); w.value(r.protocolVersion);
    w.key("stream"); w.rawString(streamName(r.stream));
    w.key("captureIdentifier"); w.value(std::string_view(r.captureIdentifier));
    w.key("deviceName"); w.value(std::string_view(r.deviceName));
    w.key("after"); w.value(r.after);
    w.endObject();
    return w.finish();
}

bool writeJson(const PollResponse& r, std::string& out) {
    // About 70 bytes a sample; one reservation instead of a dozen regrowths.
    out.reserve(out.size() + 160 + r.samples.size() * 80);
    JsonWriter w(out);
    w.beginObject();
    w.key("protocolVersion"); w.value(r.protocolVersion);
    w.key("helperVersion"); w.value(std::string_view(r.helperVersion));
    w.key("status"); w.value(static_cast<std::int64_t>(r.status));
    w.key("detail"); w.value(std::string_view(r.detail));
    w.key("session");
    // The session is written straight into out, between quotes, without going through the writer's
    // value() call.
    out.push_back('"');
    r.session.appendTo(out);
    out.push_back('"');
    w.key("samples");
    w.beginArray();
    for (const Sample& s : r.samples) {
        w.separate();
        writeSampleObject(w, s);
    }
    w.endArray();
    w.endObject();
    return w.finish();
}

// ---- Reading ----

namespace {

// Reads the fields of one JSON object, keeping the first problem as the reason.
class ObjectReader {
public:
    ObjectReader(const json& object, std::string& error) : object_(object), error_(error) {}

    bool ok() const { return error_.empty(); }

    // After an earlier failure this returns null, so the fields that follow are skipped and the
    // first reason survives.
    const json* required(std::string_view key) {
        if (!ok()) return nullptr;
        const auto it = object_.find(key);
        if (it == object_.end()) return fail(key, "is missing");
        if (it->is_null()) return fail(key, "is null");
        return &*it;
    }

    // Missing and null both mean absent.
    const json* optional(std::string_view key) {
        if (!ok()) return nullptr;
        const auto it = object_.find(key);
        return it == object_.end() || it->is_null() ? nullptr : &*it;
    }

    void unsignedInteger(std::string_view key, std::uint64_t& out) {
        const json* v = required(key);
        if (!v) return;
        // nlohmann stores non-negative integer literals as unsigned and negative ones as integer.
        // So -1 gives "must not be negative", 2.5 "must be an integer" and 1e20 "is out of range".
        if (v->is_number_unsigned()) out = v->get<std::uint64_t>();
        else if (v->is_number_integer()) fail(key, "must not be negative");
        else if (v->is_number()) fail(key, integralFloatText(*v));
        else fail(key, "must be a number");
    }

    void signedInteger(std::string_view key, std::int64_t& out) {
        const json* v = required(key);
        if (!v) return;
        if (v->is_number_unsigned()) {
            const auto u = v->get<std::uint64_t>();
            // For example, 9223372036854775808, which is one above the int64 maximum, arrives as
            // unsigned and is refused.
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                fail(key, "is out of range");
            else out = static_cast<std::int64_t>(u);
        } else if (v->is_number_integer()) {
            out = v->get<std::int64_t>();
        } else if (v->is_number()) {
            fail(key, integralFloatText(*v));
        } else {
            fail(key, "must be a number");
        }
    }

    void number(std::string_view key, double& out) {
        const json* v = required(key);
        if (!v) return;
        // Integer literals are accepted too, converted to double.
        if (v->is_number()) out = v->get<double>();
        else fail(key, "must be a number");
    }

    void optionalNumber(std::string_view key, std::optional<double>& out) {
        const json* v = optional(key);
        if (!v) return;
        if (v->is_number()) out = v->get<double>();
        else fail(key, "must be a number or null");
    }

    void boolean(std::string_view key, bool& out) {
        const json* v = required(key);
        if (!v) return;
        if (v->is_boolean()) out = v->get<bool>();
        else fail(key, "must be true or false");
    }

    const std::string* string(std::string_view key) {
        const json* v = required(key);
        if (!v) return nullptr;
        if (!v->is_string()) return fail(key, "must be a string");
        return v->get_ptr<const std::string*>();
    }

    void string(std::string_view key, std::string& out) {
        if (const std::string* s = string(key)) out = *s;
    }

    void stream(std::string_view key, Stream& out) {
        const std::string* s = string(key);
        if (!s) return;
        if (const auto stream = streamFromName(*s)) out = *stream;
        else fail(key, "names no stream (\"" + shorten(*s) + "\")");
    }

    void status(std::string_view key, HelperStreamStatus& out) {
        std::int64_t raw = 0;
        // The value is read as an integer first. So the string "streaming" fails with "must be a
        // number", while 7 fails with "7 is not a status (0 to 5)".
        signedInteger(key, raw);
        if (!ok()) return;
        if (const auto status = statusFromInteger(raw)) out = *status;
        else fail(key, std::to_string(raw) + " is not a status (0 to 5)");
    }

    void uuid(std::string_view key, Uuid& out) {
        const std::string* s = string(key);
        if (!s) return;
        if (const auto uuid = Uuid::parse(*s)) out = *uuid;
        else fail(key, "is not a UUID (\"" + shorten(*s) + "\")");
    }

    // Only the first failure is recorded. Returning nullptr lets the pointer-returning readers
    // write return fail(...).
    std::nullptr_t fail(std::string_view key, const std::string& what) {
        if (ok()) error_ = "key \"" + std::string(key) + "\" " + what;
        return nullptr;
    }

private:
    static std::string integralFloatText(const json& v) {
        const double d = v.get<double>();
        // A finite whole-number float such as 1e20 arrives as a float only because it is too big
        // for an integer, so it is reported as out of range rather than as a non-integer.
        return std::isfinite(d) && std::trunc(d) == d ? "is out of range" : "must be an integer";
    }
    static std::string shorten(const std::string& s) {
        // Anything over 40 bytes keeps its first 40 bytes plus "...", so a long bad value cannot
        // swell the reason.
        return s.size() <= 40 ? s : s.substr(0, 40) + "...";
    }

    const json& object_;
    std::string& error_;
};

// Optional fields that are missing or null stay nullopt. Required ones keep their defaults when
// reading fails.
Sample readSampleObject(ObjectReader& r) {
    Sample s;
    r.unsignedInteger("sequence", s.sequence);
    r.number("time", s.time);
    r.boolean("valid", s.valid);
    r.optionalNumber("angle", s.angle);
    r.optionalNumber("mechanicalAngle", s.mechanicalAngle);
    r.optionalNumber("roll", s.roll);
    r.optionalNumber("pitch", s.pitch);
    r.optionalNumber("yaw", s.yaw);
    return s;
}

// Parses `text` as one JSON object; on failure sets `error` and returns a non-object.
json parseObject(std::string_view text, std::string& error) {
    // Without exceptions, malformed text yields a discarded value, which is tested for here.
    json document = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) error = "not valid JSON";
    else if (!document.is_object()) error = "not a JSON object";
    return document;
}

template <class Record, class Fill>
ReadResult<Record> readRecord(std::string_view text, Fill fill) {
    ReadResult<Record> result;
    const json document = parseObject(text, result.error);
    if (!result.error.empty()) return result;
    ObjectReader reader(document, result.error);
    // fill always runs to its end. After a failure, the remaining reads do nothing, and the
    // half-filled record is dropped below.
    Record record = fill(reader);
    if (reader.ok()) result.value = std::move(record);
    return result;
}

}  // namespace

ReadResult<Sample> readSample(std::string_view text) {
    return readRecord<Sample>(text, [](ObjectReader& r) { return readSampleObject(r); });
}

ReadResult<PollRequest> readPollRequest(std::string_view text) {
    return readRecord<PollRequest>(text, [](ObjectReader& r) {
        PollRequest q;
        r.signedInteger("protocolVersion", q.protocolVersion);
        r.stream("stream", q.stream);
        r.string("captureIdentifier", q.captureIdentifier);
        r.string("deviceName", q.deviceName);
        r.unsignedInteger("after", q.after);
        return q;
    });
}

ReadResult<PollResponse> readPollResponse(std::string_view text) {
    return readRecord<PollResponse>(text, [](ObjectReader& r) {
        PollResponse p;
        r.signedInteger("protocolVersion", p.protocolVersion);
        r.string("helperVersion", p.helperVersion);
        r.status("status", p.status);
        r.string("detail", p.detail);
        r.uuid("session", p.session);
        const json* samples = r.required("samples");
        if (!samples) return p;
        if (!samples->is_array()) {
            r.fail("samples", "must be an array");
            return p;
        }
        p.samples.reserve(samples->size());
        // The loop stops at the first bad element, so at most one reason is produced.
        for (std::size_t i = 0; i < samples->size() && r.ok(); ++i) {
            const json& element = (*samples)[i];
            const std::string where = "samples[" + std::to_string(i) + "]";
            if (!element.is_object()) {
                r.fail(where, "must be an object");
                break;
            }
            // Each sample has its own error string, so its reason can be prefixed with the index,
            // as in: key "samples[2]" is not a sample: key "time" is missing.
            std::string error;
            ObjectReader sampleReader(element, error);
            Sample s = readSampleObject(sampleReader);
            if (!sampleReader.ok()) r.fail(where, "is not a sample: " + error);
            else p.samples.push_back(s);
        }
        return p;
    });
}

}  // namespace OrbiselHelperWire
