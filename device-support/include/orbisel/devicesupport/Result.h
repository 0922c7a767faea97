#pragma once

#include "orbisel/devicesupport/Export.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace orbisel::devicesupport {

// Why an operation failed, in words meant for the user. Whoever reports it passes the
// description on unchanged.
class ORBISEL_DEVICESUPPORT_API Error {
public:
    // Descriptions end up in JSON and on screen, so bytes that are not valid UTF-8 are
    // replaced with U+FFFD here, once, instead of at every place that shows them.
    explicit Error(std::string description);

    const std::string& description() const noexcept { return description_; }

    friend bool operator==(const Error&, const Error&) = default;

private:
    std::string description_;
};

// Either a value or the Error that prevented it; nothing is thrown across the API.
// value() on a failed Result is a programming error and throws std::bad_variant_access.
template <class T>
class Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

    bool ok() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const { return std::get<1>(state_); }

private:
    std::variant<T, Error> state_;
};

template <>
class Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}  // NOLINT: implicit by design

    bool ok() const noexcept { return !error_.has_value(); }
    explicit operator bool() const noexcept { return ok(); }

    const Error& error() const { return error_.value(); }

private:
    std::optional<Error> error_;
};

}  // namespace orbisel::devicesupport
