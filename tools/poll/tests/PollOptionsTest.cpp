/*
 * Checks parseArguments on command lines it must accept and on ones it must reject, how --help
 * takes priority over other mistakes, and that the help text names every stream, option and listed
 * exit status.
 */
#include "PollOptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace orbisel::poll;
using OrbiselHelperWire::Stream;
using ::testing::AllOf;
using ::testing::HasSubstr;

namespace {

// One accepted command line and the options it must produce.
struct GoodCase {
    std::vector<std::string> arguments;
    Stream stream;
    std::string captureIdentifier;
    std::string deviceName;
    bool follow;
    bool json;
};

// Besides each field, every case checks that the first request starts at `after` 0 and carries the
// device name.
TEST(ParseArguments, AcceptsWellFormedCommandLines) {
    const std::vector<GoodCase> cases = {
        {{"macLidAngle"}, Stream::macLidAngle, "", "", false, false},
        {{"duoHinge", "--capture-id", "cap 1", "--device-name", "Pixel Fold"}, Stream::duoHinge, "cap 1",
         "Pixel Fold", false, false},
        {{"--follow", "--json", "iPhoneAttitude"}, Stream::iPhoneAttitude, "", "", true, true},
        // Attached values may start with "--" or be empty.
        {{"--capture-id=--odd", "--device-name=", "duoHinge"}, Stream::duoHinge, "--odd", "", false, false},
        {{"--device-name", "-x", "macLidAngle"}, Stream::macLidAngle, "", "-x", false, false},
        {{"--capture-id", "a", "--capture-id", "b", "macLidAngle"}, Stream::macLidAngle, "b", "", false, false},
        {{"--follow", "--", "macLidAngle"}, Stream::macLidAngle, "", "", true, false},
        {{"iPhoneAttitude", "--device-name", "Ana\xe2\x80\x99s phone"}, Stream::iPhoneAttitude, "",
         "Ana\xe2\x80\x99s phone", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const auto parsed = parseArguments(c.arguments);
        ASSERT_TRUE(parsed.ok()) << parsed.error;
        const PollOptions& o = parsed.options;
        EXPECT_EQ(o.stream, c.stream);
        EXPECT_EQ(o.captureIdentifier, c.captureIdentifier);
        EXPECT_EQ(o.deviceName, c.deviceName);
        EXPECT_EQ(o.follow, c.follow);
        EXPECT_EQ(o.json, c.json);
        EXPECT_FALSE(o.help);
        // Every parsed command line starts polling from the beginning, whatever options were
        // given.
        EXPECT_EQ(o.request().after, 0u);
        EXPECT_EQ(o.request().deviceName, c.deviceName);
    }
}

// Help is found even after an unknown option or a stray word, but a "--" ahead of it makes it the
// stream word.
TEST(ParseArguments, HelpWinsOverOtherMistakesButNotAfterDoubleDash) {
    const std::vector<std::vector<std::string>> asking = {
        {"--help"}, {"-h"}, {"nonsense", "--help"}, {"--bogus", "-h", "x", "y"}};
    for (const auto& arguments : asking) {
        const auto parsed = parseArguments(arguments);
        EXPECT_TRUE(parsed.ok() && parsed.options.help) << ::testing::PrintToString(arguments);
    }
    const auto parsed = parseArguments({"--", "--help"});
    EXPECT_FALSE(parsed.ok());
    // After "--", the word "--help" reaches the stream lookup and fails there.
    EXPECT_THAT(parsed.error, HasSubstr("unknown stream '--help'"));
}

// Each case gives the error text that must appear in the message.
TEST(ParseArguments, RejectsBadCommandLinesSayingWhy) {
    // Errors about the stream must list all three stream names, whatever their order.
    const auto allNames = AllOf(HasSubstr("duoHinge"), HasSubstr("iPhoneAttitude"), HasSubstr("macLidAngle"));
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "no stream given"},
        {{"--follow"}, "no stream given"},
        {{"lid"}, "unknown stream 'lid'"},
        {{"maclidangle"}, "did you mean macLidAngle?"},
        {{"macLidAngle", "duoHinge"}, "more than one stream given ('macLidAngle' and 'duoHinge')"},
        {{"macLidAngle", "--capture-id"}, "--capture-id needs a value"},
        {{"macLidAngle", "--device-name", "--follow"}, "--device-name needs a value"},
        {{"macLidAngle", "--verbose"}, "unknown option '--verbose'"},
        {{"-x", "macLidAngle"}, "unknown option '-x'"},
        {{"macLidAngle", "--follow=yes"}, "--follow takes no value"},
        {{"macLidAngle", "--capture-id", "\xff\xfe"}, "--capture-id is not valid UTF-8"},
        {{"macLidAngle", "--device-name=\xc3"}, "--device-name is not valid UTF-8"},
    };
    // The trace prints the arguments, so a failing case shows which command line it was.
    for (const auto& [arguments, why] : cases) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        const auto parsed = parseArguments(arguments);
        EXPECT_FALSE(parsed.ok());
        EXPECT_THAT(parsed.error, HasSubstr(why));
        // Only the three stream errors are required to list the streams; the option errors are
        // not.
        if (why.starts_with("no stream") || why.starts_with("unknown stream") || why.starts_with("did you")) {
            EXPECT_THAT(parsed.error, allNames);
        }
    }
}

// The exit statuses are matched with a newline and two spaces in front, which is how the help text
// lays out its table.
TEST(ParseArguments, HelpDocumentsStreamsAndExitStatuses) {
    const std::string help = helpText();
    for (const char* needle : {"duoHinge", "iPhoneAttitude", "macLidAngle", "--follow", "--json", "--capture-id",
                               "--device-name", "OrbiselHelper --serve", "\n  64 ", "\n  2 ", "\n  3 "})
        EXPECT_THAT(help, HasSubstr(needle));
}

}  // namespace
