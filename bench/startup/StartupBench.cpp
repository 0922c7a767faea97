// Figures for the helper process as a whole, measured around the real binary:
//   - exec to first answered poll, beside the same for MinimalServer;
//   - resident memory of an idle `--serve` process;
//   - its CPU use over 10 s while a poller keeps one macLidAngle session alive.
// Usage: helper_startup_bench HELPER_BINARY MINIMAL_SERVER_BINARY [RUNS]
#include "orbisel/port/PortClient.h"
#include "orbisel/port/PortContract.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Times the helper started with --serve against the minimal server, each from fork to the first
// answered poll, then keeps one --serve helper running to read its memory from /proc and its CPU
// ticks over ten seconds of polling. Every request sends kPoll, a macLidAngle poll with empty
// identifiers and after 0. main sets a private XDG_RUNTIME_DIR and clears the display variables
// before any spawn, so every child and every PortClient share that directory and no child sees a
// display.
const std::string kPoll =
    R"({"protocolVersion":1,"stream":"macLidAngle","captureIdentifier":"","deviceName":"","after":0})";

// The child's argv is args itself, so args[0] must be the binary's path. A child whose exec fails
// exits with 127, and the parent learns of it only through that early exit.
pid_t spawn(const std::vector<std::string>& args) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv;
        // execv takes char* const[], hence the cast; the strings outlive the call because the
        // child either execs or exits.
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// Reaping after SIGTERM leaves no zombie and ensures no earlier server remains when the next run
// starts.
void finish(pid_t pid) {
    ::kill(pid, SIGTERM);
    int status;
    ::waitpid(pid, &status, 0);
}

// Microseconds from fork+exec until the first poll is answered.
double timeToFirstAnswer(const std::vector<std::string>& args) {
    // The clock starts before fork, so the figure includes fork and exec as well as the server's
    // own start-up.
    const auto start = Clock::now();
    const pid_t pid = spawn(args);
    std::string reply;
    for (;;) {
        // Each attempt uses a new client, and the loop ends only once both connecting and a poll
        // reply succeed; the 50 µs pause keeps the retrying from adding much to the measured time.
        orbisel::port::PortClient client;
        if (client.connectToHelper() && client.request(orbisel::port::kPollMessageId, kPoll, reply, 2s)) break;
        std::this_thread::sleep_for(50us);
    }
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    finish(pid);
    return us;
}

// Sorts its own copy and returns the element at size/2, which is the upper middle for even sizes:
// {1,2,3,4} gives 3, and the default 21 runs give index 10.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Returns the number after the first line starting with key, or -1 if there is none. strtol skips
// the spaces and stops at " kB", so "VmRSS:   5120 kB" gives 5120.
long statusField(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
    return -1;
}

// utime + stime in clock ticks.
long cpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // Counting starts after the last ')' because the process name in parentheses may hold spaces.
    // Skipping ") " makes the first token field 3, so utime is field 14 and stime is field 15.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string f;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> f; ++i) {
        if (i == 14) utime = std::stol(f);
        if (i == 15) { stime = std::stol(f); break; }
    }
    return utime + stime;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s HELPER_BINARY MINIMAL_SERVER_BINARY [RUNS]\n", argv[0]);
        return 2;
    }
    const int runs = argc > 3 ? std::atoi(argv[3]) : 21;
    char pattern[] = "/tmp/orbisel-startup-XXXXXX";
    const std::string dir = ::mkdtemp(pattern);
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("QT_QPA_PLATFORM");

    std::vector<double> helper, minimal;
    // Helper and minimal runs alternate, so a busy moment affects both series alike.
    for (int i = 0; i < runs; ++i) {
        helper.push_back(timeToFirstAnswer({argv[1], "--serve"}));
        minimal.push_back(timeToFirstAnswer({argv[2]}));
    }
    // The ratio is helper over minimal: 30 ms against 20 ms prints 1.50.
    const double h = median(helper), m = median(minimal);
    std::printf("exec to first answered poll (median of %d): helper %.1f ms, minimal server %.1f ms, ratio %.2f\n",
                runs, h / 1000, m / 1000, h / m);

    // A --serve helper with one lid session polled ten times a second.
    const pid_t pid = spawn({argv[1], "--serve"});
    orbisel::port::PortClient client;
    std::string reply;
    // This first answered poll opens the lid session that the 10 Hz loop below keeps alive; it
    // retries every 1 ms until the helper listens.
    while (!(client.connectToHelper() && client.request(orbisel::port::kPollMessageId, kPoll, reply, 2s)))
        std::this_thread::sleep_for(1ms);
    // The two-second pause lets start-up finish, so VmRSS reflects the idle process while VmHWM
    // still keeps the start-up peak.
    std::this_thread::sleep_for(2s);
    std::printf("resident memory, idle --serve with one session: %ld KiB (VmRSS), %ld KiB peak (VmHWM)\n",
                statusField(pid, "VmRSS:"), statusField(pid, "VmHWM:"));
    const long before = cpuTicks(pid);
    const auto start = Clock::now();
    while (Clock::now() - start < 10s) {
        client.request(orbisel::port::kPollMessageId, kPoll, reply, 2s);
        std::this_thread::sleep_for(100ms);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Ticks become seconds through _SC_CLK_TCK: 5 ticks at 100 per second is 0.05 s, which over 10
    // s prints 0.50% of one core.
    const double cpu = static_cast<double>(cpuTicks(pid) - before) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::printf("CPU over %.1f s with a poller at 10 Hz: %.2f%% of one core\n", seconds, 100.0 * cpu / seconds);
    finish(pid);
    std::filesystem::remove_all(dir);
    return 0;
}
