// Whole-process figures for the port under hostile and sloppy clients, measured around a
// real server binary (the helper, or port_test_server for the descriptor case):
//
//   helper_hostile_bench SCENARIO[=N] SERVER [SERVER_ARGUMENTS...]
//
//   churn[=20000]   N connect-and-close cycles, then N/2 half-requests and closes, from 4
//                   threads: resident memory before, at its highest, and settled after
//   flood[=5000]    one connection floods tiny pipelined requests (and reads the replies)
//                   beside a client doing N poll round trips: its median and p99 alone and
//                   beside the flood
//   steady[=60]     4 clients polling flat out for N seconds, one request at a time, then
//                   pipelined 16 deep: answers a second, errors, resident memory over time
//   fdlimit[=256]   the server under a descriptor limit of N, given 1.5 N clients that each
//                   send a poll: its CPU use while it cannot take more, and how soon a new
//                   client is served once some close
//
// The server runs with XDG_RUNTIME_DIR set to a private directory of its own.
#include "orbisel/port/Frames.h"
#include "orbisel/port/PortClient.h"
#include "orbisel/port/PortContract.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace port = orbisel::port;

namespace {

// Builds the JSON body of a poll for the macLidAngle stream, splicing `deviceName` and `after` in
// as raw text with no escaping, so callers pass only plain names such as "warm-up" or "steady-3".
std::string pollRequest(const std::string& deviceName, std::uint64_t after = 0) {
    return R"({"protocolVersion":1,"stream":"macLidAngle","captureIdentifier":"bench","deviceName":")" + deviceName +
           R"(","after":)" + std::to_string(after) + "}";
}

// Identifies the forked server: its process id, and the socket path clients connect to.
struct Server {
    pid_t pid = -1;
    std::string socketPath;
};

Server spawnServer(const std::vector<std::string>& command, rlim_t descriptorLimit) {
    Server server;
    // Read in the parent after main has pointed XDG_RUNTIME_DIR at the private directory; the
    // forked server inherits the same environment.
    server.socketPath = port::PortLocation::forClient().socketPath;
    server.pid = ::fork();
    if (server.pid == 0) {
        // A limit of 0 leaves the inherited descriptor limit alone; fdlimit passes its N so that
        // both the soft and the hard limit are set before exec.
        if (descriptorLimit != 0) {
            const rlimit limit{descriptorLimit, descriptorLimit};
            // Distinct exit codes mark a failed setrlimit (126) or execv (127), but the parent
            // never reads them: it just sees no server come up within 10 s.
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
        }
        std::vector<char*> argv;
        for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // Ready means a full poll gets a reply, not merely a successful connect; each try allows 1 s
    // to connect and 2 s for the reply, retried every 5 ms for up to 10 s.
    const auto deadline = Clock::now() + 10s;
    std::string reply;
    while (Clock::now() < deadline) {
        port::PortClient client;
        if (client.connect(server.socketPath, 1s) && client.request(port::kPollMessageId, pollRequest("warm-up"), reply, 2s))
            return server;
        std::this_thread::sleep_for(5ms);
    }
    std::fprintf(stderr, "the server did not come up\n");
    std::exit(1);
}

void stopServer(const Server& server) {
    ::kill(server.pid, SIGTERM);
    // waitpid blocks until the server has exited, so main removes the runtime directory only after
    // the server is gone.
    int status = 0;
    ::waitpid(server.pid, &status, 0);
}

// Returns the number after `key` on the first matching line of /proc/PID/status, in kB; for
// "VmRSS:\t  12345 kB" strtol skips the blanks and stops at " kB", giving 12345. Gives -1 when no
// line matches.
long statusKiB(pid_t pid, const char* key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::size_t keyLength = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, keyLength, key) == 0) return std::strtol(line.c_str() + keyLength, nullptr, 10);
    return -1;
}

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

