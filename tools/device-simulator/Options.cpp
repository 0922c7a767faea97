/*
 * Turns the simulator's command line into Options, checking each value as it goes, and holds the
 * usage text. parseOptions walks the arguments once, taking a value either from --opt=value or
 * from the next argument. It stops at the first problem, putting a message in ParsedOptions::error
 * and returning the options parsed so far. Later options override earlier ones, except that --name
 * accumulates. The one rule linking two options is checked after the whole line has been read.
 */
#include "Options.h"

#include "DeviceDirectory.h"

#include <charconv>
#include <set>

namespace orbisel::simulator {
namespace {

// Decimal, or hexadecimal after a 0x or 0X prefix. A sign, spaces or trailing text fail. Example:
// "0x10" gives 16 and "16k" fails.
std::optional<std::uint64_t> parseUnsigned(std::string_view text) {
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint64_t value = 0;
    // A value above 2^64-1 comes back as result_out_of_range and fails here too.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // text.empty() rejects both an empty argument and a bare "0x".
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

// The defaults written here repeat those held by Options, so a change to one needs the same change
// to the other.
std::string helpText() {
    return R"(Usage: orbisel-device-simulator [options]

Publishes one simulated phone to Orbisel's device support until interrupted (Ctrl-C or
SIGTERM), registering it in <runtime dir>/orbiselapp-devices/, where <runtime dir> is
$XDG_RUNTIME_DIR or /tmp/orbiselapp-<uid>. Run it next to the helper, as the same user.

Device:
  --name NAME           device name (default "Simulated Foldable"). Give it several
                        times to rename the device at run time: each SIGUSR1 switches
                        to the next name (kill -USR1 <pid>)
  --no-name             publish no name
  --product-type TYPE   product type (default iPhone19,4, the foldable phone)
  --no-product-type     publish no product type
  --ecid N              ECID, decimal or 0x-prefixed hexadecimal (default 0x1A2B3C4D5E6F)
  --no-ecid             publish no ECID
  --uuid UUID           device UUID, 8-4-4-4-12 hexadecimal (default: a new random one)

Motion:
  --streams LIST        streams offered: hinge, attitude, both or none (default: both,
                        or with --trace the kinds the trace contains)
  --trace FILE          replay FILE instead of the built-in motion (format below)
  --loop                start the trace again when it ends, instead of ending the stream
  --unit UNIT           unit of the angles sent: degrees, radians, gradians, revolutions,
                        arcMinutes or arcSeconds (default degrees)
  --radians             same as --unit radians
  --batch-size N        snapshots per batch, 1 to 100 (default 1)
  --stamp-send-time     time-stamp every snapshot with this machine's CLOCK_MONOTONIC
                        (in seconds) just before its batch is written, instead of the
                        motion's own time: a client on the same machine can then see
                        how long a batch took to reach it

Cases a client must handle:
  --fail-connect        refuse every connect request with an error
  --end-after N         end each stream after N batches
  --stall               open streams but never send a batch

  -h, --help            show this help and exit

Built-in motion: the hinge sweeps smoothly between 0 and 180 degrees every 16 s; the
attitude turns a full circle in yaw every 24 s while rolling (+-10) and pitching (+-20).
Samples are taken at the update interval the client asks for (5 ms to 1 hour) and a
snapshot is sent only when it differs from the last one sent by the client's change
threshold or more.

Trace files are text, one sample per line; '#' starts a comment. Angles in degrees,
times in seconds from the start of the trace, never decreasing within one kind:
  <time> hinge <angle> <mechanical angle> <valid: 1 or 0>
  <time> attitude <roll> <pitch> <yaw>
Each stream replays its kind's samples at their recorded times (the change threshold
still applies), then ends unless --loop is given.

Signals: SIGINT/SIGTERM end open streams, remove the device and exit; SIGUSR1 renames.
Exit status: 0 after a clean stop, 1 when the device cannot be published, 2 for a bad
command line or trace file.
)";
}

