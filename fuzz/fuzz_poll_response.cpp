// The client's side of the round trip: a response that reads must write back to the same
// response. Numbers are where it bites: the reader takes any JSON number, the writer
// refuses what is not finite and writes the shortest text that reads back to the same double.
#include "FuzzCheck.h"
#include "orbisel/wire/Json.h"

#include <cstdint>
#include <string>
#include <string_view>

using namespace OrbiselHelperWire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto first = readPollResponse(text);
    if (!first) {
        FUZZ_CHECK(!first.error.empty(), "a refused response has no reason");
        return 0;
    }

    std::string written;
    FUZZ_CHECK(writeJson(*first.value, written), "a response that was read cannot be written");
    const auto second = readPollResponse(written);
    FUZZ_CHECK(second.value.has_value(), "the writer's output does not read back");
    FUZZ_CHECK(*second.value == *first.value, "the response changed in a round trip");
    return 0;
}
