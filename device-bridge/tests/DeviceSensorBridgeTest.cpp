/*
 * Tests DeviceSensorBridge against a launcher that keeps tasks instead of running them, and
 * against a real TaskRegistry. The table test drives start, stop, destruction and launch refusal
 * in order. It then checks the reports made during those calls and which recorded tasks had their
 * stop source signalled. A second test runs the recorded bodies after start's arguments are gone,
 * so only copies held by the task can produce output. A third runs real threads whose bodies block
 * on a shared future, and shows that stop and destruction return while those tasks still run.
 */
#include "DeviceSensorBridge.h"
#include "Recorder.h"
#include "TaskRegistry.h"

#include <gtest/gtest.h>

#include <orbisel/testing/Eventually.h>

#include <future>
#include <limits>
#include <sstream>

namespace orbisel::devicebridge {
namespace {

using namespace testing;
using orbisel::testing::eventually;
using Lines = std::vector<std::string>;

// Keeps the tasks a bridge asks for instead of running them, so a test can look at what
// each was given and whether it was cancelled, and run it when it likes.
class RecordingLauncher final : public TaskLauncher {
public:
    // Holds the stop_source behind the handle given to the bridge, so stop_requested() later shows
    // whether the bridge cancelled this task.
    struct Task {
        TaskBody body;
        std::stop_source stop;
    };

    // While refuse is set, the launch is refused with that text and nothing is stored, so tasks
    // holds only launched tasks. Otherwise the body is stored with a fresh stop source and the
    // handle is built from it.
    std::variant<TaskHandle, LaunchRefused> launch(TaskBody body) noexcept override {
        if (refuse) return LaunchRefused{refuse};
        tasks.push_back({std::move(body), {}});
        return TaskHandle(tasks.back().stop);
    }

