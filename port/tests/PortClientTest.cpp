// The client's side of trust: it talks only to a helper of its own user, found in a
// runtime directory nobody else can write to.

#include "PortServer.h"

#include "EventLoop.h"
#include "orbisel/port/PortClient.h"
#include "orbisel/testing/HostileDirectory.h"
#include "orbisel/testing/ScopedRuntimeDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace orbisel::port;
using namespace orbisel::testing;

namespace {

// Copies at most sun_path minus one bytes, so the zeroed address always keeps a terminating NUL.
sockaddr_un unixAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

// The socket is non-blocking, so the later accept4 returns at once when nobody has connected.
int listenAt(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const sockaddr_un address = unixAddress(path);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path << ": " << std::strerror(errno);
    EXPECT_EQ(::listen(fd, 8), 0);
    return fd;
}

TEST(PortClientTest, NeverTalksToASocketServedByAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "serving as another user needs root";
    ScopedRuntimeDir runtime;
    const std::string path = runtime.path() + "/" + kPortName;
    const sockaddr_un address = unixAddress(path);
    int ready[2];
    // The child writes one byte here once it is listening, so the client never connects before the
    // impostor listens.
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);

    // The impostor binds as this user (so the socket file looks right), then listens as
    // another: the kernel records who listens, and that is what the client must check.
    const pid_t impostor = ::fork();
    // Exit codes tell the parent which step failed; 0 means the client connected and then closed
    // without sending a byte.
    if (impostor == 0) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
        if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(3);
        if (::listen(fd, 8) != 0) ::_exit(4);
        const char byte = 1;
        if (::write(ready[1], &byte, 1) != 1) ::_exit(5);
        // Five-second receive timeouts keep accept and recv from blocking forever if the client
        // never comes or never closes.
        timeval limit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        const int peer = ::accept(fd, nullptr, nullptr);
        if (peer < 0) ::_exit(6);
        ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char got;
        ::_exit(::recv(peer, &got, 1, 0) == 0 ? 0 : 7);  // the client went without a word
    }
    ::close(ready[1]);
    // This also returns if the child exits early, since our write end is closed; the exit status
    // then shows why.
    pollfd p{ready[0], POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1) << "the impostor did not start";
    ::close(ready[0]);

    PortClient client;
    // The refusal must come from the listener's credentials, and the error must name the user it
    // runs as.
    EXPECT_FALSE(client.connect(path));
    EXPECT_NE(client.error().find("runs as user 65534"), std::string::npos) << client.error();
    EXPECT_FALSE(client.isConnected());

    int status = 0;
    ASSERT_EQ(::waitpid(impostor, &status, 0), impostor);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2-5: set-up failed, 6: never connected to, 7: was sent something";
}

// Another user who can write to XDG_RUNTIME_DIR has planted a socket and a lock file
// there; the helper and its clients meet in the private fallback instead.
class HostileRuntimeDirTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileRuntimeDirTest, HelperAndClientMeetInThePrivateFallback) {
    ScopedRuntimeDir runtime;
    const std::string xdg = runtime.path() + "/xdg";
    std::string why;
    if (!makeHostileDirectory(xdg, GetParam().kind, why)) GTEST_SKIP() << why;
    // In the symlink case the socket and lock file are planted in the link's target, otherwise in
    // the directory itself.
    const std::string planted = (GetParam().kind == Hostility::symlink ? xdg + ".target" : xdg) + "/" + kPortName;
    const int impostor = listenAt(planted);
    const std::string lock = planted + ".lock";
    // close(-1) fails, so this also fails when the lock file could not be created.
    ASSERT_EQ(::close(::open(lock.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)), 0);
    // Only root can give the lock file to another user; otherwise it stays this user's.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(lock.c_str(), kOtherUser, kOtherUser), 0);
    }

    ::setenv("XDG_RUNTIME_DIR", xdg.c_str(), 1);
    // The fallback parent lives inside the scoped directory, so the test never touches the real
    // /tmp.
    const std::string fallbackParent = runtime.path() + "/tmp";
    ASSERT_EQ(::mkdir(fallbackParent.c_str(), 0755), 0);
    // Same naming as RuntimeDirectory's fallback: <parent>/orbiselapp-<uid>/<port name>.
    const std::string expected = fallbackParent + "/orbiselapp-" + std::to_string(::getuid()) + "/" + kPortName;

    const PortLocation serverSide = PortLocation::forServer(fallbackParent);
    ASSERT_TRUE(serverSide.ok()) << serverSide.error;
    EXPECT_EQ(serverSide.socketPath, expected);
    EXPECT_NE(serverSide.notice.find("XDG_RUNTIME_DIR (" + xdg + ")"), std::string::npos) << serverSide.notice;
    PortServer server([](std::int32_t, std::string_view payload, std::string& reply) { reply = "helper:" + std::string(payload); });
    ASSERT_TRUE(server.start(serverSide)) << server.errorString();

    // The client must resolve to the same fallback path, not to the planted socket.
    const PortLocation clientSide = PortLocation::forClient(fallbackParent);
    EXPECT_EQ(clientSide.socketPath, expected) << clientSide.error;
    // The client blocks on a worker thread while this thread runs the event loop that the server
    // needs.
    runBesideEventLoop([&] {
        PortClient client;
        std::string reply;
        ASSERT_TRUE(client.connect(clientSide.socketPath)) << client.error();
        ASSERT_TRUE(client.request(1, "x", reply)) << client.error();
        EXPECT_EQ(reply, "helper:x");
    });
    // The impostor's socket is non-blocking, so -1 here means nobody is queued on it.
    EXPECT_EQ(::accept4(impostor, nullptr, nullptr, SOCK_CLOEXEC), -1) << "someone connected to the impostor";
    ::close(impostor);
}

INSTANTIATE_TEST_SUITE_P(Hostile, HostileRuntimeDirTest, ::testing::ValuesIn(hostileDirectoryCases()),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
