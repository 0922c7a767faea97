#pragma once

#include "HelperSensorSource.h"
#include "orbisel/wire/Records.h"

#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace orbisel {

// Why no source could be made for a stream; the text is sent to the client as `detail`.
struct SourceFailure {
    std::string text;
};

using SourceResult = std::variant<std::unique_ptr<HelperSensorSource>, SourceFailure>;
using SourceFactory = std::function<SourceResult(const OrbiselHelperWire::PollRequest&)>;

// The real sources: the only place that names concrete source classes.
SourceResult makeSource(const OrbiselHelperWire::PollRequest& request);

}  // namespace orbisel
