// A server out of file descriptors, or at its connection limit, in a process of its own.

#include "orbisel/port/Frames.h"
#include "orbisel/port/PortClient.h"
#include "orbisel/port/PortContract.h"
#include "orbisel/testing/ChildProcess.h"
#include "orbisel/testing/Eventually.h"
#include "orbisel/testing/ScopedRuntimeDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace orbisel;
using namespace orbisel::testing;
using namespace std::chrono_literals;

namespace {

constexpr int kDescriptorLimit = 48;

struct LimitCase {
    const char* name;
    const char* maxConnections;  // "0": the server's own limit, below the descriptor limit
};

// Nanoseconds the thread `tid` of `pid` has been running or ready to run; a thread
// waiting for events is neither, whatever else the machine is doing.
long long runnableNanoseconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    long long running = 0, waiting = 0;
    in >> running >> waiting;
    return running + waiting;
}

// A client that has sent one request; `answered` once its reply came.
struct Client {
    int fd = -1;
    bool answered = false;
};

Client connectAndAsk(const std::string& path) {
    Client c;
    c.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(c.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(c.fd);  // the listen queue is full
        c.fd = -1;
        return c;
    }
    std::string frame;
    port::appendRequestFrame(frame, 1, "hi");
    EXPECT_EQ(::send(c.fd, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    return c;
}

bool gotReply(Client& c) {
    if (!c.answered) {
        char reply[6];
        c.answered = ::recv(c.fd, reply, sizeof reply, MSG_DONTWAIT | MSG_PEEK) == sizeof reply;
    }
    return c.answered;
}

class DescriptorLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(DescriptorLimitTest, WaitsForAFreeDescriptorWithoutSpinningThenServesTheNextClient) {
    ScopedRuntimeDir runtime;
    const std::string socketPath = port::PortLocation::forClient().socketPath;
    ChildProcess server({"/bin/sh", "-c", "ulimit -n " + std::to_string(kDescriptorLimit) + " && exec \"$0\" \"$@\"",
                         ORBISEL_PORT_TEST_SERVER, "--max-connections", GetParam().maxConnections},
                        {.environment = {runtime.environmentEntry()}, .stopSignal = 0, .gracePeriod = {}});
    ASSERT_TRUE(eventually([&] { return server.out().find("serving") != std::string::npos; })) << server.output();

    // More clients than it has descriptors for: some are served, the rest wait in the
    // listen queue (or find it full).
    std::vector<Client> clients;
    for (int i = 0; i < 2 * kDescriptorLimit; ++i) clients.push_back(connectAndAsk(socketPath));
    const auto answered = [&] {
        std::size_t n = 0;
        for (auto& c : clients) n += c.fd >= 0 && gotReply(c);
        return n;
    };
    // Settled: no more are answered, since no descriptor is free.
    std::size_t served = 0;
    ASSERT_TRUE(eventually([&] {
        const std::size_t before = answered();
        std::this_thread::sleep_for(100ms);
        served = answered();
        return served > 0 && served == before;
    })) << server.output();
    ASSERT_LT(served, clients.size());

    // A server that keeps trying to accept spends the whole time running; one waiting for
    // a descriptor to come free spends almost none.
    const auto start = std::chrono::steady_clock::now();
    const long long runnableBefore = runnableNanoseconds(server.pid());
    std::this_thread::sleep_for(1s);  // the window a busy loop is measured over
    const double runnable = static_cast<double>(runnableNanoseconds(server.pid()) - runnableBefore) /
                            static_cast<double>(std::chrono::nanoseconds(std::chrono::steady_clock::now() - start).count());
    EXPECT_LT(runnable, 0.5) << "the server kept running while it could not accept";

    // Clients that gave up waiting, and a few served ones, go; the next client is served.
    std::size_t closedServed = 0;
    for (auto& c : clients) {
        if (c.fd < 0 || (c.answered && closedServed++ >= 4)) continue;
        ::close(c.fd);
        c.fd = -1;
    }
    port::PortClient next;
    std::string reply;
    ASSERT_TRUE(next.connect(socketPath)) << next.error();
    EXPECT_TRUE(next.request(1, "next", reply)) << next.error() << "\n" << server.output();
    EXPECT_EQ(reply, "next");
    for (auto& c : clients)
        if (c.fd >= 0) ::close(c.fd);
}

INSTANTIATE_TEST_SUITE_P(Limits, DescriptorLimitTest,
                         ::testing::Values(LimitCase{"OutOfDescriptors", "1000"}, LimitCase{"AtConnectionLimit", "0"}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
