/*
 * Checks how DeviceLookup chooses one device from the source's table. The capture identifier's
 * ECID is tried first, then the exact device name, then the Duo product type, and for attitude
 * only, the sole iPhone. Each NotFound text quotes the identifier and counts the candidates. Other
 * tests cover the bounded wait for an empty table, and a stop request that ends the lookup with
 * the cancelled error instead of a verdict. Every sleep is recorded as a line, so waits can be
 * counted.
 */
#include "DeviceLookup.h"
#include "FakeDevices.h"
#include "Recorder.h"

#include <gtest/gtest.h>

namespace orbisel::devicebridge {
namespace {

using namespace testing;
using Stream = DeviceSensorBridgeStream;

// One device as the test table presents it: an empty optional means its information lacks that
// field, and infoFails makes reading the information fail.
struct Candidate {
    std::string uuid;
    std::optional<std::uint64_t> ecid;
    std::optional<std::string> name;
    std::optional<std::string> productType;
    bool infoFails = false;
};

// Devices keep the order given, which the first-match rules depend on; a failing candidate keeps
// its data, but the lookup sees no ECID, name or product type for it.
std::vector<std::shared_ptr<Device>> table(const std::vector<Candidate>& candidates) {
    std::vector<std::shared_ptr<Device>> out;
    for (const auto& c : candidates) {
        auto device = std::make_shared<FakeDevice>(c.uuid, DeviceInfo{c.ecid, c.name, c.productType});
        if (c.infoFails) device->infoError = Error("The device agent did not answer within 3 s.");
        out.push_back(device);
    }
    return out;
}

// The chosen device's UUID, "NotFound: <detail>" or "Error: <description>".
std::string outcome(const LookupResult& result) {
    if (const auto* device = std::get_if<std::shared_ptr<Device>>(&result)) return (*device)->uuid();
    if (const auto* notFound = std::get_if<NotFound>(&result)) return "NotFound: " + notFound->detail;
    return "Error: " + std::get<Error>(result).description();
}

// One table-driven case: `what` labels the trace, and `expected` is compared with outcome()'s
// text.
struct LookupCase {
    const char* what;
    Stream stream;
    std::string captureIdentifier;
    std::string deviceName;
    std::vector<Candidate> candidates;
    std::string expected;
};

// ECID traces: once dashes are left out, "00008120-00001a2b3c4d5e6F" ends in "00001a2b3c4d5e6F",
// which is 0x1A2B3C4D5E6F, so B wins. "00000000000000120" ends in "0000000000000120", which is
// 0x120; no device has it, so the Duo rule picks B. The double space in some NotFound texts comes
// from quoting an empty capture identifier. "fold b" matches no name, which leaves two Duos.
const LookupCase kCases[] = {
    {"ECID at the end of a dashed lower-case identifier beats name and product type",
     Stream::duoHinge, "abcd-0000000000000012", "Fold",
     {{"A", 0x12, "Other", "iPad13,1"}, {"B", 0x99, "Fold", "iPhone19,4"}}, "A"},
    {"dashes may split the ECID digits", Stream::duoHinge, "0000-0000-0000-0012", "",
     {{"A", 0x12, "Other", "iPad13,1"}, {"B", 0x99, "Fold", "iPhone19,4"}}, "A"},
    {"hexadecimal letters in any case", Stream::iPhoneAttitude, "00008120-00001a2b3c4d5e6F", "",
     {{"A", 0x99, {}, "iPhone15,2"}, {"B", 0x1A2B3C4D5E6F, {}, "iPhone15,3"}}, "B"},
    {"fewer than sixteen digits never match by ECID", Stream::duoHinge, "12", "",
     {{"A", 0x12, {}, "iPad13,1"}, {"B", 0x99, {}, "iPhone19,4"}}, "B"},
    {"the last sixteen characters must be the ECID text", Stream::duoHinge, "00000000000000120", "",
     {{"A", 0x12, {}, "iPad13,1"}, {"B", 0x99, {}, "iPhone19,4"}}, "B"},
    {"the first of two devices with the ECID wins", Stream::duoHinge, "0000000000000012", "",
     {{"A", 0x12, {}, "iPad13,1"}, {"B", 0x12, {}, "iPhone19,4"}}, "A"},
    {"a device without ECID is skipped by the ECID rule", Stream::duoHinge, "0000000000000012", "",
     {{"A", {}, {}, "iPhone19,4"}, {"B", 0x12, {}, "iPad13,1"}}, "B"},
    {"the one device with the name", Stream::duoHinge, "", "Fold B",
     {{"A", 1, "Fold A", "iPhone19,4"}, {"B", 2, "Fold B", "iPhone19,4"}}, "B"},
    {"names are compared case-sensitively", Stream::duoHinge, "", "fold b",
     {{"A", 1, "Fold A", "iPhone19,4"}, {"B", 2, "Fold B", "iPhone19,4"}},
     "NotFound: No unique paired iPhone Duo matches  (2 candidates)."},
    {"two devices with the name: the Duo rule decides", Stream::iPhoneAttitude, "", "Phone",
     {{"A", 1, "Phone", "iPhone15,2"}, {"B", 2, "Phone", "iPhone19,4"}}, "B"},
    {"an empty device name skips the name rule", Stream::duoHinge, "", "",
     {{"A", 1, "", "iPad13,1"}, {"B", 2, "x", "iPhone19,4"}, {"C", 3, "y", "iPhone19,4"}},
     "NotFound: No unique paired iPhone Duo matches  (2 candidates)."},
    {"the Duo rule lower-cases first, then looks anywhere", Stream::duoHinge, "stale-id", "Old name",
     {{"A", 1, "New name", "iPhone15,2"}, {"B", 2, {}, "Model IPHONE19,40"}}, "B"},
    {"attitude takes the Duo before trying the iPhone rule", Stream::iPhoneAttitude, "", "",
     {{"A", 1, {}, "iPhone15,2"}, {"B", 2, {}, "iPhone19,4"}, {"C", 3, {}, "iPhone16,1"}}, "B"},
    {"attitude takes the only iPhone; a missing product type counts as empty", Stream::iPhoneAttitude, "", "",
     {{"A", 1, {}, "iPad13,1"}, {"B", 2, {}, "IPhone15,2"}, {"C", 3, {}, {}}}, "B"},
    {"attitude with two iPhones and no clue", Stream::iPhoneAttitude, "", "",
     {{"A", 1, {}, "iPhone15,2"}, {"B", 2, {}, "iPhone16,1"}}, "NotFound: Connect one iPhone (2 candidates)."},
    {"the hinge has no iPhone rule; the identifier is quoted as received", Stream::duoHinge, "ab-cd", "",
     {{"A", 1, {}, "iPhone15,2"}}, "NotFound: No unique paired iPhone Duo matches ab-cd (0 candidates)."},
    {"two Duos and no clue", Stream::duoHinge, "X", "",
     {{"A", 1, {}, "iPhone19,4"}, {"B", 2, {}, "iphone19,4"}},
     "NotFound: No unique paired iPhone Duo matches X (2 candidates)."},
    {"a device whose information cannot be read has no ECID, name or product type", Stream::duoHinge,
     "0000000000000012", "Fold",
     {{"A", 0x12, "Fold", "iPhone19,4", true}, {"B", 2, {}, "iPhone19,4"}}, "B"},
};

// Every case has a filled table, so the lookup must decide on its first read without sleeping. In
// the last case A's information cannot be read, so neither ECID 0x12 nor the name Fold matches it,
// which leaves B as the only Duo.
TEST(DeviceLookupTest, RulesInTheirOrder) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        FakeDeviceSource source(table(c.candidates));
        Recorder recorder;
        RecordingSleeper sleeper(recorder);
        const auto result = DeviceLookup(source, sleeper).device(c.stream, c.captureIdentifier, c.deviceName, {});
        EXPECT_EQ(outcome(result), c.expected);
        EXPECT_TRUE(recorder.lines().empty()) << "waited although devices were known";
    }
}

