// Runs the real orbisel-poll against a port served from this test process.

#include "EventLoopClient.h"
#include "PortServer.h"
#include "orbisel/port/PortContract.h"
#include "orbisel/wire/Json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

extern char** environ;

using namespace orbisel;
using orbisel::testing::eventually;
using orbisel::testing::runBesideEventLoop;
using orbisel::testing::ScopedRuntimeDir;
using OrbiselHelperWire::HelperStreamStatus;
using OrbiselHelperWire::PollResponse;
using OrbiselHelperWire::Uuid;
using ::testing::HasSubstr;

namespace {

// The tool as a child process, its stdout and stderr collected as they come.
class Tool {
public:
    explicit Tool(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), ORBISEL_POLL_EXECUTABLE);
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe2 failed";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        std::vector<char*> argv;
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(spawned);
            ::close(out[0]);
            ::close(err[0]);
            pid_ = -1;
            return;
        }
        reader_ = std::thread([this, outFd = out[0], errFd = err[0]] { collect(outFd, errFd); });
    }

    // A test that gave up early must not leave the tool running.
    ~Tool() {
        signal(SIGKILL);
        wait();
    }

    std::string out() const {
        std::lock_guard lock(mutex_);
        return out_;
    }
    std::string err() const {
        std::lock_guard lock(mutex_);
        return err_;
    }
    void signal(int number) {
        std::lock_guard lock(mutex_);
        if (!exited_ && pid_ > 0) ::kill(pid_, number);
    }

    // The exit status (128 + signal when killed). A tool still running after the limit is
    // killed, so a hang fails the test instead of stalling it.
    int wait(std::chrono::seconds limit = std::chrono::seconds(15)) {
        if (!reader_.joinable()) return status_;
        {
            std::unique_lock lock(mutex_);
            if (!exitedChanged_.wait_for(lock, limit, [this] { return exited_; })) {
                ADD_FAILURE() << "orbisel-poll did not exit; killing it";
                ::kill(pid_, SIGKILL);
            }
        }
        reader_.join();
        return status_;
    }

private:
    void collect(int outFd, int errFd) {
        pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
        int open = 2;
        while (open > 0) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0) continue;
                char buffer[4096];
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    std::lock_guard lock(mutex_);
                    (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
        int raw = 0;
        while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
        }
        std::lock_guard lock(mutex_);
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        exited_ = true;
        exitedChanged_.notify_all();
    }

    pid_t pid_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable exitedChanged_;
    std::string out_;
    std::string err_;
    bool exited_ = false;
    int status_ = -1;
};

// A helper stand-in: one session whose samples grow by one with every poll, up to a
// number small enough that they never fill an output buffer on their own.
class CannedHelper {
public:
    explicit CannedHelper(const Uuid& session, std::uint64_t maxSamples = 3)
        : session_(session), maxSamples_(maxSamples),
          server_([this](std::int32_t id, std::string_view payload, std::string& reply) {
              serve(id, payload, reply);
          }) {}

    bool start() { return server_.start(port::PortLocation::forServer()); }
    void stop() { server_.stop(); }
    // Read only while no client runs, or from the main thread, which serves.
    const OrbiselHelperWire::PollRequest& lastRequest() const { return last_; }

private:
    void serve(std::int32_t id, std::string_view payload, std::string& reply) {
        if (id != port::kPollMessageId) return;
        const auto request = OrbiselHelperWire::readPollRequest(payload);
        if (!request) return;
        last_ = *request.value;
        ++polls_;
        PollResponse response;
        response.helperVersion = "9.8.7";
        response.status = HelperStreamStatus::streaming;
        response.session = session_;
        for (std::uint64_t s = last_.after + 1; s <= std::min(polls_, maxSamples_); ++s) {
            OrbiselHelperWire::Sample sample;
            sample.sequence = s;
            sample.time = 500.0 + static_cast<double>(s);
            sample.valid = true;
            sample.angle = 90.0;
            response.samples.push_back(sample);
        }
        reply = *OrbiselHelperWire::toJson(response);
    }

    Uuid session_;
    std::uint64_t maxSamples_;
    port::PortServer server_;
    OrbiselHelperWire::PollRequest last_;
    std::uint64_t polls_ = 0;
};

