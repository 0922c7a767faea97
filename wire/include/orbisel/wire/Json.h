#pragma once

#include "orbisel/wire/Records.h"

#include <optional>
#include <string>
#include <string_view>

namespace OrbiselHelperWire {

// Writers append one JSON object to `out` and return true. They return false and leave
// `out` as it was when a float is not finite or a string is not valid UTF-8: a reading is
// never clamped, replaced or written as null.
bool writeJson(const Sample& sample, std::string& out);
bool writeJson(const PollRequest& request, std::string& out);
bool writeJson(const PollResponse& response, std::string& out);

template <class Record>
std::optional<std::string> toJson(const Record& record) {
    std::string out;
    if (!writeJson(record, out)) return std::nullopt;
    return out;
}

// A reader's outcome: the record, or a short reason naming the key and what was wrong.
template <class Record>
struct ReadResult {
    std::optional<Record> value;
    std::string error;

    explicit operator bool() const { return value.has_value(); }
};

ReadResult<Sample> readSample(std::string_view json);
ReadResult<PollRequest> readPollRequest(std::string_view json);
ReadResult<PollResponse> readPollResponse(std::string_view json);

}  // namespace OrbiselHelperWire
