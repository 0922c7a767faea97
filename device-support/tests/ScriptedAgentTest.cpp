// The library against agents played by the test itself, which can say anything at all.

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orbisel::devicesupport {
namespace {

using namespace testing;
using nlohmann::json;

// Every test's main agent registers under this UUID, and device() looks it up.
constexpr const char* kUuid = "5E1F0A3C-0000-4000-8000-00000000CAFE";

// Prefixes the payload with its length as four big-endian bytes, the framing the library reads: a
// 300-byte payload gets 00 00 01 2C. Taking raw bytes lets tests send frames that are not JSON.
std::string rawFrame(std::string_view payload) {
    const auto n = static_cast<std::uint32_t>(payload.size());
    std::string out{static_cast<char>(n >> 24), static_cast<char>((n >> 16) & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                    static_cast<char>(n & 0xFF)};
    return out.append(payload);
}
std::string frame(const json& message) { return rawFrame(message.dump()); }

// Writes until all bytes are sent, or until send fails or returns zero, then gives up silently.
// MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE.
void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Takes an open-file-description write lock on the whole file (l_len stays 0). The lock is held
// for as long as the returned descriptor stays open, as a live agent holds its lock file.
int holdLock(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    EXPECT_EQ(::fcntl(fd, F_OFD_SETLK, &whole), 0);
    return fd;
}

// Binds a stream socket at path without listening. copy leaves the last byte of the zeroed
// sun_path alone, so the path is always terminated.
int bindSocket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
    return fd;
}

// Registers like a real agent (socket plus held lock file) and answers each connection's
// request with whatever its script writes.
class ScriptedAgent {
public:
    using Script = std::function<void(int fd, const json& request)>;

    // Creates the directory if needed, registers the lock and the socket, then starts serving on
    // its own thread. Tests construct it before asking the manager for the device.
    ScriptedAgent(const std::string& devicesDirectory, std::string uuid, Script script)
        : directory_(devicesDirectory), uuid_(std::move(uuid)), script_(std::move(script)) {
        ::mkdir(directory_.c_str(), 0700);
        lock_ = holdLock(directory_ + "/" + uuid_ + ".lock");
        listen_ = bindSocket(directory_ + "/" + uuid_ + ".sock");
        ::listen(listen_, 8);
        thread_ = std::thread([this] { serve(); });
    }

    // Wakes serve() through the eventfd and joins it before closing anything the thread uses. It
    // then unlinks the socket so the next agent can bind the same path.
    ~ScriptedAgent() {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(stop_, &one, sizeof one);
        thread_.join();
        ::unlink((directory_ + "/" + uuid_ + ".sock").c_str());
        ::close(listen_);
        ::close(lock_);
        ::close(stop_);
    }

    // Counts of requests by type, read under the mutex that serve() writes under. A type never
    // seen counts 0.
    int requests(const std::string& type) {
        std::lock_guard lock(mutex_);
        return counts_[type];
    }

    // For scripts: waits until the library hangs up or the agent is being torn down.
    void waitForHangUp(int fd) const {
        // Reads the connection byte by byte. It stops when the library closes it (recv returns 0)
        // or recv fails, when the stop eventfd becomes readable, or when ten seconds pass with
        // nothing.
        std::array<pollfd, 2> fds{{{fd, POLLIN, 0}, {stop_, POLLIN, 0}}};
        for (char c = 0; ::poll(fds.data(), 2, 10'000) > 0 && (fds[1].revents & POLLIN) == 0;)
            if (::recv(fd, &c, 1, 0) <= 0) return;
    }

private:
    // Serves one connection at a time: it reads one framed request, counts it by type, hands the
    // socket to the script, then closes it. The library therefore sees the script's writes
    // followed by end of file.
    void serve() {
        for (;;) {
            std::array<pollfd, 2> fds{{{listen_, POLLIN, 0}, {stop_, POLLIN, 0}}};
            // An error from poll or a signal on the stop eventfd ends the loop. The eventfd is
            // never read, so once written it stays readable.
            if (::poll(fds.data(), 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) return;
            const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            // A five-second receive timeout keeps a silent client from blocking the agent for
            // good.
            const timeval fiveSeconds{5, 0};
            ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &fiveSeconds, sizeof fiveSeconds);
            std::array<unsigned char, 4> header{};
            std::string payload;
            // MSG_WAITALL reads the whole header and then the whole payload. A failed or short
            // read leaves an empty payload, which fails to parse below.
            if (::recv(client, header.data(), 4, MSG_WAITALL) == 4) {
                payload.resize((std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) |
                               (std::size_t{header[2]} << 8) | header[3]);
                if (::recv(client, payload.data(), payload.size(), MSG_WAITALL) != static_cast<ssize_t>(payload.size()))
                    payload.clear();
            }
            // Parsing without exceptions yields a discarded value for bad input. That value is not
            // an object, so such a connection is closed unanswered.
            const json request = json::parse(payload, nullptr, false);
            if (request.is_object() && request.contains("type") && request["type"].is_string()) {
                {
                    std::lock_guard lock(mutex_);
                    ++counts_[request["type"].get<std::string>()];
                }
                script_(client, request);
            }
            ::close(client);
        }
    }

    std::string directory_;
    std::string uuid_;
    Script script_;
    int lock_ = -1;
    int listen_ = -1;
    // Initialised here, before the constructor body starts the thread that polls it.
    int stop_ = ::eventfd(0, EFD_CLOEXEC);
    std::mutex mutex_;
    std::map<std::string, int> counts_;
    std::thread thread_;
};

// A well-behaved agent offering both streams, except for what `onOpen` does after an
// "open" request.
ScriptedAgent::Script agentWhoseStreams(std::function<void(int fd)> onOpen) {
    // Answers info, connect and capabilities as a healthy agent would, claiming both streams. open
    // goes to onOpen, and any other type gets no reply.
    return [onOpen = std::move(onOpen)](int fd, const json& request) {
        const auto type = request["type"].get<std::string>();
        if (type == "info") writeAll(fd, frame(json{{"type", "info"}, {"name", "Scripted"}}));
        if (type == "connect") writeAll(fd, frame(json{{"type", "connected"}}));
        if (type == "capabilities")
            writeAll(fd, frame(json{{"type", "capabilities"}, {"motionService", true}, {"hingeAngle", true},
                                    {"spatialOrientation", true}}));
        if (type == "open") onOpen(fd);
    };
}

// A valid configuration: a 0.1 degree threshold and a 20 ms interval.
const StreamConfiguration kConfiguration{Angle::degrees(0.1), std::chrono::duration<double>(0.02)};

class ScriptedAgentTest : public ::testing::Test {
protected:
    std::shared_ptr<Device> device() {
        std::shared_ptr<Device> found;
        eventually([&] {
            const auto table = manager_->devices();
            if (const auto it = table.find(kUuid); it != table.end()) found = it->second;
            return found != nullptr;
        });
        return found;
    }

    // The chain a client goes through to reach a hinge stream, stopping at the first error. A
    // missing device becomes an error too.
    Result<std::shared_ptr<HingeAngleStream>> openHinge(const StreamConfiguration& configuration = kConfiguration) {
        auto d = device();
        if (!d) return Error("no device");
        if (auto connected = d->connect({}); !connected) return connected.error();
        auto service = d->motionService({});
        if (!service) return service.error();
        auto motion = service.value()->motionManager({});
        if (!motion) return motion.error();
        return motion.value()->openHingeAngleStream(configuration, {});
    }

    ScopedRuntimeDir runtime_;
    // Requests time out after 500 ms, which the silent-agent test sees in its message.
    std::shared_ptr<DeviceManager> manager_ = DeviceManager::create({.devicesDirectory = {}, .requestTimeout = 500ms});
};

// A batch message holding the single snapshot given.
json hingeBatch(json snapshot) { return {{"type", "batch"}, {"snapshots", json::array({std::move(snapshot)})}}; }

// A hinge snapshot with every field present and valid, for cases that break one field.
json goodHinge() {
    return {{"angle", {{"value", 90}, {"unit", "degrees"}}},
            {"mechanicalAngle", {{"value", 90}, {"unit", "degrees"}}},
            {"angleValid", true},
            {"timestamp", 1.5}};
}

// A null value removes the field, so hingeWith("timestamp", nullptr) gives a snapshot with no
// timestamp. Any other value replaces the field.
json hingeWith(const std::string& field, json value) {
    json s = goodHinge();
    if (value.is_null()) s.erase(field);
    else s[field] = std::move(value);
    return hingeBatch(std::move(s));
}

// Each case is sent after "opened", and then the agent hangs up. The expected text need only
// appear somewhere in the error description.
TEST_F(ScriptedAgentTest, MalformedStreamMessagesFailTheStreamWithAClearError) {
    const std::string malformed = "The device agent sent a malformed message: ";
    // The worked lengths: FF FF FF FF is 4294967295; 00 01 00 01 is 65536 + 1 = 65537, one over
    // the limit. The cut-off frame promises 0x40 = 64 bytes but carries only the seven of {"type"
    // before the hang-up.
    const struct {
        const char* what;
        std::string bytes;  // written after "opened", then the agent hangs up
        std::string expected;
    } cases[] = {
        {"oversized length", "\xFF\xFF\xFF\xFF", malformed + "message of 4294967295 bytes exceeds the limit of 65536 bytes."},
        {"length just over the limit", std::string("\x00\x01\x00\x01", 4), malformed + "message of 65537 bytes exceeds"},
        {"empty message", std::string(4, '\0'), malformed + "empty message"},
        {"not JSON", rawFrame(std::string_view("{\"type\": batch}")), malformed + "not valid JSON"},
        {"invalid UTF-8", rawFrame(std::string_view("{\"type\":\"error\",\"description\":\"\xFF\"}")), malformed + "not valid JSON"},
        {"deeply nested", rawFrame(std::string(30000, '[') + std::string(30000, ']')), malformed + "not a JSON object"},
        {"not an object", rawFrame(std::string_view("[\"batch\"]")), malformed + "not a JSON object"},
        {"no type", frame(json{{"snapshots", json::array()}}), malformed + "no \"type\" string"},
        {"unknown type", frame(json{{"type", "selfDestruct"}}), malformed + "unexpected message type \"selfDestruct\""},
        {"no snapshots", frame(json{{"type", "batch"}}), "\"snapshots\" is missing or not a non-empty array"},
        {"empty batch", frame(json{{"type", "batch"}, {"snapshots", json::array()}}), "not a non-empty array"},
        {"snapshot not an object", frame(hingeBatch(42)), "snapshot 0: not a JSON object"},
        {"angle as text", frame(hingeWith("angle", "90")), "snapshot 0: \"angle\" is missing or not an angle object"},
        {"unknown unit", frame(hingeWith("angle", {{"value", 1}, {"unit", "furlongs"}})), "unknown unit \"furlongs\""},
        {"value as text", frame(hingeWith("angle", {{"value", "1"}, {"unit", "degrees"}})), "\"value\" is missing or not a number"},
        {"number out of range", rawFrame(std::string_view(R"({"type":"batch","snapshots":[{"angle":{"value":1e999,"unit":"degrees"}}]})")),
         malformed + "not valid JSON"},
        {"flag as number", frame(hingeWith("angleValid", 1)), "\"angleValid\" is missing or not true/false"},
        {"no timestamp", frame(hingeWith("timestamp", nullptr)), "\"timestamp\" is missing or not a number"},
        {"error without description", frame(json{{"type", "error"}}), "error message without a \"description\" string"},
        {"cut off", std::string("\x00\x00\x00\x40{\"type\"", 11), malformed + "connection closed in the middle of a message"},
        {"gone without an end", "", "The device agent closed the stream without ending it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new agent for each case. Its destructor at the end of the iteration unlinks the
        // socket, so the next case can bind the same path.
        ScriptedAgent agent(devicesDirectory(runtime_), kUuid, agentWhoseStreams([&](int fd) {
            writeAll(fd, frame(json{{"type", "opened"}}));
            writeAll(fd, c.bytes);
        }));
        auto stream = openHinge();
        ASSERT_TRUE(stream.ok()) << stream.error().description();
        // Five seconds for nextBatch to report the failure; no result means the stream hung.
        const auto next = within<NextBatch<HingeAngleSnapshot>>(5s, [&](std::stop_token stop) {
            return stream.value()->nextBatch(stop);
        });
        ASSERT_TRUE(next) << "the stream hung";
        ASSERT_EQ(next->status, BatchStatus::failed);
        EXPECT_NE(next->error->description().find(c.expected), std::string::npos) << next->error->description();
        // Failure is final and repeats itself.
        const auto again = stream.value()->nextBatch({});
        EXPECT_EQ(again.status, BatchStatus::failed);
        EXPECT_EQ(again.error, next->error);
    }
}

TEST_F(ScriptedAgentTest, AgentErrorDescriptionsArePassedOnUnchanged) {
    // Multi-byte UTF-8 and quotes, which must come back byte for byte; toValidUtf8 leaves valid
    // text unchanged.
    const std::string description = "Scharnier-Sensor \xC3\xBC" "berhitzt \xE2\x80\x94 \"bitte warten\"";
    const json error{{"type", "error"}, {"description", description}};
    // This agent answers only connect, with the error; other requests get no reply.
    ScriptedAgent agent(devicesDirectory(runtime_), kUuid, [&](int fd, const json& request) {
        const auto type = request["type"].get<std::string>();
        if (type == "connect") writeAll(fd, frame(error));
    });
    auto d = device();
    ASSERT_TRUE(d);
    const auto connected = d->connect({});
    ASSERT_FALSE(connected.ok());
    EXPECT_EQ(connected.error().description(), description);

    // An error in place of "opened" must fail the open itself. An error after "opened" must fail
    // the first nextBatch.
    for (bool whileOpening : {true, false}) {
        SCOPED_TRACE(whileOpening ? "while opening" : "in the stream");
        // A second agent with its own UUID runs alongside the first and is removed at the end of
        // each round.
        ScriptedAgent streaming(devicesDirectory(runtime_), "5E1F0A3C-0000-4000-8000-00000000BEEF",
                                agentWhoseStreams([&](int fd) {
                                    if (!whileOpening) writeAll(fd, frame(json{{"type", "opened"}}));
                                    writeAll(fd, frame(error));
                                }));
        std::shared_ptr<Device> other;
        // operator[] on the copied table yields null while the device is absent, so this polls
        // until the device is listed.
        ASSERT_TRUE(eventually([&] { return (other = manager_->devices()["5E1F0A3C-0000-4000-8000-00000000BEEF"]) != nullptr; }));
        ASSERT_TRUE(other->connect({}).ok());
        auto motion = other->motionService({}).value()->motionManager({});
        ASSERT_TRUE(motion.ok());
        auto stream = motion.value()->openHingeAngleStream(kConfiguration, {});
        if (whileOpening) {
            ASSERT_FALSE(stream.ok());
            EXPECT_EQ(stream.error().description(), description);
        } else {
            ASSERT_TRUE(stream.ok());
            const auto next = stream.value()->nextBatch({});
            ASSERT_EQ(next.status, BatchStatus::failed);
            EXPECT_EQ(next.error->description(), description);
        }
    }
}

TEST_F(ScriptedAgentTest, DeviceInformationIsCheckedBeforeUse) {
    // Null fields count as absent. The ECID must be an unsigned 64-bit integer, so -1, 1.5 and a
    // string are refused. A reply of another type is refused by name.
    const struct {
        json reply;
        std::optional<DeviceInfo> expected;
        const char* problem;
    } cases[] = {
        {{{"type", "info"}}, DeviceInfo{}, ""},
        {{{"type", "info"}, {"ecid", nullptr}, {"name", nullptr}, {"productType", nullptr}}, DeviceInfo{}, ""},
        {{{"type", "info"}, {"ecid", std::numeric_limits<std::uint64_t>::max()}, {"name", "Fold \xC3\x84"}, {"productType", "iPhone19,4"}},
         DeviceInfo{std::numeric_limits<std::uint64_t>::max(), "Fold \xC3\x84", "iPhone19,4"}, ""},
        {{{"type", "info"}, {"ecid", -1}}, std::nullopt, "\"ecid\" is not an unsigned 64-bit integer"},
        {{{"type", "info"}, {"ecid", 1.5}}, std::nullopt, "\"ecid\" is not an unsigned 64-bit integer"},
        {{{"type", "info"}, {"ecid", "42"}}, std::nullopt, "\"ecid\" is not an unsigned 64-bit integer"},
        {{{"type", "info"}, {"name", 42}}, std::nullopt, "\"name\" is not a string"},
        {{{"type", "info"}, {"productType", json::array()}}, std::nullopt, "\"productType\" is not a string"},
        {{{"type", "connected"}}, std::nullopt, "expected \"info\" but got \"connected\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.dump());
        // The same reply goes to every request, so deviceInfo sees exactly this message.
        ScriptedAgent agent(devicesDirectory(runtime_), kUuid, [&](int fd, const json&) { writeAll(fd, frame(c.reply)); });
        auto d = device();
        ASSERT_TRUE(d);
        const auto info = d->deviceInfo({});
        if (c.expected) {
            ASSERT_TRUE(info.ok()) << info.error().description();
            EXPECT_EQ(info.value(), *c.expected);
        } else {
            ASSERT_FALSE(info.ok());
            EXPECT_NE(info.error().description().find(c.problem), std::string::npos) << info.error().description();
        }
    }
}

TEST_F(ScriptedAgentTest, BadCapabilitiesFailTheMotionService) {
    ScriptedAgent agent(devicesDirectory(runtime_), kUuid, [&](int fd, const json& request) {
        // connect succeeds. Every other request, capabilities included, gets a reply whose
        // hingeAngle is a string, not a boolean.
        if (request["type"] == "connect") writeAll(fd, frame(json{{"type", "connected"}}));
        else writeAll(fd, frame(json{{"type", "capabilities"}, {"motionService", true}, {"hingeAngle", "yes"}}));
    });
    auto d = device();
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->connect({}).ok());
    const auto service = d->motionService({});
    ASSERT_FALSE(service.ok());
    // The error must name the offending field.
    EXPECT_NE(service.error().description().find("\"hingeAngle\""), std::string::npos) << service.error().description();
}

TEST_F(ScriptedAgentTest, SilentAgentTimesOutAndWaitsCanBeCancelled) {
    // The script needs the agent's waitForHangUp, so it reaches the agent through self, which is
    // set right after construction.
    ScriptedAgent* self = nullptr;
    // The script never answers; it holds each connection until the library hangs up.
    ScriptedAgent agent(devicesDirectory(runtime_), kUuid, [&](int fd, const json&) { self->waitForHangUp(fd); });
    self = &agent;
    auto d = device();
    ASSERT_TRUE(d);
    // deviceInfo must give up after the manager's 500 ms, well inside two seconds.
    const auto info = within<Result<DeviceInfo>>(2s, [&](std::stop_token stop) { return d->deviceInfo(stop); });
    ASSERT_TRUE(info) << "the request hung";
    ASSERT_FALSE(info->ok());
    EXPECT_EQ(info->error().description(), "The device agent did not answer within 500 ms.");

    // A second manager on the same directory with a 60 s timeout, so only the stop request can end
    // its connect. at() throws if this manager does not list the device on its first call.
    auto patient = DeviceManager::create({.devicesDirectory = {}, .requestTimeout = 60s});
    auto slow = patient->devices().at(kUuid);
    std::promise<Result<void>> result;
    auto future = result.get_future();
    std::jthread caller([&](std::stop_token stop) { result.set_value(slow->connect(stop)); });
    ASSERT_EQ(future.wait_for(100ms), std::future_status::timeout);
    caller.request_stop();
    ASSERT_EQ(future.wait_for(2s), std::future_status::ready) << "cancellation did not end the request";
    const auto connected = future.get();
    ASSERT_FALSE(connected.ok());
    EXPECT_EQ(connected.error().description(), "Cancelled.");
}

TEST_F(ScriptedAgentTest, InvalidConfigurationsAreRefusedBeforeAskingTheAgent) {
    // onOpen does nothing; any open request that reached the agent would still be counted.
    ScriptedAgent agent(devicesDirectory(runtime_), kUuid, agentWhoseStreams([](int) {}));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Negative, NaN or infinite thresholds, and zero, negative, NaN or infinite intervals. Each
    // must be refused with an error naming the bad setting.
    const struct {
        StreamConfiguration configuration;
        const char* problem;
    } cases[] = {
        {{Angle::degrees(-0.1), std::chrono::duration<double>(0.02)}, "change threshold"},
        {{Angle::degrees(nan), std::chrono::duration<double>(0.02)}, "change threshold"},
        {{Angle::radians(inf), std::chrono::duration<double>(0.02)}, "change threshold"},
        {{Angle::degrees(0.1), std::chrono::duration<double>(0)}, "update interval"},
        {{Angle::degrees(0.1), std::chrono::duration<double>(-0.02)}, "update interval"},
        {{Angle::degrees(0.1), std::chrono::duration<double>(nan)}, "update interval"},
        {{Angle::degrees(0.1), std::chrono::duration<double>(inf)}, "update interval"},
    };
    for (const auto& c : cases) {
        const auto stream = openHinge(c.configuration);
        ASSERT_FALSE(stream.ok());
        EXPECT_NE(stream.error().description().find(c.problem), std::string::npos) << stream.error().description();
    }
    // None of them may reach the agent as an open request, although openHinge still sends connect
    // and capabilities.
    EXPECT_EQ(agent.requests("open"), 0);
}

TEST_F(ScriptedAgentTest, OnlyGenuineAgentSocketsCount) {
    ScriptedAgent agent(devicesDirectory(runtime_), kUuid, agentWhoseStreams([](int) {}));
    ASSERT_TRUE(device());
    const std::string dir = devicesDirectory(runtime_) + "/";
    // Each impostor has a held lock, so only the socket file itself rules it out.
    const std::string symlinked = "5E1F0A3C-0000-4000-8000-000000000001", regular = "5E1F0A3C-0000-4000-8000-000000000002";
    // A symlink to the genuine socket and a regular file, each with a UUID name and a held lock.
    // There is also a real bound socket whose name is not a UUID.
    std::filesystem::create_symlink(dir + kUuid + ".sock", dir + symlinked + ".sock");
    writeFile(dir + regular + ".sock", "");
    const int nameLock = holdLock(dir + "not-a-uuid.lock");
    const int nameSocket = bindSocket(dir + "not-a-uuid.sock");
    const int locks[] = {holdLock(dir + symlinked + ".lock"), holdLock(dir + regular + ".lock")};

    const auto table = manager_->devices();
    // Only the genuine agent may be listed.
    EXPECT_EQ(table.size(), 1u);
    EXPECT_TRUE(table.contains(kUuid));
    // Closing the descriptors releases the impostors' locks.
    for (int fd : {nameLock, nameSocket, locks[0], locks[1]}) ::close(fd);
}

// Needs root: only root can make a socket or its file belong to someone else.
TEST_F(ScriptedAgentTest, AgentsOfOtherUsersAreNotTrusted) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // The uid that the expected error message names.
    constexpr uid_t kNobody = 65534;
    const std::string dir = devicesDirectory(runtime_) + "/";
    ::mkdir(devicesDirectory(runtime_).c_str(), 0700);  // the manager may have made it already
    // This process holds the lock, so only the socket's owner and its peer differ from a genuine
    // agent.
    const int lock = holdLock(dir + kUuid + ".lock");
    const int listening = bindSocket(dir + kUuid + ".sock");

    // The peer credentials of a listening socket are those of whoever called listen().
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The child inherits the bound socket, drops to that user and listens on it, so the library's
    // peer-credential check sees user 65534. It reports over the pipe and then waits to be killed.
    const pid_t child = ::fork();
    if (child == 0) {
        char ok = 1;
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0 || ::listen(listening, 4) != 0) ok = 0;
        [[maybe_unused]] auto written = ::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    char ok = 0;
    // Blocks until the child has reported; connecting earlier could reach a socket that is not yet
    // listening.
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 1);

    auto d = device();
    ASSERT_TRUE(d);
    const auto info = d->deviceInfo({});
    ASSERT_FALSE(info.ok());
    // A connection to an agent run by another user must be refused, naming that user.
    EXPECT_NE(info.error().description().find("runs as user 65534"), std::string::npos) << info.error().description();

    // A socket file that is not ours is not a device, and is not connected to.
    ASSERT_EQ(::chown((dir + kUuid + ".sock").c_str(), kNobody, kNobody), 0);
    // Once the socket file belongs to another user, the device drops out of the table. The Device
    // object still held must then refuse to connect.
    EXPECT_TRUE(manager_->devices().empty());
    const auto connected = d->connect({});
    ASSERT_FALSE(connected.ok());
    EXPECT_NE(connected.error().description().find("belongs to another user"), std::string::npos)
        << connected.error().description();

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Closes both pipe ends, the socket and the lock once the child has been reaped.
    for (int fd : {lock, listening, ready[0], ready[1]}) ::close(fd);
}

}  // namespace
}  // namespace orbisel::devicesupport
