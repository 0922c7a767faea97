/*
 * Checks the readers for poll requests, poll responses and samples. Most cases run through
 * expectReadOutcomes. That helper accepts a valid read, or requires the error text to name the bad
 * field. request() and response() build valid JSON with one field replaced by raw text, so a
 * single case can inject a wrong type, an overflow or a missing key. Other tests check that values
 * are stored exactly as written and that null optionals are treated as absent.
 */
#include "orbisel/wire/Json.h"

#include <gtest/gtest.h>

#include <limits>

using namespace OrbiselHelperWire;

namespace {

struct ReadCase {
    const char* name;
    std::string json;
    // Plain substring, matched case-sensitively, so the reader may reword its errors as long as
    // this text remains.
    const char* errorMentions;  // nullptr: must be read
};

// Each case is read, or fails with a reason that names what was wrong.
template <class Reader>
void expectReadOutcomes(const std::vector<ReadCase>& cases, Reader read) {
    for (const auto& c : cases) {
        // Attaches the case name to any failure inside this iteration.
        SCOPED_TRACE(c.name);
        const auto r = read(c.json);
        if (!c.errorMentions) {
            // r converts to bool for success; on an unexpected failure its error text is printed.
            EXPECT_TRUE(r) << r.error;
        } else {
            EXPECT_FALSE(r);
            EXPECT_NE(r.error.find(c.errorMentions), std::string::npos) << r.error;
        }
    }
}

// Fields are spliced in as raw JSON text, so a caller can pass numbers, null or malformed tokens.
// An empty versionField leaves the protocolVersion key out entirely. extra goes right after the
// after value and must start with a comma.
std::string request(const std::string& versionField, const std::string& stream = "\"macLidAngle\"",
                    const std::string& after = "0", const std::string& extra = "") {
    std::string s = "{";
    if (!versionField.empty()) s += "\"protocolVersion\":" + versionField + ",";
    return s + "\"stream\":" + stream + ",\"captureIdentifier\":\"c\",\"deviceName\":\"d\",\"after\":" +
           after + extra + "}";
}

TEST(JsonRead, PollReadCases) {
    // protocolVersion accepts any int64, including 0 and the minimum, while 9223372036854775808
    // (int64 max plus one) fails. after accepts up to 18446744073709551615 but not 2^64, a
    // negative, a fraction or a string. Stream names must match case exactly, and bad UTF-8 is
    // reported as invalid JSON.
    const std::vector<ReadCase> cases = {
        {"version 1", request("1"), nullptr},
        {"version 7", request("7"), nullptr},
        {"version 0", request("0"), nullptr},
        {"negative version", request("-9223372036854775808"), nullptr},
        {"unknown key ignored", request("1", "\"macLidAngle\"", "0", ",\"future\":[1,{}]"), nullptr},
        {"max after", request("1", "\"duoHinge\"", "18446744073709551615"), nullptr},
        {"missing version", request(""), "protocolVersion"},
        {"null version", request("null"), "protocolVersion"},
        {"fractional version", request("1.5"), "protocolVersion"},
        {"version past int64", request("9223372036854775808"), "protocolVersion"},
        {"stream case differs", request("1", "\"MacLidAngle\""), "stream"},
        {"stream not a string", request("1", "2"), "stream"},
        {"after past uint64", request("1", "\"macLidAngle\"", "18446744073709551616"), "after"},
        {"negative after", request("1", "\"macLidAngle\"", "-1"), "after"},
        {"fractional after", request("1", "\"macLidAngle\"", "1.5"), "after"},
        {"string after", request("1", "\"macLidAngle\"", "\"1\""), "after"},
        {"missing deviceName", R"({"protocolVersion":1,"stream":"duoHinge","captureIdentifier":"","after":0})",
         "deviceName"},
        {"null captureIdentifier",
         R"({"protocolVersion":1,"stream":"duoHinge","captureIdentifier":null,"deviceName":"","after":0})",
         "captureIdentifier"},
        {"empty payload", "", "not valid JSON"},
        {"not JSON", "hello", "not valid JSON"},
        {"trailing garbage", request("1") + "x", "not valid JSON"},
        {"array", "[1]", "not a JSON object"},
        {"invalid UTF-8", request("1", "\"mac\xFF\""), "not valid JSON"},
    };
    expectReadOutcomes(cases, readPollRequest);
}

TEST(JsonRead, PollRequestFieldsAreTakenAsWritten) {
    const auto r = readPollRequest(
        R"({"after":18446744073709551615,"deviceName":"Ann's \u00e9","stream":"iPhoneAttitude",)"
        R"("captureIdentifier":"ab-12","protocolVersion":-4})");
    ASSERT_TRUE(r) << r.error;
    EXPECT_EQ(*r.value, (PollRequest{-4, Stream::iPhoneAttitude, "ab-12", "Ann's \xC3\xA9",
                                     std::numeric_limits<std::uint64_t>::max()}));
}

// Only status, session and samples vary; the other fields are fixed valid values.
std::string response(const std::string& status, const std::string& session, const std::string& samples) {
    return R"({"protocolVersion":1,"helperVersion":"0","status":)" + status + R"(,"detail":"",)" +
           R"("session":)" + session + R"(,"samples":)" + samples + "}";
}
// The same UUID in upper and lower case.
const std::string kUpper = "\"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0\"";
const std::string kLower = "\"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f0\"";

TEST(JsonRead, PollResponseCases) {
    // These rows accept status 5 and reject 6, -1 and true. session must be the hyphenated
    // 36-character form. An error inside an element names its position, as in samples[0].
    const std::vector<ReadCase> cases = {
        {"status 5", response("5", kUpper, "[]"), nullptr},
        {"status 6", response("6", kUpper, "[]"), "status"},
        {"status -1", response("-1", kUpper, "[]"), "status"},
        {"status true", response("true", kUpper, "[]"), "status"},
        {"session not a UUID", response("1", "\"0F1E2D3C4B5A49788695A4B3C2D1E0F0\"", "[]"), "session"},
        {"session braces", response("1", "\"{0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F}\"", "[]"), "session"},
        {"samples not array", response("1", kUpper, "{}"), "samples"},
        {"sample without time", response("1", kUpper, R"([{"sequence":1,"valid":true}])"), "time"},
        {"sample valid as number", response("1", kUpper, R"([{"sequence":1,"time":1,"valid":1}])"), "valid"},
        {"sample null sequence", response("1", kUpper, R"([{"sequence":null,"time":1,"valid":true}])"),
         "sequence"},
        {"sample angle string", response("1", kUpper, R"([{"sequence":1,"time":1,"valid":true,"angle":"1"}])"),
         "angle"},
        {"samples holds a number", response("1", kUpper, "[1]"), "samples[0]"},
    };
    expectReadOutcomes(cases, readPollResponse);
}

TEST(JsonRead, SessionInEitherCaseIsTheSameUuid) {
    // Letter case in the session text does not change the parsed UUID.
    const auto upper = readPollResponse(response("0", kUpper, "[]"));
    const auto lower = readPollResponse(response("0", kLower, "[]"));
    ASSERT_TRUE(upper && lower);
    EXPECT_EQ(upper.value->session, lower.value->session);
}

TEST(JsonRead, NullOptionalIsAbsentAndIsLeftOutWhenWrittenBack) {
    // A null angle or yaw reads the same as an absent key. Writing the sample back omits those
    // keys, and time 12.0 prints as "12".
    const auto r = readSample(R"({"sequence":3,"time":12,"valid":false,"angle":null,"roll":1.5,"yaw":null})");
    ASSERT_TRUE(r) << r.error;
    EXPECT_EQ(*r.value, (Sample{3, 12.0, false, {}, {}, 1.5, {}, {}}));
    EXPECT_EQ(toJson(*r.value), R"({"sequence":3,"time":12,"valid":false,"roll":1.5})");
}

}  // namespace
