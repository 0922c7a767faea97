// virtual-lid-sensor: a lid-angle HID device made with /dev/uhid that answers the helper's
// reads from a script. Run with --help.

#include "ScriptPlayer.h"
#include "SensorLoop.h"
#include "UhidDevice.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/signalfd.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace orbisel::virtualsensor;

namespace {

// One constant serves as the default --name and appears in the help text, so the two cannot
// disagree.
constexpr const char* kDefaultName = "Virtual lid angle sensor";

// The help is assembled in pieces so that the default name and scriptHelp(), which describes the
// script commands, are spliced into the fixed text.
std::string helpText() {
    std::string text = R"(Usage: virtual-lid-sensor [--name NAME] [SCRIPT | -]

Creates a virtual lid angle sensor through /dev/uhid: a USB HID device 05AC:8104 on
the sensor usage page (0x20, usage 0x8A) with feature report 1 holding the angle as
a 16-bit little-endian value, which is what OrbiselHelper reads. Each read request is
answered from the script: a file, or lines arriving on standard input ("-", the
default), taken as they come. The device stays until `quit`, SIGINT or SIGTERM,
repeating its last answer once the script has run out.

Needs /dev/uhid (the uhid kernel module) and the right to open it (usually root).

Options:
  --name NAME   the device's name (default: )";
    text += kDefaultName;
    text += R"()
  -h, --help    print this help and exit

)";
    text += scriptHelp();
    text += R"(
Every event is printed on standard output as a line starting with the time in seconds
on CLOCK_MONOTONIC (the clock the helper stamps its samples with), e.g.
  1234.567890 created
  1234.612345 opened
  1234.620001 request 1 answered angle 90
  1234.636002 request 2 answered short
  1234.700003 request 3 unanswered
Other lines: destroyed, started, stopped, closed, "request N refused report R type T",
"input ended".

Example: sweep the lid from 0 to 180 degrees and back, then hold it at 100:
  printf 'sweep 0 180\nsweep 180 0\nangle 100\n' | sudo virtual-lid-sensor

Exit status: 0 after quit or a signal, 1 when the device failed, 2 for a wrong
command line or script file.
)";
    return text;
}

// Each line goes through parseLine, and its steps are appended to the player. The first bad line
// stops loading, and error reads "path:line: reason". Steps from earlier lines are already in the
// player by then, but main exits in that case.
bool loadScript(const std::string& path, ScriptPlayer& player, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    unsigned number = 0;
    // All or nothing: a script with a mistake would otherwise run half-way.
    while (std::getline(in, line)) {
        ++number;
        const ParsedLine parsed = parseLine(line);
        if (!parsed.error.empty()) {
            error = path + ":" + std::to_string(number) + ": " + parsed.error;
            return false;
        }
        player.append(parsed.steps);
    }
    // getline also stops at a normal end of file, so bad() is what separates a real read failure
    // from reaching the end.
    if (in.bad()) {
        error = "cannot read " + path;
        return false;
    }
    return true;
}

// Status 2 marks a command-line or script-file mistake, kept apart from status 1 for device
// failures.
int usageError(const std::string& why) {
    std::fprintf(stderr, "virtual-lid-sensor: %s\nRun it with --help for the usage.\n", why.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Line buffering makes each event line reach a pipe or file as soon as it is printed, even
    // when stdout is not a terminal.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::string name = kDefaultName;
    std::string scriptPath = "-";
    bool scriptGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-h" || a == "--help") {
            std::fputs(helpText().c_str(), stdout);
            return 0;
        }
        if (a == "--name") {
            // Rejects a --name given as the last argument, with no value after it.
            if (i + 1 >= args.size()) return usageError("--name needs a value");
            name = args[++i];
        } else if (a.size() > 1 && a[0] == '-') {
            return usageError("unknown option '" + a + "'");
        } else if (scriptGiven) {
            return usageError("more than one script given");
        } else {
            scriptPath = a;
            scriptGiven = true;
        }
    }

    ScriptPlayer player;
    // With standard input as the source, script lines keep arriving while the device runs. A file
    // is instead loaded whole before the device exists, and -1 tells the loop there is no input to
    // watch.
    int scriptFd = STDIN_FILENO;
    if (scriptPath != "-") {
        std::string error;
        if (!loadScript(scriptPath, player, error)) return usageError(error);
        scriptFd = -1;
    }

    // A write to a closed pipe then fails with EPIPE instead of killing the process before the
    // device is destroyed.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, s);
    // The signals must be blocked before signalfd, so they arrive as readable records on signalFd
    // for the loop rather than taking their default action.
    if (::sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) return 1;
    const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC);
    if (signalFd < 0) {
        std::fprintf(stderr, "virtual-lid-sensor: signalfd: %s\n", std::strerror(errno));
        return 1;
    }

    // The device is declared before the loop that holds a reference to it, so it outlives the
    // loop. Its destructor removes the virtual device when main returns.
    UhidDevice device(name);
    SensorLoop loop(device, player, scriptFd, signalFd, stdout);
    return loop.run();
}
