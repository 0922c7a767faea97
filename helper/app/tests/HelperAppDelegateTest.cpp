/*
 * Drives HelperAppDelegate in-process with a fake clock, a counted terminate and a scripted source
 * factory, calling reaper ticks by hand. It checks the idle rules: a session is reaped after 5 s
 * without a poll, and the application ends at the first tick more than 20 s after the last
 * activity unless a window is open or a client waits to be accepted. Other cases cover reusing and
 * replacing the window, a failed launch when the port is taken, and the show-window request with
 * and without a window system.
 */
#include "HelperAppDelegate.h"
#include "HelperWindowView.h"

#include "EventLoop.h"
#include "orbisel/testing/ScopedRuntimeDir.h"
#include "TestWindowSystem.h"
#include "ScriptedSource.h"
#include "orbisel/port/PortClient.h"
#include "orbisel/port/PortContract.h"
#include "orbisel/wire/Json.h"

#include <QCoreApplication>
#include <QPointer>
#include <gtest/gtest.h>

using namespace orbisel;
using namespace orbisel::testing;
using OrbiselHelperWire::PollRequest;
using OrbiselHelperWire::Stream;

namespace {

class HelperAppDelegateTest : public ::testing::Test {
protected:
    // Every test launches through here, so a port that cannot be registered fails the test at
    // once.
    std::unique_ptr<HelperAppDelegate> launch(bool serve, bool windows = true) {
        HelperAppDelegate::Environment env{
            .clock = clock,
            .terminate = [this] { ++terminations; },
            .windows = windows ? &testWindowSystem() : nullptr,
            .makeSource = [this](const PollRequest& r) -> SourceResult {
                // Only the lid stream gets a working source. Every other stream fails to start,
                // which the server records as activity but not as a session.
                if (r.stream != Stream::macLidAngle) return SourceFailure{"no bridge"};
                return std::make_unique<ScriptedSource>(std::make_shared<SourceLog>());
            }};
        auto delegate = std::make_unique<HelperAppDelegate>(serve, std::move(env));
        EXPECT_TRUE(delegate->applicationDidFinishLaunching());
        return delegate;
    }
    // Runs reaper ticks one second apart until the application asks to end; the uptime
    // of that tick, counted from launch.
    double ticksUntilTermination(HelperAppDelegate& d, double launchedAt, double limit = 100) {
        // Ticks fall at launchedAt+1, +2 and so on. Because the idle check keeps running while the
        // gap is <= 20, the first tick that ends the application is launchedAt+21. The limit of
        // 100 stops the loop if the application never ends.
        while (terminations == 0 && clock.now() - launchedAt < limit) {
            clock.advance(1);
            d.reapAndQuitIfIdle();
        }
        return clock.now() - launchedAt;
    }
    static PollRequest poll(Stream stream) { return {1, stream, "", "", 0}; }
    static HelperWindow* widget(const HelperAppDelegate& d) {
        // The cast relies on the test window system handing out Qt window handles.
        auto* handle = static_cast<QtHelperWindowHandle*>(d.window());
        return handle ? handle->widget() : nullptr;
    }

