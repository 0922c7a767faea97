#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace OrbiselHelperWire::detail {

// Appends JSON tokens to a string. Writing is the hot path of every poll reply (a full
// buffer is 1024 samples), so numbers go straight through std::to_chars. The first value
// that cannot be written (a non-finite float, a string that is not UTF-8) marks the
// writer failed; the caller then discards everything written.
class JsonWriter {
public:
    explicit JsonWriter(std::string& out) : out_(out), start_(out.size()) {}

    void beginObject() { out_.push_back('{'); first_ = true; }
    void endObject() { out_.push_back('}'); first_ = false; }
    void beginArray() { out_.push_back('['); first_ = true; }
    void endArray() { out_.push_back(']'); first_ = false; }
    // Starts an array element that is itself an object or array.
    void separate() { if (!first_) out_.push_back(','); first_ = true; }

    void key(std::string_view name);  // name is one of ours: plain ASCII, no escaping needed
    void value(std::string_view text);
    void value(std::uint64_t number);
    void value(std::int64_t number);
    void value(double number);
    void value(bool flag);
    void rawString(std::string_view asciiText);  // already known to need no escaping

    // True when everything was written; otherwise restores the output and returns false.
    bool finish();

private:
    std::string& out_;
    std::size_t start_;
    bool first_ = true;
    bool failed_ = false;
};

}  // namespace OrbiselHelperWire::detail