const Uuid kFirst = *Uuid::parse("11111111-2222-4333-8444-555555555555");
const Uuid kSecond = *Uuid::parse("66666666-7777-4888-8999-AAAAAAAAAAAA");

TEST(PollTool, OnePollPrintsTheResponse) {
    ScopedRuntimeDir runtime;
    CannedHelper helper(kFirst);
    ASSERT_TRUE(helper.start());
    int status = -1;
    std::string out, err;
    runBesideEventLoop([&] {
        Tool tool({"duoHinge", "--capture-id", "cap-9", "--device-name", "Fold"});
        status = tool.wait();
        out = tool.out();
        err = tool.err();
    });
    EXPECT_EQ(status, 0) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(out,
              "status: streaming (1)\n"
              "session: 11111111-2222-4333-8444-555555555555\n"
              "helper version: 9.8.7\n"
              "samples: 1\n"
              "sequence=1 time=501.000s valid=true angle=90.00°\n");
    EXPECT_EQ(helper.lastRequest().stream, OrbiselHelperWire::Stream::duoHinge);
    EXPECT_EQ(helper.lastRequest().captureIdentifier, "cap-9");
    EXPECT_EQ(helper.lastRequest().deviceName, "Fold");
}

TEST(PollTool, WithoutAHelperItFailsAndSaysHowToStartOne) {
    ScopedRuntimeDir runtime;
    for (const auto& arguments : std::vector<std::vector<std::string>>{{"macLidAngle"}, {"macLidAngle", "--json"}}) {
        Tool tool(arguments);
        EXPECT_EQ(tool.wait(), 2);
        EXPECT_EQ(tool.out(), "");
        EXPECT_THAT(tool.err(), HasSubstr("No helper is running"));
        EXPECT_THAT(tool.err(), HasSubstr("OrbiselHelper --serve"));
    }
}

TEST(PollTool, UsageErrorsAndHelp) {
    Tool wrong({"lidAngle"});
    EXPECT_EQ(wrong.wait(), 64);
    EXPECT_EQ(wrong.out(), "");
    for (const char* name : {"duoHinge", "iPhoneAttitude", "macLidAngle", "Usage: orbisel-poll STREAM"})
        EXPECT_THAT(wrong.err(), HasSubstr(name));

    Tool help({"--help"});
    EXPECT_EQ(help.wait(), 0);
    EXPECT_THAT(help.out(), HasSubstr("Exit status"));
    EXPECT_EQ(help.err(), "");
}

TEST(PollTool, FollowRidesOutAHelperRestartAndStopsCleanlyOnSigterm) {
    ScopedRuntimeDir runtime;
    auto helper = std::make_unique<CannedHelper>(kFirst);
    ASSERT_TRUE(helper->start());
    // Through a pipe, as a user's `| grep` would: lines must arrive while it runs.
    Tool tool({"macLidAngle", "--follow"});
    ASSERT_TRUE(eventually([&] { return tool.out().find("sequence=3 ") != std::string::npos; })) << tool.err();

    helper.reset();
    ASSERT_TRUE(eventually([&] { return tool.err().find("lost the helper") != std::string::npos; })) << tool.err();
    helper = std::make_unique<CannedHelper>(kSecond);
    ASSERT_TRUE(helper->start());
    ASSERT_TRUE(eventually([&] {
        const std::string out = tool.out();
        const auto renewed = out.find("new session: 66666666-");
        return renewed != std::string::npos && out.find("sequence=2 ", renewed) != std::string::npos;
    })) << tool.out();

    tool.signal(SIGTERM);
    EXPECT_EQ(tool.wait(), 0) << tool.err();
    const std::string err = tool.err();
    EXPECT_EQ(err.find("lost the helper"), err.rfind("lost the helper")) << "said more than once:\n" << err;
    EXPECT_THAT(err, HasSubstr("the helper is back"));
    // Every sample of the first session once, in order.
    const std::string out = tool.out();
    EXPECT_LT(out.find("sequence=1 "), out.find("sequence=2 "));
    EXPECT_EQ(out.find("sequence=2 "), out.rfind("sequence=2 ", out.find("new session")));
}

}  // namespace