// Each expected wait is recorded as a 0.2 s sleep, the lookup's pause between reads of an empty
// table.
std::vector<std::string> sleeps(int count) { return std::vector<std::string>(static_cast<std::size_t>(count), "sleep 0.2"); }

TEST(DeviceLookupTest, WaitsUpToTwentyFiveTimesForTheTableToFill) {
    {
        SCOPED_TRACE("never fills");
        FakeDeviceSource source;
        Recorder recorder;
        RecordingSleeper sleeper(recorder);
        EXPECT_EQ(outcome(DeviceLookup(source, sleeper).device(Stream::duoHinge, "", "", {})),
                  "NotFound: No unique paired iPhone Duo matches  (0 candidates).");
        EXPECT_EQ(recorder.lines(), sleeps(25));
        // One read before each of the 25 sleeps, plus one after the last, gives 26 reads.
        EXPECT_EQ(source.reads(), 26);
    }
    {
        SCOPED_TRACE("fills on the third try");
        FakeDeviceSource source(table({{"A", 1, {}, "iPhone15,2"}}));
        source.emptyReads = 2;
        Recorder recorder;
        RecordingSleeper sleeper(recorder);
        EXPECT_EQ(outcome(DeviceLookup(source, sleeper).device(Stream::iPhoneAttitude, "", "", {})), "A");
        EXPECT_EQ(recorder.lines(), sleeps(2));
    }
    {
        SCOPED_TRACE("filled only for the last read");
        FakeDeviceSource source(table({{"A", 1, {}, "iPhone15,2"}}));
        // Twenty-five empty reads leave the 26th read, the last allowed, to find the device.
        source.emptyReads = 25;
        Recorder recorder;
        RecordingSleeper sleeper(recorder);
        EXPECT_EQ(outcome(DeviceLookup(source, sleeper).device(Stream::iPhoneAttitude, "", "", {})), "A");
        EXPECT_EQ(recorder.lines(), sleeps(25));
    }
}

