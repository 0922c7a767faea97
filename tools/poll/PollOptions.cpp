/*
 * Turns the command line into PollOptions in two passes. The first pass looks only for a help flag
 * before "--". The second pass reads options and the single STREAM word. The stream name is then
 * checked against the wire names, and each string option is checked by writing a request that
 * holds only that value as JSON, so the error names the field that fails. The usage and help texts
 * printed on errors and for --help are also built here.
 */
#include "PollOptions.h"

#include "orbisel/wire/Json.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace orbisel::poll {

using OrbiselHelperWire::allStreams;
using OrbiselHelperWire::streamName;

namespace {

// Joins every stream's wire name with ", ", in the order of allStreams, for the error messages.
std::string streamList() {
    std::string list;
    for (auto stream : allStreams) {
        if (!list.empty()) list += ", ";
        list += streamName(stream);
    }
    return list;
}

// The cast to unsigned char keeps std::tolower defined for bytes above 127, which a plain char may
// hold as negative values.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Example: "maclidangle" matches macLidAngle only when case is ignored, so the message gains "(did
// you mean macLidAngle?)" before the list of every stream.
std::string unknownStream(const std::string& name) {
    std::string why = "unknown stream '" + name + "'";
    // The wire names are case-sensitive; a near miss is worth pointing out.
    for (auto stream : allStreams)
        if (equalIgnoringCase(name, streamName(stream)))
            why += " (did you mean " + std::string(streamName(stream)) + "?)";
    return why + "; STREAM is one of " + streamList();
}

// Only these two exact spellings count; "--help=x" is not a help flag and later fails as an
// unknown option.
bool isHelpFlag(std::string_view a) { return a == "--help" || a == "-h"; }

// A ParsedArguments with a non-empty error, which makes ok() false; its options are left at their
// defaults.
ParsedArguments failure(std::string why) {
    ParsedArguments result;
    result.error = std::move(why);
    return result;
}

}  // namespace

// The stream, capture identifier and device name go into the request unchanged; only `after` is
// fixed, at 0.
OrbiselHelperWire::PollRequest PollOptions::request() const {
    OrbiselHelperWire::PollRequest request;
    request.stream = stream;
    request.captureIdentifier = captureIdentifier;
    request.deviceName = deviceName;
    request.after = 0;
    return request;
}

ParsedArguments parseArguments(const std::vector<std::string>& arguments) {
    ParsedArguments result;
    PollOptions& options = result.options;

    // The first pass lets help win over any later mistake, such as an unknown option or a second
    // stream.
    for (const std::string& a : arguments) {
        // Stopping at "--" means that in "-- --help" the word "--help" is a stream name, not a
        // request for help.
        if (a == "--") break;
        if (isHelpFlag(a)) {
            options.help = true;
            return result;
        }
    }

    std::optional<std::string> streamArgument;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (!optionsEnded && a == "--") {
            optionsEnded = true;
            continue;
        }
        // A lone "-" has size 1, so it falls through and is taken as the stream word.
        if (!optionsEnded && a.size() > 1 && a.front() == '-') {
            std::string name = a;
            std::optional<std::string> attached;
            // Only a long option is split at '='; "-x=1" stays whole and is reported as an unknown
            // option.
            if (const auto eq = a.find('='); a.starts_with("--") && eq != std::string::npos) {
                name = a.substr(0, eq);
                attached = a.substr(eq + 1);
            }
            if (name == "--follow" || name == "--json") {
                // Example: "--follow=yes" fails here, while "--follow" sets its flag and moves on.
                if (attached) return failure(name + " takes no value");
                (name == "--follow" ? options.follow : options.json) = true;
                continue;
            }
            if (name == "--capture-id" || name == "--device-name") {
                std::string value;
                if (attached) {
                    value = *attached;
                } else if (i + 1 < arguments.size() && !arguments[i + 1].starts_with("--")) {
                    // The next word is consumed as the value unless it starts with "--", so "-x"
                    // is accepted as a value. When an option is given twice, the last value wins.
                    value = arguments[++i];
                } else {
                    // Taking the next option as the value would hide the mistake; a value
                    // that does start with "--" can still be given as --name=value.
                    return failure(name + " needs a value");
                }
                (name == "--capture-id" ? options.captureIdentifier : options.deviceName) = std::move(value);
                continue;
            }
            return failure("unknown option '" + a + "'");
        }
        // A second positional word is an error, even when the first one turns out to be an unknown
        // stream name.
        if (streamArgument) return failure("more than one stream given ('" + *streamArgument + "' and '" + a + "')");
        streamArgument = a;
    }

    // When the only words are options, as in "--follow" alone, the error is that no stream was
    // given.
    if (!streamArgument) return failure("no stream given; STREAM is one of " + streamList());
    const auto stream = OrbiselHelperWire::streamFromName(*streamArgument);
    // streamFromName matches the exact spelling; unknownStream adds a hint for a name that differs
    // only in case.
    if (!stream) return failure(unknownStream(*streamArgument));
    options.stream = *stream;

    // The request must be writable as JSON, or every poll would fail the same way later.
    PollOptions probe;
    // The probe carries just the capture identifier, so a failure here can only come from that
    // value.
    probe.captureIdentifier = options.captureIdentifier;
    if (!OrbiselHelperWire::toJson(probe.request())) return failure("--capture-id is not valid UTF-8");
    // The probe is reset before the device name is checked, so a bad capture identifier, which was
    // already rejected above, cannot make this check fail.
    probe = PollOptions{};
    probe.deviceName = options.deviceName;
    if (!OrbiselHelperWire::toJson(probe.request())) return failure("--device-name is not valid UTF-8");
    return result;
}

// The synopsis ends in '\n', so callers can print it as a whole line and append more text after
// it.
std::string usageLine() {
    return "Usage: orbisel-poll STREAM [--capture-id ID] [--device-name NAME] [--follow] [--json] [--help]\n";
}

// The help text starts with the synopsis and is followed by the raw string, so the two can never
// disagree.
std::string helpText() {
    return usageLine() + R"(
Asks the running OrbiselHelper for the readings of one stream and prints them: the
status (name and number), its detail, the session, the helper's version and one line
per sample. Angles are in degrees; time is seconds of system uptime.

STREAM (exact spelling):
  macLidAngle          this laptop's lid angle
  duoHinge             a foldable phone's hinge (angle, mechanicalAngle)
  iPhoneAttitude       a phone's attitude (roll, pitch, yaw)

Options:
  --capture-id ID      capture identifier sent with each request (default: empty)
  --device-name NAME   device name sent with each request (default: empty)
  --follow             keep polling about ten times a second and print each new
                       sample and each change of status or detail, until Ctrl-C or
                       SIGTERM. Waits for the helper when it is not running and
                       reconnects when it goes away, saying so once on stderr.
  --json               print each response as the helper sent it, one per line
                       (line breaks in it become spaces); with --follow, only the
                       responses that bring new samples or a new status
  -h, --help           print this help and exit

Option values may also be given as --capture-id=ID and --device-name=NAME.

Exit status:
  0    a response was printed, or --follow was stopped by Ctrl-C or SIGTERM
  1    the output could not be written
  2    no helper is running (start one with `OrbiselHelper --serve`), or the
       connection to it broke
  3    the helper sent no data or a response that cannot be read
  64   the command line is wrong (unknown stream or option, missing value)
)";
}

}  // namespace orbisel::poll
