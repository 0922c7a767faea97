/*
 * Drives a PortServer on this thread's Qt event loop through real Unix sockets, with a PortClient
 * or hand-built frames on the other end. Blocking client work runs beside the loop through
 * runBesideEventLoop, and any wait that needs the server to make progress polls through
 * eventuallyServing. The tests cover ordering and pipelining, exclusive use of the socket name,
 * taking over stale or service-manager sockets, size limits, fairness between connections, the
 * memory each connection holds, and the refusal of peers of another user.
 */
#include "PortServer.h"

#include "EventLoop.h"
#include "orbisel/testing/ScopedRuntimeDir.h"
#include "orbisel/port/Frames.h"
#include "orbisel/port/PortClient.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace orbisel::port;
using orbisel::testing::eventuallyServing;
using orbisel::testing::runBesideEventLoop;
using orbisel::testing::ScopedRuntimeDir;
using namespace std::chrono_literals;

namespace {

// Replies "<id>:<payload>" to every message id but 2, which gets no data.
PortServer::Handler echoHandler(int* served = nullptr) {
    // served counts every call, id 2 included; for id 2 the reply stays empty, so the client
    // receives an empty reply.
    return [served](std::int32_t id, std::string_view payload, std::string& reply) {
        if (served) ++*served;
        if (id == 2) return;
        reply = std::to_string(id) + ":" + std::string(payload);
    };
}

// A blocking socket with no client-side framing, so tests can send arbitrary or partial bytes; a
// failed connect is reported, but the descriptor is still returned.
int rawConnect(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    return fd;
}

// True when the server closed `fd` (reads end of file) within the limit.
bool closedByServer(int fd) {
    // recv returns 0 on an orderly close and ECONNRESET when the server closed with our bytes
    // unread; a timeout gives -1 with another errno and counts as not closed.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

// runtime is declared first, so its XDG_RUNTIME_DIR is already set when location is resolved from
// it.
class PortServerTest : public ::testing::Test {
protected:
    ScopedRuntimeDir runtime;
    PortLocation location = PortLocation::forServer();
};

TEST_F(PortServerTest, ServesSeveralRequestsInOrderOnOneConnection) {
    PortServer server(echoHandler());
    ASSERT_TRUE(server.start(location)) << server.errorString();
    EXPECT_EQ(location.socketPath, runtime.path() + "/group.orbiselapp.automation.helper");

    runBesideEventLoop([&] {
        PortClient client;
        ASSERT_TRUE(client.connect(location.socketPath)) << client.error();
        std::string reply;
        // Each pair gives an id and the expected reply; id 2 expects no data, and the last payload
        // is far larger than the others.
        const std::vector<std::pair<std::int32_t, std::string>> expected = {
            {1, "1:first"}, {2, ""}, {1, "1:"}, {7, "7:x"}, {1, "1:" + std::string(100000, 'z')}};
        for (const auto& [id, want] : expected) {
            // The payload is whatever follows the first colon, so "7:x" sends "x"; entries with an
            // empty reply send a filler payload instead.
            const std::string payload = want.empty() ? "ignored" : want.substr(want.find(':') + 1);
            ASSERT_TRUE(client.request(id, payload, reply)) << client.error();
            EXPECT_EQ(reply, want);
        }
    });
}

TEST_F(PortServerTest, PipelinedRequestsAreAnsweredInOrder) {
    PortServer server(echoHandler());
    ASSERT_TRUE(server.start(location));
    runBesideEventLoop([&] {
        const int fd = rawConnect(location.socketPath);
        std::string frames;
        // All 50 frames go out in one send before any reply is read.
        for (int i = 0; i < 50; ++i) appendRequestFrame(frames, 1, std::to_string(i));
        ASSERT_EQ(::send(fd, frames.data(), frames.size(), 0), static_cast<ssize_t>(frames.size()));
        std::string expected;
        for (int i = 0; i < 50; ++i) appendReplyFrame(expected, "1:" + std::to_string(i));
        std::string got(expected.size(), '\0');
        // MSG_WAITALL blocks until every expected reply byte has arrived, so a single comparison
        // checks both content and order.
        ASSERT_EQ(::recv(fd, got.data(), got.size(), MSG_WAITALL), static_cast<ssize_t>(got.size()));
        EXPECT_EQ(got, expected);
        ::close(fd);
    });
}

TEST_F(PortServerTest, NameIsExclusiveUntilStop) {
    PortServer first(echoHandler());
    ASSERT_TRUE(first.start(location));
    PortServer second(echoHandler());
    // A second server at the same path is refused without disturbing the one that holds it.
    EXPECT_FALSE(second.start(location));
    EXPECT_TRUE(second.nameTaken());
    EXPECT_FALSE(second.isServing());
    // The refused start changed nothing: the first still serves.
    runBesideEventLoop([&] {
        PortClient client;
        std::string reply;
        ASSERT_TRUE(client.connect(location.socketPath));
        EXPECT_TRUE(client.request(1, "a", reply)) << client.error();
    });

    first.stop();
    // stop removes the socket file, which frees the name for the second server.
    EXPECT_FALSE(std::filesystem::exists(location.socketPath));
    EXPECT_TRUE(second.start(location)) << second.errorString();
}

TEST_F(PortServerTest, StaleSocketOfACrashedHelperIsReclaimed) {
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, location.socketPath.c_str(), sizeof address.sun_path - 1);
        // The socket is bound but never listens, then closed, so the file remains while connecting
        // to it is refused.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);  // the file stays, as after a crash
    }
    ASSERT_TRUE(std::filesystem::exists(location.socketPath));
    PortClient nobody;
    EXPECT_FALSE(nobody.connect(location.socketPath));
    // For such a leftover file the client reports that no helper is running, rather than a bare
    // connect failure.
    EXPECT_NE(nobody.error().find("No helper is running"), std::string::npos) << nobody.error();

