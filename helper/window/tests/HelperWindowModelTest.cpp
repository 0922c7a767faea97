/*
 * Tests HelperWindowModel against a scripted poll server and a recording desktop. Each model is
 * built through the fixture, which sends the stop, terminate and start callbacks to one string
 * list, so tests can compare the order of those side effects directly. Row contents are read back
 * as CheckRow values before and after pollPass calls. The tests cover the location prefix check,
 * the device-support row, readiness, the live rows, the footer links, and copying to the install
 * folder, both when it succeeds and when it fails.
 */
#include "DesktopLinks.h"
#include "HelperWindowModel.h"
#include "TextKeys.h"
#include "WindowTestSupport.h"

#include "orbisel/testing/Files.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace orbisel;
using namespace orbisel::testing;
using OrbiselHelperWire::HelperStreamStatus;
using OrbiselHelperWire::Sample;
using OrbiselHelperWire::Stream;
using OrbiselHelperWire::Uuid;
namespace fs = std::filesystem;

namespace {

// One random session identifier for the tests whose responses need not tell sessions apart; it
// changes between runs, so no expectation may depend on its value.
const Uuid kSession = Uuid::random();

// Server, desktop and event list are members so a test can still change them after calling
// model(); changing desktop.executable without rebuilding the model changes the result, so the
// desktop is read again on each content() call.
class HelperWindowModelTest : public ::testing::Test {
protected:
    // Builds a fresh model on each call. deviceSupportFailure is captured by value, so each model
    // keeps its own failure text. The other lambdas capture this, so the fixture must outlive
    // every model it returns.
    HelperWindowModel model(std::optional<std::string> deviceSupportFailure = std::nullopt) {
        WindowServices services{
            .poll = server.function(),
            .stopServer = [this] { events.push_back("stop server"); },
            .terminate = [this] { events.push_back("terminate"); },
            .deviceSupportFailure = [deviceSupportFailure] { return deviceSupportFailure; },
        };
        // installParent is read when the model is built, so a test that needs another install
        // folder sets it before calling model(), as both copy tests do.
        SetupEnvironment environment = desktop.environment(installParent);
        // Recording the start in the same list as stop and terminate lets the copy test check that
        // the server stops before the copy starts and that terminate comes last.
        environment.startDetached = [this](const fs::path& program) {
            events.push_back("start " + program.string());
            return false;  // the handover goes on whether or not it started
        };
        return HelperWindowModel(std::move(services), std::move(environment));
    }
    // A valid sample with sequence 1; only the angle varies between callers.
    static Sample valid(double angle) { return {.sequence = 1, .valid = true, .angle = angle}; }

