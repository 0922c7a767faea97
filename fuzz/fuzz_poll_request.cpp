// Whatever the reader accepts, the writer must write, and reading that back must give the
// same request: the helper and its clients read each other's output.
#include "FuzzCheck.h"
#include "orbisel/wire/Json.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

using namespace OrbiselHelperWire;

namespace {

void checkReadWriteRead(std::string_view text) {
    const auto first = readPollRequest(text);
    if (!first) {
        FUZZ_CHECK(!first.error.empty(), "a refused request has no reason");
        return;
    }
    FUZZ_CHECK(first.error.empty(), "an accepted request carries an error");

    std::string written = "prefix";
    FUZZ_CHECK(writeJson(*first.value, written), "a request that was read cannot be written");
    FUZZ_CHECK(written.rfind("prefix", 0) == 0, "the writer touched what was in the buffer");
    const std::string_view json = std::string_view(written).substr(6);

    const auto second = readPollRequest(json);
    FUZZ_CHECK(second.value.has_value(), "the writer's output does not read back");
    FUZZ_CHECK(*second.value == *first.value, "the request changed in a round trip");

    // Written once, the text is stable.
    std::string again;
    FUZZ_CHECK(writeJson(*second.value, again) && again == json, "writing is not stable");
}

// The reader hands the writer only strings it has decoded, which makes raw control bytes and
// broken UTF-8 hard to reach that way; here the input's bytes are a name as they are. The
// writer must take exactly the valid UTF-8 (nlohmann's dump, which refuses the rest, is the
// referee), write it so that it reads back unchanged, and leave the output alone otherwise.
void checkNameAsGiven(std::string_view bytes) {
    PollRequest request{1, Stream::iPhoneAttitude, "capture", std::string(bytes), 7};
    bool validUtf8 = true;
    try {
        (void)nlohmann::json(request.deviceName).dump();
    } catch (const nlohmann::json::type_error&) {
        validUtf8 = false;
    }
    std::string written = "prefix";
    const bool accepted = writeJson(request, written);
    FUZZ_CHECK(accepted == validUtf8, "the writer and nlohmann disagree on whether a name is UTF-8");
    if (!accepted) {
        FUZZ_CHECK(written == "prefix", "a refused write changed the output");
        return;
    }
    const auto back = readPollRequest(std::string_view(written).substr(6));
    FUZZ_CHECK(back.value.has_value(), "a written name does not read back");
    FUZZ_CHECK(*back.value == request, "a name changed in a round trip");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    checkReadWriteRead(bytes);
    checkNameAsGiven(bytes);
    return 0;
}