    PortServer server(echoHandler());
    // start must take over the path despite the leftover file.
    ASSERT_TRUE(server.start(location)) << server.errorString();
    runBesideEventLoop([&] {
        PortClient client;
        std::string reply;
        ASSERT_TRUE(client.connect(location.socketPath)) << client.error();
        EXPECT_TRUE(client.request(1, "a", reply)) << client.error();
    });
}

// The user's service manager listens at the port's path to start a helper on demand; a
// helper started by hand serves in its place and gives the path back when it stops.
TEST_F(PortServerTest, AServiceManagersSocketIsSetAsideAndPutBackOnStop) {
    const int managers = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, location.socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(managers, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(managers, 4), 0);
    // Returns 0 when the path cannot be stat'ed, so a missing file also compares unequal to
    // theirs.
    const auto inode = [&] {
        struct stat st{};
        return ::stat(location.socketPath.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    const ino_t theirs = inode();

    PortServer server(echoHandler());
    ASSERT_TRUE(server.start(location)) << server.errorString();
    // The server's own socket now sits at the path; after stop, the manager's original inode must
    // be back.
    EXPECT_NE(inode(), theirs);
    runBesideEventLoop([&] {
        PortClient client;
        std::string reply;
        ASSERT_TRUE(client.connect(location.socketPath)) << client.error();
        EXPECT_TRUE(client.request(1, "a", reply)) << client.error();
    });
    server.stop();
    EXPECT_EQ(inode(), theirs);
    PortClient next;
    // The manager's socket accepts connections into its backlog of 4 even though nobody calls
    // accept.
    EXPECT_TRUE(next.connect(location.socketPath)) << "the service manager's socket listens again: " << next.error();
    ::close(managers);
}

TEST_F(PortServerTest, OversizedFrameClosesOnlyThatConnection) {
    int served = 0;
    PortServer server(echoHandler(&served));
    ASSERT_TRUE(server.start(location));
    runBesideEventLoop([&] {
        const int fd = rawConnect(location.socketPath);
        std::string header;
        appendRequestFrame(header, 1, "");
        // One byte over the limit, written into the length field at bytes 4 to 7 of the header.
        const std::uint32_t tooLong = kMaxRequestPayload + 1;
        std::memcpy(header.data() + 4, &tooLong, 4);
        ASSERT_EQ(::send(fd, header.data(), header.size(), 0), 8);
        // The server drops the connection on the header alone; the handler never runs for it, as
        // served ends at 1.
        EXPECT_TRUE(closedByServer(fd));
        ::close(fd);

        PortClient other;
        std::string reply;
        ASSERT_TRUE(other.connect(location.socketPath));
        // A payload of exactly the limit is still served, and the reply adds the 2-byte "1:"
        // prefix.
        EXPECT_TRUE(other.request(1, std::string(kMaxRequestPayload, 'y'), reply)) << other.error();
        EXPECT_EQ(reply.size(), kMaxRequestPayload + 2);
    });
    EXPECT_EQ(served, 1);
}

TEST_F(PortServerTest, StalledAndNonReadingClientsDoNotDelayOthers) {
    PortServer server(echoHandler());
    ASSERT_TRUE(server.start(location));
    runBesideEventLoop([&] {
        // One stops in the middle of a frame.
        const int stalled = rawConnect(location.socketPath);
        std::string frame;
        appendRequestFrame(frame, 1, "never finished");
        // These 10 bytes are the 8-byte header plus 2 payload bytes, so the frame is never
        // finished.
        ASSERT_EQ(::send(stalled, frame.data(), 10, 0), 10);

        // One floods large requests and never reads a reply.
        const int flooder = rawConnect(location.socketPath);
        ::fcntl(flooder, F_SETFL, O_NONBLOCK);
        std::string big;
        appendRequestFrame(big, 1, std::string(200000, 'f'));
        // Each frame is 200008 bytes; sending stops at the first error, once the non-blocking
        // socket's buffers are full.
        for (int i = 0; i < 200; ++i)
            if (::send(flooder, big.data(), big.size(), MSG_NOSIGNAL) < 0) break;

        PortClient live;
        std::string reply;
        ASSERT_TRUE(live.connect(location.socketPath));
        for (int i = 0; i < 20; ++i) {
            // Every request must finish within 2 seconds despite the stalled and flooding
            // connections.
            ASSERT_TRUE(live.request(1, "live", reply, std::chrono::seconds(2))) << live.error();
            EXPECT_EQ(reply, "1:live");
        }
        ::close(stalled);
        ::close(flooder);
    });
    // Once the clients are gone, the server must have dropped every connection.
    EXPECT_TRUE(eventuallyServing([&] { return server.connectionCount() == 0; }));
}

// Sends as much of `bytes` as the socket takes now; returns how much that was.
std::size_t sendWhatFits(int fd, std::string_view bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_DONTWAIT makes a full socket fail with EAGAIN instead of blocking, and MSG_NOSIGNAL
        // avoids SIGPIPE if the server has closed.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        // Stops at the first zero or error, so a short count means the socket is full or gone.
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    return sent;
}

// Sends all of `bytes`, serving the event loop while the socket is full.
bool sendServing(int fd, std::string_view bytes) {
    std::size_t sent = 0;
    // sent grows across polls: each round offers only the unsent rest, and the loop runs between
    // rounds so the server can drain the socket.
    return eventuallyServing([&] { return (sent += sendWhatFits(fd, bytes.substr(sent))) == bytes.size(); });
}

// Appends what has arrived on `fd` to `into`, without waiting.
void receiveWhatCame(int fd, std::string& into, std::size_t atMost = 1u << 20) {
    char buffer[64 * 1024];
    while (atMost > 0) {
        // Reads at most 64 KiB per call and never more than atMost in total; end of file, EAGAIN
        // or an error ends the call.
        const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, atMost), MSG_DONTWAIT);
        if (n <= 0) return;
        into.append(buffer, static_cast<std::size_t>(n));
        atMost -= static_cast<std::size_t>(n);
    }
}