    ScopedRuntimeDir runtime;
    // Uptime starts at 0, the launch time that the idle limits count from.
    FakeClock clock{0};
    int terminations = 0;
};

TEST_F(HelperAppDelegateTest, ServeWithoutPollsEndsAtTheFirstTickPast20Seconds) {
    auto d = launch(/*serve=*/true, /*windows=*/false);
    EXPECT_EQ(d->window(), nullptr);
    EXPECT_TRUE(d->reaperRunning());
    // No poll ever comes, so activity dates from launch at 0: ticks 1 to 20 keep the application
    // alive, and tick 21 ends it.
    EXPECT_EQ(ticksUntilTermination(*d, 0), 21);
}

TEST_F(HelperAppDelegateTest, SessionIsReapedAfter5SecondsAndTheAppAfter20) {
    auto d = launch(true, false);
    clock.set(3);
    d->server().poll(poll(Stream::macLidAngle));
    // At ticks 4 to 8 the poll at 3 is at most 5 s old, within the session limit. At 9 the gap is
    // 6 s and the session goes.
    for (int t = 4; t <= 8; ++t) {
        clock.set(t);
        d->reapAndQuitIfIdle();
        EXPECT_TRUE(d->server().hasSessions()) << "t=" << t;
    }
    clock.set(9);
    d->reapAndQuitIfIdle();
    EXPECT_FALSE(d->server().hasSessions());
    // Last activity was the poll at 3, so the end comes at 3 + 21 = 24.
    EXPECT_EQ(ticksUntilTermination(*d, 3), 21) << "20 s after the poll, not after launch";
}

// Started on demand, the helper is there for the client that connected; ending with it
// still in the listen queue would leave it waiting for the next start.
TEST_F(HelperAppDelegateTest, AClientWaitingToBeAcceptedHoldsOffTheIdleEnd) {
    auto d = launch(true, false);
    clock.set(30);
    {
        port::PortClient waiting;  // queued: no event loop has run to accept it
        ASSERT_TRUE(waiting.connectToHelper()) << waiting.error();
        ASSERT_TRUE(d->server().hasPendingClients());
        // At 30 s with no session and no activity since 0, the idle rule alone would end the
        // application, but the pending client holds the end off.
        d->reapAndQuitIfIdle();
        EXPECT_EQ(terminations, 0);
    }
    // Leaving the block closes the client. Once the event loop has taken it off the queue, the
    // next tick ends the application.
    ASSERT_TRUE(eventuallyServing([&] { return !d->server().hasPendingClients(); }));
    d->reapAndQuitIfIdle();
    EXPECT_EQ(terminations, 1);
}

TEST_F(HelperAppDelegateTest, PollsKeepItAliveAndFailedSourcesOnlyThroughLastActivity) {
    auto d = launch(true, false);
    // Polls 4 s apart stay inside both the 5 s session limit and the 20 s application limit.
    for (int i = 0; i < 30; ++i) {  // two minutes of polls every four seconds
        clock.advance(4);
        d->server().poll(poll(Stream::macLidAngle));
        d->reapAndQuitIfIdle();
    }
    EXPECT_EQ(terminations, 0);

    // A 6 s gap passes the 5 s session limit, so this tick reaps the session.
    clock.advance(6);
    d->reapAndQuitIfIdle();
    ASSERT_FALSE(d->server().hasSessions());
    const double lastPoll = clock.now();
    d->server().poll(poll(Stream::duoHinge));  // no session, only activity
    EXPECT_FALSE(d->server().hasSessions());
    // The failed poll still counts as activity, so the end comes 21 s after it.
    EXPECT_EQ(ticksUntilTermination(*d, lastPoll), 21);
}

TEST_F(HelperAppDelegateTest, AnOpenWindowKeepsItAliveWhileSessionsAreStillReaped) {
    auto d = launch(/*serve=*/false);
    ASSERT_NE(widget(*d), nullptr);
    EXPECT_TRUE(widget(*d)->isVisible());
    EXPECT_EQ(widget(*d)->width(), 500);
    EXPECT_GT(widget(*d)->height(), 300) << "as tall as its content";
    EXPECT_EQ(widget(*d)->windowTitle(), "Orbisel Helper");

    // The window polls every stream through the server, as ordinary sessions.
    EXPECT_TRUE(eventuallyServing([&] { return d->server().sessionCount() == 1; }))
        << "only the lid can start here; the phone streams leave no session";
    // The QPointer turns null once the closed widget is deleted, which the reopen check below
    // waits for.
    QPointer<HelperWindow> first = widget(*d);
    EXPECT_TRUE(first->view().polling());
    // With polling stopped the session goes idle, and the 60 s jump lets the reaper drop it, while
    // the open window still blocks the end.
    first->hide();
    EXPECT_FALSE(first->view().polling()) << "the loop stops with its content";
    clock.advance(60);
    d->reapAndQuitIfIdle();
    EXPECT_FALSE(d->server().hasSessions());
    EXPECT_EQ(terminations, 0);

    // Closing leaves the application to the idle rule; a reopen brings a new window.
    first->close();
    // Closing runs windowWillClose through the onClosed callback, which resets the delegate's
    // handle.
    EXPECT_EQ(d->window(), nullptr);
    d->showWindow();
    ASSERT_NE(widget(*d), nullptr);
    EXPECT_NE(widget(*d), first.data());
    EXPECT_TRUE(eventuallyServing([&] { return first.isNull() && d->server().hasSessions(); }));
    widget(*d)->close();
    // With the second window closed, 21 s without activity passes the 20 s limit.
    clock.advance(21);
    d->reapAndQuitIfIdle();
    EXPECT_EQ(terminations, 1);
}

TEST_F(HelperAppDelegateTest, ShowWindowRaisesTheOpenWindow) {
    auto d = launch(false);
    HelperWindow* first = widget(*d);
    first->hide();
    // The handle already exists, so showWindow only brings the same widget to the front, making
    // the hidden widget visible again.
    d->showWindow();
    EXPECT_EQ(widget(*d), first);
    EXPECT_TRUE(first->isVisible());
}

TEST_F(HelperAppDelegateTest, FailedStartShowsNoWindowAndStartsNoTimer) {
    // The first delegate holds the port, so the second's start fails before it shows a window or
    // starts the reaper.
    auto holder = launch(true, false);
    HelperAppDelegate second(/*serve=*/false, {.clock = clock,
                                               .terminate = [this] { ++terminations; },
                                               .windows = &testWindowSystem()});
    EXPECT_FALSE(second.applicationDidFinishLaunching());
    EXPECT_TRUE(second.server().portNameTaken());
    EXPECT_EQ(second.window(), nullptr);
    EXPECT_FALSE(second.reaperRunning());
}

TEST_F(HelperAppDelegateTest, ShowWindowRequestOnThePort) {
    struct Case {
        bool windows;
        std::string reply;
        bool windowShown, terminated;
    };
    // With a window system the request shows a window and the reply is empty. Without one, the
    // reply is the handover reply, and on the next event-loop turn the delegate stops serving and
    // terminates.
    for (const Case& c : {Case{true, "", true, false}, Case{false, port::kHandoverReply, false, true}}) {
        SCOPED_TRACE(c.windows);
        terminations = 0;
        auto d = launch(/*serve=*/true, c.windows);
        std::string reply = "unset";
        // The client blocks until its reply arrives, so it runs beside the event loop that lets
        // the server answer.
        runBesideEventLoop([&] {
            port::PortClient client;
            ASSERT_TRUE(client.connectToHelper()) << client.error();
            ASSERT_TRUE(client.request(port::kShowWindowMessageId, "", reply)) << client.error();
        });
        EXPECT_EQ(reply, c.reply);
        EXPECT_EQ(d->window() != nullptr, c.windowShown);
        // Termination is given 5 s when it is expected, and 200 ms to show that it does not come
        // when it is not.
        EXPECT_EQ(eventuallyServing([&] { return terminations > 0; }, std::chrono::milliseconds(c.terminated ? 5000 : 200)),
                  c.terminated);
        if (c.terminated) {
            // Only a stopped server has freed the port, so starting again must succeed.
            EXPECT_TRUE(d->server().start()) << "the port was given up";
        }
    }
}

}  // namespace