TEST(DeviceLookupTest, StopEndsTheLookupWithoutAVerdict) {
    {
        SCOPED_TRACE("during the wait");
        FakeDeviceSource source;
        Recorder recorder;
        RecordingSleeper sleeper(recorder);
        std::stop_source stop;
        sleeper.onSleep = [&](Seconds) {
            // The stop is requested inside the third sleep, after two are recorded, so that sleep
            // is logged as cancelled and no fourth read follows.
            if (recorder.size() == 2) stop.request_stop();
        };
        EXPECT_EQ(outcome(DeviceLookup(source, sleeper).device(Stream::duoHinge, "", "", stop.get_token())),
                  "Error: Cancelled.");
        EXPECT_EQ(recorder.lines(), (std::vector<std::string>{"sleep 0.2", "sleep 0.2", "sleep 0.2 cancelled"}));
        EXPECT_EQ(source.reads(), 3);
    }
    {
        // A count of zero built on reads that were cut short would send the user looking
        // for a device that is there.
        SCOPED_TRACE("while reading device information");
        FakeDeviceSource source(table({{"A", 1, {}, "iPhone15,2"}, {"B", 2, {}, "iPhone16,1"}}));
        std::stop_source stop;
        // Stopping during the table read means every later device-information read runs under a
        // stopped token.
        source.onRead = [&](int) { stop.request_stop(); };
        Recorder recorder;
        RecordingSleeper sleeper(recorder);
        EXPECT_EQ(outcome(DeviceLookup(source, sleeper).device(Stream::iPhoneAttitude, "", "", stop.get_token())),
                  "Error: Cancelled.");
    }
}

}  // namespace
}  // namespace orbisel::devicebridge