TEST_F(PortServerTest, AFloodOnOneConnectionDelaysAnotherByNoMoreThanATurn) {
    std::string servedOrder;  // the first byte of each request, in the order served
    PortServer server([&](std::int32_t, std::string_view payload, std::string& reply) {
        servedOrder.push_back(payload.front());
        reply.assign(payload);
    });
    ASSERT_TRUE(server.start(location));
    const int flood = rawConnect(location.socketPath);
    const int polite = rawConnect(location.socketPath);
    // Waits until the server has accepted both connections, so each one is live when the requests
    // arrive.
    ASSERT_TRUE(eventuallyServing([&] { return server.connectionCount() == 2; }));

    // Thousands of tiny requests are waiting before the polite client's one arrives.
    std::string frames;
    for (int i = 0; i < 20000; ++i) appendRequestFrame(frames, 1, "f");
    // Each frame is the header plus one byte; integer division drops a final frame that was cut
    // short, which the server can never complete.
    const std::size_t floodRequests = sendWhatFits(flood, frames) / (kRequestHeaderSize + 1);
    ASSERT_GT(floodRequests, 1000u);
    std::string request;
    appendRequestFrame(request, 1, "p");
    ASSERT_EQ(::send(polite, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));

    std::string politeReply;
    ASSERT_TRUE(eventuallyServing([&] {
        receiveWhatCame(polite, politeReply);
        // The polite reply is a reply header plus the single byte "p".
        return politeReply.size() == kReplyHeaderSize + 1;
    }));
    // The index of 'p' is how many flood requests were served before it; at most two turns' worth
    // are allowed.
    const std::size_t servedBefore = servedOrder.find('p');
    EXPECT_LE(servedBefore, 2 * PortServer::Limits{}.requestsPerTurn) << "of " << floodRequests << " flooding requests";

    // The flood is served in full, in order.
    std::string floodReplies, expected;
    // Only requests that fully reached the server are expected, each echoed as "f", in order.
    for (std::size_t i = 0; i < floodRequests; ++i) appendReplyFrame(expected, "f");
    EXPECT_TRUE(eventuallyServing([&] {
        receiveWhatCame(flood, floodReplies);
        return floodReplies.size() >= expected.size();
    }));
    EXPECT_EQ(floodReplies, expected);
    ::close(flood);
    ::close(polite);
}