    ScriptedServer server;
    RecordingDesktop desktop;
    QString installParent = QStringLiteral("/opt/");
    std::vector<std::string> events;
};

// The executable's folder must start with installParent, compared as exact, case-sensitive text
// that includes the trailing slash. So "/Opt/" and "/optional/" fail, and a folder nested deeper
// under /opt passes.
TEST_F(HelperWindowModelTest, LocationCheckIsAPrefixTestMadeOnEveryRebuild) {
    const struct {
        const char* executable;
        bool passes;
    } cases[] = {
        {"/opt/OrbiselHelper/OrbiselHelper", true},
        {"/opt/Tools/OrbiselHelper/OrbiselHelper", true},
        {"/home/someone/opt/OrbiselHelper/OrbiselHelper", false},
        {"/Opt/OrbiselHelper/OrbiselHelper", false},
        {"/optional/OrbiselHelper/OrbiselHelper", false},
        {"/media/usb/OrbiselHelper/OrbiselHelper", false},
        {"/opt/OrbiselHelper", false},  // the folder would be /opt itself
        {"", false},                    // the executable could not be found
    };
    // One model serves every case: the result follows each new desktop.executable, which proves
    // the check is made again on each call rather than cached.
    auto m = model();
    for (const auto& c : cases) {
        desktop.executable = c.executable;
        EXPECT_EQ(m.locationPasses(), c.passes) << c.executable;
        const WindowContent content = m.content();
        EXPECT_EQ(content.location.ready, c.passes) << c.executable;
        // A failing row carries the fix text and an action label; a passing one carries the OK
        // text and an empty action, so no button is offered.
        EXPECT_EQ(content.location.detail, qtTrId(c.passes ? text::checkOk : text::checkLocationFix));
        EXPECT_EQ(content.location.action, c.passes ? QString() : qtTrId(text::checkLocationAction));
    }
}

TEST_F(HelperWindowModelTest, DeviceSupportRowAndItsLink) {
    auto ready = model();
    // With no failure text the row is ready and has no action.
    EXPECT_EQ(ready.content().deviceSupport, (CheckRow{true, "iPhone device support", "Ready", {}}));

    auto missing = model("The device bridge is missing from the helper.");
    const CheckRow row = missing.content().deviceSupport;
    EXPECT_FALSE(row.ready);
    EXPECT_EQ(row.detail, qtTrId(text::checkXcodeFix)) << "the loader's own text is not shown";
    EXPECT_EQ(row.action, qtTrId(text::checkXcodeAction));
    // The link is built from the component id with the appstream scheme and goes to the desktop's
    // opener, which records it.
    missing.openDeviceSupport();
    ASSERT_EQ(desktop.opened.size(), 1u);
    EXPECT_EQ(desktop.opened[0].toString(), QStringLiteral("appstream://") + QLatin1String(kDeviceSupportComponentId));
}

// Readiness needs the location check and a valid hinge sample on a streaming hinge stream. Live
// attitude and lid streams on another session do not make up for a missing hinge.
TEST_F(HelperWindowModelTest, ReadyOnlyWithTheLocationAndALiveHinge) {
    const Uuid other = Uuid::random();
    const struct {
        const char* name;
        const char* executable;
        HelperStreamStatus duo;
        bool duoValid;
        bool othersLive;
        bool ready;
    } cases[] = {
        {"both", "/opt/OrbiselHelper/OrbiselHelper", HelperStreamStatus::streaming, true, false, true},
        {"hinge but not in /opt", "/tmp/OrbiselHelper/OrbiselHelper", HelperStreamStatus::streaming, true, true, false},
        {"invalid hinge sample", "/opt/OrbiselHelper/OrbiselHelper", HelperStreamStatus::streaming, false, true, false},
        {"lid and attitude alone", "/opt/OrbiselHelper/OrbiselHelper", HelperStreamStatus::deviceNotFound, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server per case, so scripts from the previous case do not carry over.
        server = ScriptedServer();
        Sample duo = valid(120);
        // Only the validity flag varies, so the invalid case differs from the valid one in that
        // one field.
        duo.valid = c.duoValid;
        server.script(Stream::duoHinge, {response(c.duo, kSession, {duo})});
        for (Stream s : {Stream::iPhoneAttitude, Stream::macLidAngle})
            server.script(s, {response(c.othersLive ? HelperStreamStatus::streaming : HelperStreamStatus::connecting,
                                       other, {valid(90)})});
        desktop.executable = c.executable;
        auto m = model();
        // No pass has run yet, so even the case that ends ready starts out not ready.
        EXPECT_EQ(m.content().readiness, qtTrId(text::notReady)) << "before the first pass";
        ASSERT_TRUE(m.pollPass());
        EXPECT_EQ(m.ready(), c.ready);
        EXPECT_EQ(m.content().readiness, qtTrId(c.ready ? text::ready : text::notReady));
    }
}

TEST_F(HelperWindowModelTest, LiveRowsShowValuesOrStatus) {
    // With no mechanical angle set, both numbers in the hinge text come from the angle 120.0.
    server.script(Stream::duoHinge, {response(HelperStreamStatus::streaming, kSession,
                                              {{.sequence = 3, .valid = true, .angle = 120.0}})});
    server.script(Stream::iPhoneAttitude, {response(HelperStreamStatus::deviceSupportMissing, kSession)});
    server.script(Stream::macLidAngle, {response(HelperStreamStatus::interrupted, kSession)});
    auto m = model();
    // Before the first pass, every live row shows the connecting text.
    for (const CheckRow& row : m.content().live) EXPECT_EQ(row.detail, qtTrId(text::liveConnecting));
    m.pollPass();
    const auto live = m.content().live;
    EXPECT_EQ(live[0], (CheckRow{true, "iPhone Duo hinge", "120.0° (sensor 120.0°)", {}}));
    // Missing device support on a live stream shows the same fix text as the device-support row.
    EXPECT_EQ(live[1], (CheckRow{false, "iPhone attitude", qtTrId(text::checkXcodeFix), {}}));
    EXPECT_EQ(live[2], (CheckRow{false, "Laptop lid", qtTrId(text::liveLidUnsupported), {}}));
}

TEST_F(HelperWindowModelTest, FooterLinks) {
    auto m = model();
    // The button text is looked up again on each content() call, so installing the main
    // application later shows the button without rebuilding.
    EXPECT_TRUE(m.content().openOrbisel.isEmpty()) << "no main application, no button";
    desktop.mainApplicationInstalled = true;
    EXPECT_EQ(m.content().openOrbisel, "Open Orbisel") << "looked up again";
    m.openMainApplication();
    EXPECT_EQ(desktop.mainApplicationLaunches, 1);

    m.learnMore();
    ASSERT_EQ(desktop.opened.size(), 1u);
    EXPECT_EQ(desktop.opened[0].toString(), "https://orbisel.app/iphone-duo-screen-recording");
    EXPECT_FALSE(desktop.opened[0].hasFragment());

    auto environment = desktop.environment();
    // With guideLocale "de", the guide link gains a /de path segment before the page name.
    environment.guideLocale = "de";
    // A model with empty services can still open links, because learnMore uses the environment
    // alone.
    HelperWindowModel german({}, environment);
    german.learnMore();
    EXPECT_EQ(desktop.opened.back().toString(), "https://orbisel.app/de/iphone-duo-screen-recording");
}

// Copies into a real scratch folder: the executable's folder goes under root/opt. After the move,
// pollPass returns false and sends no requests.
TEST_F(HelperWindowModelTest, ASuccessfulCopyStopsTheServerStartsTheCopyAndQuits) {
    QTemporaryDir scratch;
    const fs::path root = scratch.path().toStdString();
    fs::create_directories(root / "Downloads" / "OrbiselHelper");
    fs::create_directories(root / "opt");
    writeFile((root / "Downloads" / "OrbiselHelper" / "OrbiselHelper").string(), "binary");
    desktop.executable = root / "Downloads" / "OrbiselHelper" / "OrbiselHelper";
    installParent = QString::fromStdString((root / "opt").string() + "/");
    auto m = model();
    // A pass before the move shows the server is polled while serving, so the empty request list
    // later comes from the stop.
    ASSERT_TRUE(m.pollPass());

    m.moveToApplications();
    EXPECT_EQ(readFile((root / "opt" / "OrbiselHelper" / "OrbiselHelper").string()), "binary");
    EXPECT_EQ(events, (std::vector<std::string>{"stop server", "start " + (root / "opt" / "OrbiselHelper" / "OrbiselHelper").string(),
                                                "terminate"}));
    EXPECT_FALSE(m.moveError());
    // Cleared so that only requests made after the move count.
    server.requests.clear();
    EXPECT_FALSE(m.pollPass());
    EXPECT_TRUE(server.requests.empty()) << "no polls of a stopped server";
}

// Copying from a folder that does not exist fails. The error text replaces the location detail,
// the action stays so the copy can be retried, nothing is stopped, and polling goes on.
TEST_F(HelperWindowModelTest, AFailedCopyShowsWhyAndKeepsServing) {
    desktop.executable = "/nonexistent/OrbiselHelper/OrbiselHelper";
    installParent = "/nonexistent-install-folder/";
    auto m = model();
    m.moveToApplications();
    ASSERT_TRUE(m.moveError());
    EXPECT_TRUE(m.moveError()->startsWith("The helper could not be copied: /nonexistent")) << m.moveError()->toStdString();
    EXPECT_TRUE(events.empty()) << "still serving";
    EXPECT_EQ(m.content().location.detail, *m.moveError());
    EXPECT_EQ(m.content().location.action, "Copy to /opt") << "it can be tried again";
    EXPECT_TRUE(m.pollPass());

    // Once the folder is where it belongs, the row is ready whatever the last failure said.
    desktop.executable = "/nonexistent-install-folder/OrbiselHelper/OrbiselHelper";
    EXPECT_EQ(m.content().location, (CheckRow{true, "Installed in /opt", "Ready", {}}));
}

}  // namespace
