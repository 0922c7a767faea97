// The helper started by the user's service manager on a client's first connect: this test
// holds the listening socket, as the service manager does, and hands it over at exec.
#include "orbisel/testing/ChildProcess.h"
#include "orbisel/testing/Eventually.h"
#include "orbisel/testing/ScopedRuntimeDir.h"
#include "orbisel/port/PortClient.h"
#include "orbisel/port/PortContract.h"
#include "orbisel/wire/Json.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace orbisel;
using namespace orbisel::testing;
using namespace std::chrono_literals;

namespace {

// A listening Unix socket at `path`, inheritable (no close-on-exec), as the service
// manager keeps it; closed when the test ends.
class ListeningSocket {
public:
    explicit ListeningSocket(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::chmod(path.c_str(), 0600) != 0 || ::listen(fd_, 16) != 0)
            throw std::runtime_error("cannot listen on " + path + ": " + std::strerror(errno));
    }
    ~ListeningSocket() { ::close(fd_); }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

ino_t inodeOf(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class SocketActivationTest : public ::testing::Test {
protected:
    std::unique_ptr<ChildProcess> activate(const ListeningSocket& socket, const std::string& whosePid = "own",
                                           const std::string& count = "1") {
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{ORBISEL_LISTEN_FDS_EXEC, std::to_string(socket.fd()), whosePid, count,
                                     ORBISEL_HELPER_BINARY, "--serve"},
            ChildProcess::Options{.environment = {runtime.environmentEntry()}, .stopSignal = SIGTERM, .gracePeriod = 5s});
    }

    static constexpr const char* kRequest =
        R"({"protocolVersion":1,"stream":"macLidAngle","captureIdentifier":"","deviceName":"","after":0})";

    static std::optional<OrbiselHelperWire::PollResponse> poll() {
        port::PortClient client;
        std::string reply;
        if (!client.connectToHelper() || !client.request(port::kPollMessageId, kRequest, reply, 2s)) return std::nullopt;
        return OrbiselHelperWire::readPollResponse(reply).value;
    }

    ScopedRuntimeDir runtime;
    const std::string socketPath = runtime.path() + "/" + port::kPortName;
};

TEST_F(SocketActivationTest, ServesTheHandedOverSocketEndsWhenIdleAndLeavesItListening) {
    ListeningSocket socket(socketPath);
    const ino_t ours = inodeOf(socketPath);
    auto helper = activate(socket);
    ASSERT_TRUE(eventually([&] { return poll().has_value(); })) << helper->output();

    // Still one helper per user: a helper started by hand finds the port taken, and leaves
    // the service manager's socket alone.
    ChildProcess second({ORBISEL_HELPER_BINARY, "--serve"}, {.environment = {runtime.environmentEntry()}});
    EXPECT_EQ(second.waitForExit(10s), 0) << second.output();
    EXPECT_EQ(inodeOf(socketPath), ours);

    // Ends after the idle limit on its own, and leaves the socket file and its listening.
    EXPECT_EQ(helper->waitForExit(40s), 0) << helper->output();
    EXPECT_EQ(inodeOf(socketPath), ours) << "the service manager's socket was removed or replaced";

    // The next client waits in the listen queue until the service manager starts the
    // helper again; it is answered then.
    port::PortClient waiting;
    ASSERT_TRUE(waiting.connect(socketPath)) << waiting.error();
    auto restarted = activate(socket);
    std::string reply;
    EXPECT_TRUE(waiting.request(port::kPollMessageId, kRequest, reply, 10s)) << waiting.error() << restarted->output();
    EXPECT_TRUE(OrbiselHelperWire::readPollResponse(reply).value.has_value()) << reply;
    restarted->signal(SIGTERM);
    EXPECT_EQ(restarted->waitForExit(10s), 0) << restarted->output();
    EXPECT_EQ(inodeOf(socketPath), ours);
}

TEST_F(SocketActivationTest, SocketsMeantForAnotherProcessOrUnfitToServeAreNotServed) {
    const std::string elsewhere = runtime.path() + "/elsewhere";
    struct Case {
        const char* name;
        const char* whosePid;
        const char* count;
        int exitStatus;             // -1: keeps running, serving a socket of its own
        const char* errorContains;  // for the cases it refuses
    };
    const Case cases[] = {
        {"variables meant for the parent", "parent", "1", -1, ""},
        {"socket bound to another path", "own", "1", 1, "bound to "},
        {"two sockets", "own", "2", 1, "handed over 2 sockets"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListeningSocket socket(elsewhere);
        auto helper = activate(socket, c.whosePid, c.count);
        if (c.exitStatus >= 0) {
            EXPECT_EQ(helper->waitForExit(10s), c.exitStatus) << helper->output();
            EXPECT_NE(helper->err().find(c.errorContains), std::string::npos) << helper->output();
        } else {
            ASSERT_TRUE(eventually([&] { return poll().has_value(); })) << helper->output();
            EXPECT_NE(inodeOf(socketPath), inodeOf(elsewhere));
            helper->signal(SIGTERM);
            EXPECT_EQ(helper->waitForExit(10s), 0) << helper->output();
            EXPECT_FALSE(std::filesystem::exists(socketPath)) << "its own socket is removed on the way out";
        }
        EXPECT_TRUE(std::filesystem::exists(elsewhere));
        std::filesystem::remove(elsewhere);
    }
}

}  // namespace