TEST_F(PortServerTest, AClientThatPipelinesAndReadsSlowlyCostsBoundedMemory) {
    constexpr std::size_t kReplySize = 64 * 1024;
    // 300 replies of 65536 bytes each come to 19,660,800 bytes.
    constexpr std::size_t kRequests = 300;  // about 19 MiB of replies
    PortServer server([&](std::int32_t, std::string_view, std::string& reply) { reply.assign(kReplySize, 'r'); });
    ASSERT_TRUE(server.start(location));
    const int fd = rawConnect(location.socketPath);
    std::string frames;
    for (std::size_t i = 0; i < kRequests; ++i) appendRequestFrame(frames, 1, "x");
    // sendServing keeps the loop running while the frames go out, so the server reads requests and
    // builds replies in the meantime.
    ASSERT_TRUE(sendServing(fd, frames));

    std::size_t received = 0, peak = 0;
    std::string chunk;
    ASSERT_TRUE(eventuallyServing([&] {
        // peak is sampled on every poll, before reading, to catch the most the server ever held.
        peak = std::max(peak, server.bufferedBytes());
        chunk.clear();
        // At most 16 KiB is read per poll, so the client drains replies slowly and the server's
        // pending replies stay high.
        receiveWhatCame(fd, chunk, 16 * 1024);  // a little at a time, all the way through
        received += chunk.size();
        return received == kRequests * (kReplyHeaderSize + kReplySize);
    }, 60s));
    // What waits to be sent, one reply over the limit, and no more than a bounded margin.
    const std::size_t limit = PortServer::Limits{}.maxPendingReplyBytes;
    // Allows the pending-reply limit, one reply that crosses it, and 256 KiB of margin for
    // everything else.
    EXPECT_LE(peak, limit + kReplySize + 256 * 1024);
    // Once everything has been sent, the buffers must shrink back rather than stay at their peak.
    EXPECT_TRUE(eventuallyServing([&] { return server.bufferedBytes() <= 4096; })) << server.bufferedBytes();
    ::close(fd);
}