ParsedOptions parseOptions(const std::vector<std::string>& args) {
    ParsedOptions parsed;
    Options& o = parsed.options;
    bool namesGiven = false;
    // Options that need a value; every other option must appear without one.
    static const std::set<std::string, std::less<>> withValue{
        "--name", "--product-type", "--ecid", "--uuid", "--streams", "--trace", "--unit", "--batch-size", "--end-after"};

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string option = args[i];
        std::optional<std::string> value;
        // Only options starting with "--" may carry "=value", so "-h=x" stays a single unknown
        // option.
        if (const auto eq = option.find('='); option.starts_with("--") && eq != std::string::npos) {
            value = option.substr(eq + 1);
            option.resize(eq);
        }
        // A value-taking option without "=value" consumes the next argument, whatever it looks
        // like: "--name --stall" names the device "--stall".
        if (withValue.contains(option) && !value) {
            if (i + 1 == args.size()) return {o, option + " needs a value"};
            value = args[++i];
        } else if (!withValue.contains(option) && value) {
            // Example: "--loop=yes" is refused here.
            return {o, option + " takes no value"};
        }
        // Errors name the option without its "=value" part, e.g. "--batch-size: expected a number
        // from 1 to 100".
        const auto bad = [&](const std::string& why) { return ParsedOptions{o, option + ": " + why}; };

        if (option == "-h" || option == "--help") o.help = true;
        else if (option == "--name") {
            // The first --name replaces the default name and later ones add to the list. "--name A
            // --name B" gives [A, B], the SIGUSR1 order. "--name A --no-name --name B" gives [B].
            if (!namesGiven) o.names.clear();
            namesGiven = true;
            o.names.push_back(*value);
        } else if (option == "--no-name") {
            o.names.clear();
            namesGiven = true;
        } else if (option == "--product-type") o.productType = *value;
        else if (option == "--no-product-type") o.productType.reset();
        else if (option == "--ecid") {
            o.ecid = parseUnsigned(*value);
            if (!o.ecid) return bad("expected an unsigned 64-bit number, got '" + *value + "'");
        } else if (option == "--no-ecid") o.ecid.reset();
        else if (option == "--uuid") {
            if (!devicesupport::detail::isDeviceUuid(*value)) return bad("expected 8-4-4-4-12 hexadecimal, got '" + *value + "'");
            o.uuid = *value;
        } else if (option == "--streams") {
            if (*value != "hinge" && *value != "attitude" && *value != "both" && *value != "none")
                return bad("expected hinge, attitude, both or none");
            // Both flags are set, so a trace cannot change this choice later. "none" sets both to
            // false rather than leaving them unset.
            o.hinge = *value == "hinge" || *value == "both";
            o.attitude = *value == "attitude" || *value == "both";
        } else if (option == "--trace") o.tracePath = *value;
        else if (option == "--loop") o.loop = true;
        else if (option == "--unit") {
            const auto unit = devicesupport::angleUnitFromName(*value);
            if (!unit) return bad("unknown unit '" + *value + "'");
            o.unit = *unit;
        } else if (option == "--radians") o.unit = devicesupport::AngleUnit::radians;
        else if (option == "--batch-size") {
            const auto n = parseUnsigned(*value);
            // Hexadecimal is accepted here too: 0x10 means 16.
            if (!n || *n < 1 || *n > 100) return bad("expected a number from 1 to 100");
            o.batchSize = static_cast<std::size_t>(*n);
        } else if (option == "--stamp-send-time") o.stampSendTime = true;
        else if (option == "--fail-connect") o.failConnect = true;
        else if (option == "--end-after") {
            o.endAfter = parseUnsigned(*value);
            // Zero is refused. Leaving --end-after out means streams never end for this reason.
            if (!o.endAfter || *o.endAfter == 0) return bad("expected a positive number");
        } else if (option == "--stall") o.stall = true;
        else return {o, "unknown option '" + option + "'"};
    }
    // Checked after the loop so --loop may come before --trace. --help skips neither this check
    // nor any earlier error.
    if (o.loop && o.tracePath.empty()) return {o, "--loop needs --trace"};
    return parsed;
}

}  // namespace orbisel::simulator