// utime + stime in seconds.
double cpuSeconds(pid_t pid) {
    // The command name in /proc/PID/stat sits in parentheses and may itself contain spaces or ')',
    // so parsing starts two characters past the last ')', at field 3.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string f;
    long ticks = 0;
    // Counting from field 3, fields 14 and 15 are utime and stime in clock ticks; with 250 ticks
    // and a tick rate of 100 the result is 2.5 s.
    for (int i = 3; fields >> f && i <= 15; ++i)
        if (i == 14 || i == 15) ticks += std::stol(f);
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Returns a connected descriptor or -1. A non-blocking connect on a Unix socket fails at once
// instead of waiting when the listen backlog is full, which fdlimit counts.
int rawConnect(const std::string& path, bool nonBlocking = false) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Polls now and then, so the helper does not end itself for want of polls mid-run.
class KeepAlive {
public:
    // The thread starts in the initializer list, so it relies on stop_ being declared, and so
    // initialized, before thread_.
    explicit KeepAlive(const std::string& socket)
        : thread_([this, socket] {
              port::PortClient client;
              std::string reply;
              while (!stop_) {
                  if (!client.isConnected()) client.connect(socket);
                  client.request(port::kPollMessageId, pollRequest("keep-alive"), reply, 5s);
                  // Polls about once a second, in 50 ms slices so the destructor waits at most one
                  // slice plus any request in flight, which is bounded at 5 s.
                  for (int i = 0; i < 20 && !stop_; ++i) std::this_thread::sleep_for(50ms);
              }
          }) {}
    ~KeepAlive() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Highest resident size seen while it lives, sampled every 10 ms.
class RssWatch {
public:
    // As in KeepAlive, stop_ and peak_ come before thread_ so they are initialized before the
    // sampler reads them; a -1 from statusKiB never lowers the peak.
    explicit RssWatch(pid_t pid)
        : thread_([this, pid] {
              while (!stop_) {
                  peak_ = std::max(peak_.load(), statusKiB(pid, "VmRSS:"));
                  std::this_thread::sleep_for(10ms);
              }
          }) {}
    ~RssWatch() { stop(); }
    // Idempotent: only the first call joins; later calls, including the destructor's, just return
    // the peak.
    long stop() {
        if (!stop_.exchange(true)) thread_.join();
        return peak_;
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long> peak_{0};
    std::thread thread_;
};

// Each thread gets its index 0 to threads-1; the call returns only once every body has finished.
void inThreads(int threads, const std::function<void(int)>& body) {
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back(body, t);
    for (auto& t : pool) t.join();
}

void churn(const Server& server, long cycles) {
    // The keep-alive connection is in place, and given a second to settle, before the baseline is
    // read, so it does not count as growth.
    KeepAlive keepAlive(server.socketPath);
    std::this_thread::sleep_for(1s);
    const long before = statusKiB(server.pid, "VmRSS:");
    RssWatch watch(server.pid);
    constexpr int kThreads = 4;
    std::atomic<long> refused{0};
    const auto start = Clock::now();
    inThreads(kThreads, [&](int) {
        // Each thread does cycles/4 with integer division: 20000 gives 5000 each, and any
        // remainder is not run.
        for (long i = 0; i < cycles / kThreads; ++i) {
            const int fd = rawConnect(server.socketPath);
            if (fd < 0) ++refused;
            else ::close(fd);
        }
    });
    const double churnSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Half of a request that would be 64 KiB, then gone.
    std::string half;
    // The frame header announces a 64 KiB payload, but only half the bytes are sent before the
    // close, so the server is left holding a partial request.
    port::appendRequestFrame(half, port::kPollMessageId, std::string(64 * 1024, 'h'));
    half.resize(half.size() / 2);
    inThreads(kThreads, [&](int) {
        // With the default 20000 this is 2500 half-requests per thread, 10000 in all; refusals in
        // both phases go into one count.
        for (long i = 0; i < cycles / 2 / kThreads; ++i) {
            const int fd = rawConnect(server.socketPath);
            if (fd < 0) {
                ++refused;
                continue;
            }
            ::send(fd, half.data(), half.size(), MSG_NOSIGNAL);
            ::close(fd);
        }
    });
    // The peak covers both phases; the settled figure comes 3 s later, so the line printed below
    // reports growth that persists, not the burst itself.
    const long peak = watch.stop();
    const long justAfter = statusKiB(server.pid, "VmRSS:");
    std::this_thread::sleep_for(3s);  // the server hands memory back a moment after a burst
    const long settled = statusKiB(server.pid, "VmRSS:");
    std::printf("churn: %ld connect-and-close cycles in %.1f s, then %ld half-requests and closes (%ld refused)\n",
                cycles, churnSeconds, cycles / 2, refused.load());
    std::printf("churn: resident memory %.1f MiB before, %.1f MiB at most, %.1f MiB just after, %.1f MiB settled "
                "(settled - before: %+.1f MiB; budget 8 MiB)\n",
                mib(before), mib(peak), mib(justAfter), mib(settled), mib(settled - before));
}

struct Latencies {
    double median = 0, p99 = 0;
    long errors = 0;
};

// Times `count` polls on one connection. If the first connect fails, every one of them is reported
// as an error with zero latencies.
Latencies roundTrips(const std::string& socket, long count) {
    port::PortClient client;
    std::string reply;
    Latencies result;
    if (!client.connect(socket)) return {0, 0, count};
    const std::string request = pollRequest("polite", 1u << 30);
    // Fifty untimed polls warm up the connection and the server before measuring.
    for (int i = 0; i < 50; ++i) client.request(port::kPollMessageId, request, reply);
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(count));
    for (long i = 0; i < count; ++i) {
        const auto start = Clock::now();
        // A failed or empty reply counts as an error, is left out of the timings, and triggers a
        // reconnect whose result is not checked.
        if (!client.request(port::kPollMessageId, request, reply) || reply.empty()) {
            ++result.errors;
            client.connect(socket);
            continue;
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(us.begin(), us.end());
    if (!us.empty()) {
        // With 5000 samples the median is index 2500 and p99 index 4950; the min keeps a single
        // sample at index 0.
        result.median = us[us.size() / 2];
        result.p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    }
    return result;
}

void flood(const Server& server, long count) {
    // Measured before the flood starts, as the baseline for the ratio printed at the end.
    const Latencies alone = roundTrips(server.socketPath, count);

    const int fd = rawConnect(server.socketPath);
    std::string frames;
    while (frames.size() < 64 * 1024) port::appendRequestFrame(frames, 2, {});  // 8 bytes each, no data back
    std::atomic<bool> stop{false};
    std::atomic<long> sent{0}, received{0};
    // Sends the 64 KiB block over and over while the reader drains the replies, so the flood is
    // limited by the server, not by a full receive buffer on this side.
    std::thread writer([&] {
        while (!stop) {
            const ssize_t n = ::send(fd, frames.data(), frames.size(), MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += n;
        }
    });
    std::thread reader([&] {
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            received += n;
        }
    });
    // Half a second lets the flood reach a steady rate before the polite client starts.
    std::this_thread::sleep_for(500ms);
    const long receivedBefore = received;
    const auto start = Clock::now();
    const Latencies beside = roundTrips(server.socketPath, count);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Counts every 4 received bytes as one answer, over only the window in which the polite client
    // ran.
    const double floodRate = static_cast<double>(received - receivedBefore) / 4.0 / seconds;
    stop = true;
    ::shutdown(fd, SHUT_RDWR);
    writer.join();
    reader.join();
    ::close(fd);
    std::printf("flood: a poll round trip alone: median %.0f us, p99 %.0f us (%ld errors)\n", alone.median, alone.p99,
                alone.errors);
    std::printf("flood: beside a flood of tiny requests (%.0f answered a second): median %.0f us, p99 %.0f us (%ld errors)\n",
                floodRate, beside.median, beside.p99, beside.errors);
    std::printf("flood: p99 beside the flood / p99 alone: %.2fx (budget 5x)\n", beside.p99 / alone.p99);
}

struct SteadyResult {
    long answers = 0, errors = 0;
    long rssMin = 0, rssMax = 0;
};

// Runs four clients, each opening connections repeatedly until `seconds` pass. On each connection
// it sends `depth` polls, then reads until `depth` replies are parsed, and repeats.
SteadyResult steadyRun(const Server& server, double seconds, int depth) {
    constexpr int kClients = 4;
    std::atomic<long> answers{0}, errors{0};
    std::atomic<bool> stop{false};
    SteadyResult result;
    result.rssMin = result.rssMax = statusKiB(server.pid, "VmRSS:");
    // Samples resident memory once a second. result is written here and read only after the join
    // below.
    std::thread sampler([&] {
        while (!stop) {
            std::this_thread::sleep_for(1s);
            const long rss = statusKiB(server.pid, "VmRSS:");
            result.rssMin = std::min(result.rssMin, rss);
            result.rssMax = std::max(result.rssMax, rss);
        }
    });
    inThreads(kClients, [&](int client) {
        const std::string payload = pollRequest("steady-" + std::to_string(client), 1u << 30);
        std::string frames;
        // The pipelined batch is built once per client: `depth` copies of the same poll, sent with
        // a single send.
        for (int i = 0; i < depth; ++i) port::appendRequestFrame(frames, port::kPollMessageId, payload);
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < end) {
            const int fd = rawConnect(server.socketPath);
            if (fd < 0) {
                ++errors;
                continue;
            }
            std::string in;
            char buffer[64 * 1024];
            while (Clock::now() < end) {
                if (::send(fd, frames.data(), frames.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frames.size())) break;
                int got = 0;
                bool broken = false;
                while (got < depth) {
                    std::size_t length = 0;
                    // A reply is a header of kReplyHeaderSize bytes, whose first four hold the
                    // little-endian payload length. A reply is consumed only once the header plus
                    // that many bytes are buffered; a zero length counts as an error.
                    if (in.size() >= port::kReplyHeaderSize) length = port::readLittleEndian32(in.data());
                    if (in.size() >= port::kReplyHeaderSize && in.size() >= port::kReplyHeaderSize + length) {
                        if (length == 0) ++errors;
                        else ++answers;
                        in.erase(0, port::kReplyHeaderSize + length);
                        ++got;
                        continue;
                    }
                    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                    // A closed or failed read ends this connection and counts one error. The outer
                    // loop then reconnects, and any partly received bytes are dropped with it.
                    if (n <= 0) {
                        broken = true;
                        break;
                    }
                    in.append(buffer, static_cast<std::size_t>(n));
                }
                if (broken) {
                    ++errors;
                    break;
                }
            }
            ::close(fd);
        }
    });
    stop = true;
    sampler.join();
    result.answers = answers;
    result.errors = errors;
    return result;
}

void steady(const Server& server, long seconds) {
    // Runs the two depths one after the other, each for the full N seconds, against the same
    // server.
    for (const int depth : {1, 16}) {
        const auto r = steadyRun(server, static_cast<double>(seconds), depth);
        std::printf("steady: 4 clients, %s, %ld s: %.0f answers a second, %ld errors, resident %.1f to %.1f MiB\n",
                    depth == 1 ? "one request at a time" : "16 requests pipelined", seconds,
                    static_cast<double>(r.answers) / static_cast<double>(seconds), r.errors, mib(r.rssMin), mib(r.rssMax));
    }
}

void fdlimit(const Server& server, long limit) {
    std::vector<int> clients;
    std::string frame;
    // A single poll frame, sent by every crowd client right after it connects.
    port::appendRequestFrame(frame, port::kPollMessageId, pollRequest("crowd"));
    // Connects until 1.5 N clients are in or the listen queue has stayed full for a while.
    long queueFull = 0;
    auto lastProgress = Clock::now();
    // Stops at 1.5 N clients (384 for N = 256), or once 2 s pass without a successful connect.
    // Failed non-blocking connects count as a full queue, with a 1 ms pause between tries.
    while (static_cast<long>(clients.size()) < limit * 3 / 2 && Clock::now() - lastProgress < 2s) {
        const int fd = rawConnect(server.socketPath, true);
        if (fd < 0) {
            ++queueFull;
            std::this_thread::sleep_for(1ms);
            continue;
        }
        ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        clients.push_back(fd);
        lastProgress = Clock::now();
    }
    // After a second to settle, CPU is measured over about 5 s. 0.05 CPU seconds over 5 s prints
    // as 1.0% of one core.
    std::this_thread::sleep_for(1s);
    const double cpuBefore = cpuSeconds(server.pid);
    const auto start = Clock::now();
    std::this_thread::sleep_for(5s);
    const double cpu = (cpuSeconds(server.pid) - cpuBefore) / std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<int> answered, waiting;
    for (const int fd : clients) {
        char byte;
        (::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 1 ? answered : waiting).push_back(fd);
    }
    std::printf("fdlimit: descriptor limit %ld; %zu clients connected (%ld attempts found the listen queue full), "
                "%zu answered, %zu waiting\n",
                limit, clients.size(), queueFull, answered.size(), waiting.size());
    std::printf("fdlimit: CPU while it cannot take more: %.1f%% of one core over 5 s\n", 100.0 * cpu);
    // The waiting clients give up, and some served ones finish.
    for (const int fd : waiting) ::close(fd);
    for (std::size_t i = 0; i < answered.size() && i < 10; ++i) ::close(answered[i]);
    const auto retry = Clock::now();
    port::PortClient next;
    std::string reply;
    const bool served = next.connect(server.socketPath) && next.request(port::kPollMessageId, pollRequest("next"), reply);
    std::printf("fdlimit: after 10 served clients closed, a new client was %s in %.1f ms\n",
                served ? "served" : ("NOT served (" + next.error() + ")").c_str(),
                std::chrono::duration<double, std::milli>(Clock::now() - retry).count());
    // The remaining answered clients are closed only after the measurement, so they keep their
    // descriptors held until then.
    for (std::size_t i = 10; i < answered.size(); ++i) ::close(answered[i]);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s churn|flood|steady|fdlimit[=N] SERVER [SERVER_ARGUMENTS...]\n", argv[0]);
        return 2;
    }
    const std::string scenario = argv[1];
    // "flood=100" gives name "flood" and n 100. With no '=', or a number atol cannot read, n is 0,
    // which selects each scenario's default.
    const auto eq = scenario.find('=');
    const std::string name = scenario.substr(0, eq);
    const long n = eq == std::string::npos ? 0 : std::atol(scenario.c_str() + eq + 1);
    std::vector<std::string> command(argv + 2, argv + argc);

    char pattern[] = "/tmp/orbisel-hostile-XXXXXX";
    // mkdtemp fills in the XXXXXX of `pattern` in place and creates the directory; it is removed
    // after the server has stopped.
    const std::string dir = ::mkdtemp(pattern);
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::signal(SIGPIPE, SIG_IGN);

    // Only fdlimit sets a descriptor limit. Its default of 256 is resolved here so the child and
    // fdlimit see the same value; the other scenarios pass 0.
    const rlim_t limit = name == "fdlimit" ? static_cast<rlim_t>(n ? n : 256) : 0;
    const Server server = spawnServer(command, limit);
    std::printf("server: %s (pid %d), resident %.1f MiB at start\n", command[0].c_str(), server.pid,
                mib(statusKiB(server.pid, "VmRSS:")));
    if (name == "churn") churn(server, n ? n : 20000);
    else if (name == "flood") flood(server, n ? n : 5000);
    else if (name == "steady") steady(server, n ? n : 60);
    else if (name == "fdlimit") fdlimit(server, static_cast<long>(limit));
    else std::fprintf(stderr, "unknown scenario %s\n", name.c_str());
    stopServer(server);
    std::filesystem::remove_all(dir);
    return 0;
}