TEST_F(PortServerTest, ConnectionsHoldLittleWhileIdleAndNothingOnceGone) {
    PortServer server(echoHandler());
    ASSERT_TRUE(server.start(location));
    std::vector<int> idle;
    runBesideEventLoop([&] {
        for (int i = 0; i < 20; ++i) {
            PortClient client;
            std::string reply;
            ASSERT_TRUE(client.connect(location.socketPath));
            ASSERT_TRUE(client.request(1, "small", reply)) << client.error();
            // The duplicate keeps the connection open whatever becomes of the client's own
            // descriptor.
            idle.push_back(::dup(client.fileDescriptor()));  // stays open, idle
        }
        // These connect-and-close connections must not linger in the count below.
        for (int i = 0; i < 20; ++i) ::close(rawConnect(location.socketPath));  // connect and go
    });
    ASSERT_TRUE(eventuallyServing([&] { return server.connectionCount() == idle.size(); }));
    // Each idle connection may hold about 1 KiB at most.
    EXPECT_LE(server.bufferedBytes(), idle.size() * 1024) << "an idle connection holds no read buffer";

    // A large request being received holds about its own size, no more, until served.
    const int large = rawConnect(location.socketPath);
    std::string frame;
    appendRequestFrame(frame, 1, std::string(300000, 'l'));
    const std::size_t half = frame.size() / 2;
    ASSERT_TRUE(sendServing(large, std::string_view(frame).substr(0, half)));
    // Only half of the 300008-byte frame (150004 bytes) has been sent, yet at least the full
    // 300000-byte payload must be counted.
    ASSERT_TRUE(eventuallyServing([&] { return server.bufferedBytes() >= 300000; }));
    // The upper bound is the idle allowance, one whole frame and 64 KiB of slack.
    EXPECT_LE(server.bufferedBytes(), idle.size() * 1024 + frame.size() + 64 * 1024);
    ASSERT_TRUE(sendServing(large, std::string_view(frame).substr(half)));
    std::string reply;
    ASSERT_TRUE(eventuallyServing([&] {
        receiveWhatCame(large, reply);
        // The reply is "1:" plus the 300000 payload bytes.
        return reply.size() == kReplyHeaderSize + 300002;
    }));
    EXPECT_TRUE(eventuallyServing([&] { return server.bufferedBytes() <= idle.size() * 1024; })) << server.bufferedBytes();

    // Half a request, then gone: nothing is kept.
    const int quitter = rawConnect(location.socketPath);
    ASSERT_TRUE(sendServing(quitter, std::string_view(frame).substr(0, half)));
    // The quitter's half frame is held as the large one was, until the quitter goes.
    ASSERT_TRUE(eventuallyServing([&] { return server.bufferedBytes() >= 300000; }));
    ::close(quitter);
    ::close(large);
    for (const int fd : idle) ::close(fd);
    EXPECT_TRUE(eventuallyServing([&] { return server.connectionCount() == 0; }));
    // With every connection closed, not even the quitter's half request may remain.
    EXPECT_EQ(server.bufferedBytes(), 0u);
}

TEST_F(PortServerTest, PeerOfAnotherUserIsDisconnectedUnread) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    int served = 0;
    PortServer server(echoHandler(&served));
    ASSERT_TRUE(server.start(location));
    // Let the other user reach the socket at all; the credential check must still refuse it.
    ::chmod(runtime.path().c_str(), 0777);
    ::chmod(location.socketPath.c_str(), 0777);

    const pid_t child = ::fork();
    if (child == 0) {
        // Exit codes: 2 when setuid fails, 3 when connect fails, 4 when the server did not close
        // the connection.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, location.socketPath.c_str(), sizeof address.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
        std::string frame;
        appendRequestFrame(frame, 1, "from another user");
        ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        char byte;
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // A reset rather than end of file is expected when the server closes with the frame still
        // unread.
        const ssize_t n = ::recv(fd, &byte, 1, 0);
        ::_exit(n == 0 || (n < 0 && errno == ECONNRESET) ? 0 : 4);  // reset: closed with our bytes unread
    }
    int status = 0;
    // Polling with WNOHANG keeps the event loop running, so the server can accept and refuse the
    // child meanwhile.
    ASSERT_TRUE(eventuallyServing([&] { return ::waitpid(child, &status, WNOHANG) == child; }));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: setuid failed, 3: connect failed, 4: not closed";
    // The handler must never see the other user's request.
    EXPECT_EQ(served, 0);
}

}  // namespace