    std::vector<Task> tasks;
    // Null lets every launch through; any message makes each later launch fail with it.
    const char* refuse = nullptr;
};

// A task body that only says what it was asked to do.
DeviceSensorBridge::StreamBody describingBody() {
    // Ignores its stop token and reports only a connecting status whose text quotes what the task
    // was given. For example, stream 0 with 'X' and 'Fold' is recorded as "status 0 stream 0 'X'
    // 'Fold'".
    return [](const StreamRequest& request, const StreamCallbacks& callbacks, std::stop_token) {
        std::ostringstream text;
        text << "stream " << static_cast<int>(request.stream) << " '" << request.captureIdentifier << "' '"
             << request.deviceName << "'";
        callbacks.status(StreamStatus::connecting, text.str());
    };
}

constexpr const char* kNoThread = "The system refused to create another thread.";

TEST(DeviceSensorBridgeTest, StartAndStopFollowTheStateTable) {
    const struct {
        const char* what;
        std::vector<std::string> operations;  // "start N", "stop", "destroy", "refuse threads"
        Lines reportsDuringCalls;
        std::vector<bool> cancelled;  // per task started, in order
    } cases[] = {
        {"an unknown stream on a fresh bridge", {"start 2"}, {"status 3 Unknown sensor stream."}, {}},
        {"a negative stream number", {"start -1"}, {"status 3 Unknown sensor stream."}, {}},
        {"the largest stream number", {"start 9223372036854775807"}, {"status 3 Unknown sensor stream."}, {}},
        {"a valid stream", {"start 0"}, {}, {false}},
        {"an unknown stream while one runs cancels it and starts none",
         {"start 1", "start 2"}, {"status 3 Unknown sensor stream."}, {true}},
        {"a second start cancels the first task", {"start 0", "start 0"}, {}, {true, false}},
        {"stop cancels", {"start 1", "stop"}, {}, {true}},
        {"stop on a fresh bridge, twice", {"stop", "stop"}, {}, {}},
        {"stop twice", {"start 0", "stop", "stop"}, {}, {true}},
        {"start after stop", {"start 0", "stop", "start 1"}, {}, {true, false}},
        {"start after an unknown stream", {"start 0", "start 7", "start 1"}, {"status 3 Unknown sensor stream."}, {true, false}},
        {"destroying the bridge cancels its task", {"start 0", "destroy"}, {}, {true}},
        {"no thread for the new task: said at once, the old one cancelled",
         {"start 0", "refuse threads", "start 1"}, {std::string("status 2 ") + kNoThread}, {true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingLauncher launcher;
        // Held in a unique_ptr so that "destroy" can run the destructor partway through a
        // sequence; launcher is declared first, so it outlives the bridge.
        auto bridge = std::make_unique<DeviceSensorBridge>(describingBody(), launcher);
        Recorder duringCalls;
        for (const auto& operation : c.operations) {
            // "start N" is parsed with std::stoll from offset 6, past "start ", so "start -1"
            // passes -1.
            if (operation == "stop") bridge->stop();
            else if (operation == "destroy") bridge.reset();
            else if (operation == "refuse threads") launcher.refuse = kNoThread;
            else bridge->start(std::stoll(operation.substr(6)), "", "", duringCalls.sampleCallback(), duringCalls.statusCallback());
        }
        // The recorded tasks never run, so these are only the reports start makes before
        // returning: status 3 for an unknown stream, and status 2 with the refusal text when no
        // thread is given.
        EXPECT_EQ(duringCalls.lines(), c.reportsDuringCalls);
        // Those immediate reports are made on the calling thread.
        for (const auto id : duringCalls.threads()) EXPECT_EQ(id, std::this_thread::get_id());
        std::vector<bool> cancelled;
        // One flag per launched task; a refused launch adds none, which is why the "no thread"
        // case lists only the first task.
        for (const auto& task : launcher.tasks) cancelled.push_back(task.stop.stop_requested());
        EXPECT_EQ(cancelled, c.cancelled);
    }
}

TEST(DeviceSensorBridgeTest, TaskOwnsCopiesOfWhatStartWasGiven) {
    RecordingLauncher launcher;
    DeviceSensorBridge bridge(describingBody(), launcher);
    Recorder recorder;
    {
        // Everything the caller passes is gone once start() returns.
        auto identifier = std::make_unique<std::string>("00008120-001A2B3C4D5E6F");
        auto name = std::make_unique<std::string>("Fold");
        BridgeStatusCallback status = recorder.statusCallback();
        // Both C strings point into heap strings freed at the end of this block, and status is
        // moved in, so the later line can only come from copies the bridge made.
        bridge.start(0, identifier->c_str(), name->c_str(), recorder.sampleCallback(), std::move(status));
    }
    bridge.start(1, nullptr, nullptr, recorder.sampleCallback(), recorder.statusCallback());
    bridge.start(1, "", "", {}, {});  // no callbacks at all: nothing to call, nothing thrown
    ASSERT_EQ(launcher.tasks.size(), 3u);
    // The bodies run here, on the test thread, after all three starts. The first two were
    // cancelled by later starts, but this body ignores its token and still reports.
    for (auto& task : launcher.tasks) task.body(task.stop.get_token());
    // Two lines for three tasks: the third had no callbacks. The null strings of the second start
    // show up as empty quotes.
    EXPECT_EQ(recorder.lines(), (Lines{"status 0 stream 0 '00008120-001A2B3C4D5E6F' 'Fold'", "status 0 stream 1 '' ''"}));
}

TEST(DeviceSensorBridgeTest, TasksRunOnTheirOwnThreadsAndStoppingNeverWaitsForThem) {
    // A real registry starts a thread per task and counts the ones still running.
    TaskRegistry registry;
    std::promise<void> release;
    // Shared so that every copy of the body captured by the bridge can wait on the one promise.
    std::shared_future<void> released = release.get_future().share();
    // Reports, then ignores its stop request until the test lets it go: a task stuck in a
    // slow callback.
    auto body = [released](const StreamRequest&, const StreamCallbacks& callbacks, std::stop_token) {
        callbacks.status(StreamStatus::connecting, "");
        // Blocks whatever its stop token says until set_value below, so every task stays alive
        // through stop and destruction.
        released.wait();
    };
    Recorder recorder;
    {
        DeviceSensorBridge bridge(body, registry);
        bridge.start(0, "", "", recorder.sampleCallback(), recorder.statusCallback());
        bridge.start(1, "", "", recorder.sampleCallback(), recorder.statusCallback());
        // Both tasks have reported once, so both are running.
        ASSERT_TRUE(eventually([&] { return recorder.size() == 2; }));
        bridge.stop();  // returns although neither task has ended
        bridge.start(0, "", "", recorder.sampleCallback(), recorder.statusCallback());
        ASSERT_TRUE(eventually([&] { return recorder.size() == 3; }));
        // Three are running: two stopped by the bridge but still blocked, and the new one.
        EXPECT_EQ(registry.runningTasks(), 3u);
    }  // destroyed with a task running: no wait either
    // Checked after the bridge is gone: every report came from a task thread.
    for (const auto id : recorder.threads()) EXPECT_NE(id, std::this_thread::get_id());
    release.set_value();
    // Once released, all three bodies return and the registry sees their threads end.
    EXPECT_TRUE(eventually([&] { return registry.runningTasks() == 0; }));
}

}  // namespace
}  // namespace orbisel::devicebridge
