// Renders the real window offscreen in four reference states, writes each to a PNG in the
// build folder for people to look at, and checks what a machine can: the window is 500
// wide, every row is there, and no text is cut off.
#include "HelperWindow.h"
#include "HelperWindowView.h"
#include "TextKeys.h"
#include "WindowTestSupport.h"
#include "WindowWidgets.h"
#include "EventLoop.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

using namespace orbisel;
using namespace orbisel::testing;
using OrbiselHelperWire::HelperStreamStatus;
using OrbiselHelperWire::Sample;
using OrbiselHelperWire::Stream;
using OrbiselHelperWire::Uuid;

namespace {

// Opens a real HelperWindow wired to the same scripted server and recording desktop. Device
// support is reported missing by default, so the first-pass render has a failing row; a test
// clears the failure to see every row ready.
class HelperWindowRender : public ::testing::Test {
protected:
    // Tests may switch the language; going back to English after each test keeps later tests,
    // which compare English text, independent of test order.
    void TearDown() override { useLanguage("en"); }

    // Shows the window and settles its layout before returning, so sizes read right after open()
    // are final. The device-support lambda reads the member each time it is called.
    std::unique_ptr<HelperWindow> open() {
        auto window = std::make_unique<HelperWindow>(
            WindowServices{.poll = server.function(),
                           .stopServer = [] {},
                           .terminate = [] {},
                           .deviceSupportFailure = [this] { return deviceSupportFailure; }},
            desktop.environment(installParent));
        window->show();
        settle(*window);
        return window;
    }
    // Layout requests climb one level of widgets per round, as the event loop would run them.
    static void settle(HelperWindow& window) {
        // Ten rounds cover layouts nested up to ten levels deep; activating the top layout
        // afterwards applies whatever the posted events left.
        for (int round = 0; round < 10; ++round) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        window.layout()->activate();
    }
    static std::vector<QString> details(const HelperWindow& window) {
        std::vector<QString> texts;
        // Collects TextBlocks named rowDetail in child order; the tests rely on front() being the
        // location row and back() the lid row.
        for (const auto* block : window.findChildren<TextBlock*>("rowDetail")) texts.push_back(block->text());
        return texts;
    }

    // Writes the PNG and checks the window's own geometry.
    void renderAndCheck(HelperWindow& window, const char* name) {
        settle(window);
        SCOPED_TRACE(name);
        EXPECT_EQ(window.width(), 500);
        EXPECT_EQ(window.view().width(), 500);
        // heightForWidth(500) is the content's height at the fixed width, so equality means the
        // window has no spare or missing space.
        EXPECT_EQ(window.height(), window.layout()->heightForWidth(500)) << "as tall as the content";

        const auto rows = window.findChildren<QWidget*>("row");
        // Five rows: location, device support and the three live rows.
        EXPECT_EQ(rows.size(), 5);
        for (const QWidget* row : rows) EXPECT_TRUE(row->isVisible());
        // The window inset by the root padding on every side; every text and every visible button
        // must lie inside it.
        const QRect inside = window.rect().adjusted(style::kRootPadding, style::kRootPadding, -style::kRootPadding,
                                                    -style::kRootPadding);
        for (const TextBlock* block : window.findChildren<TextBlock*>()) {
            SCOPED_TRACE(block->text().toStdString());
            EXPECT_LE(std::ceil(block->widestLine(block->width())), block->width()) << "a line runs past its edge";
            EXPECT_GE(block->height(), block->heightForWidth(block->width())) << "lines cut off at the bottom";
            EXPECT_TRUE(inside.contains(QRect(block->mapTo(&window, QPoint(0, 0)), block->size())));
        }
        for (const QPushButton* button : window.findChildren<QPushButton*>()) {
            // Hidden row buttons keep a geometry that means nothing, so they are skipped.
            if (!button->isVisible()) continue;
            SCOPED_TRACE(button->text().toStdString());
            EXPECT_GE(button->width(), button->sizeHint().width()) << "label squeezed";
            EXPECT_TRUE(inside.contains(QRect(button->mapTo(&window, QPoint(0, 0)), button->size())));
        }

        // The folder is created on each run, so a clean build folder works.
        ASSERT_TRUE(QDir().mkpath(ORBISEL_SCREENSHOT_DIR));
        const QString file = QStringLiteral(ORBISEL_SCREENSHOT_DIR "/") + name + ".png";
        const QPixmap pixmap = window.grab();
        // The grab is in device pixels, so on a display with ratio 2 it is 1000 wide; this ties it
        // to the 500 logical width.
        EXPECT_EQ(pixmap.width(), qRound(500 * pixmap.devicePixelRatio()));
        EXPECT_TRUE(pixmap.save(file)) << file.toStdString();
    }

    ScriptedServer server;
    RecordingDesktop desktop;
    QString installParent = QStringLiteral("/opt/");
    std::optional<std::string> deviceSupportFailure = "The device bridge is missing from the helper.";
    const Uuid session = Uuid::random();
};

TEST_F(HelperWindowRender, FirstPass) {
    auto window = open();
    // The two setup rows may show their fix texts; every live row must still show connecting.
    for (const QString& detail : details(*window)) {
        if (detail == qtTrId(text::checkLocationFix) || detail == qtTrId(text::checkXcodeFix)) continue;
        EXPECT_EQ(detail, "Connecting…");
    }
    EXPECT_EQ(details(*window).size(), 5u);
    // Location and device support both fail and nothing has been polled, so no mark is ready.
    for (const CheckMark* mark : window->findChildren<CheckMark*>()) EXPECT_FALSE(mark->ready());
    renderAndCheck(*window, "1-first-pass");

    // Without the main application, Return presses nothing, wherever the focus is.
    window->activateWindow();
    // Key events only reach a widget in the active window, so the test waits for activation first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // Focus is put on learn-more, so a press of the focused button would show up as an opened
    // link.
    window->findChild<QPushButton*>("learnMore")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(desktop.opened.empty());
    EXPECT_EQ(desktop.mainApplicationLaunches, 0);
}

TEST_F(HelperWindowRender, LidStreaming) {
    server.script(Stream::macLidAngle,
                  {response(HelperStreamStatus::streaming, session, {{.sequence = 12, .valid = true, .angle = 112.4}})});
    server.script(Stream::duoHinge, {response(HelperStreamStatus::deviceSupportMissing, Uuid::random())});
    server.script(Stream::iPhoneAttitude, {response(HelperStreamStatus::deviceSupportMissing, Uuid::random())});
    auto window = open();
    // pollOnce runs one pass directly instead of waiting for the timer, so the row texts are final
    // before rendering.
    window->view().pollOnce();
    // The lid is the last row, and 112.4 is shown with one decimal.
    EXPECT_EQ(details(*window).back(), "112.4° open");
    renderAndCheck(*window, "2-lid-streaming");
}

// Every check passes: the executable is inside /opt, there is no device-support failure, and all
// three streams send valid samples, so every mark is ready and no row offers a button.
TEST_F(HelperWindowRender, DuoStreamingAndInstalled) {
    desktop.executable = "/opt/OrbiselHelper/OrbiselHelper";
    desktop.mainApplicationInstalled = true;
    deviceSupportFailure.reset();
    server.script(Stream::duoHinge, {response(HelperStreamStatus::streaming, session,
                                              {{.sequence = 40, .valid = true, .angle = 96.0, .mechanicalAngle = 95.5}})});
    server.script(Stream::iPhoneAttitude,
                  {response(HelperStreamStatus::streaming, session,
                            {{.sequence = 8, .valid = true, .roll = -2.5, .pitch = 41.0, .yaw = 178.25}})});
    server.script(Stream::macLidAngle,
                  {response(HelperStreamStatus::streaming, session, {{.sequence = 3, .valid = true, .angle = 110.0}})});
    auto window = open();
    window->view().pollOnce();
    EXPECT_EQ(window->findChild<TextBlock*>("readiness")->text(), qtTrId(text::ready));
    EXPECT_TRUE(window->findChild<QPushButton*>("openOrbisel")->isVisible());
    for (const CheckMark* mark : window->findChildren<CheckMark*>()) EXPECT_TRUE(mark->ready());
    // rowButton is a row's own action button; with every row ready, none is shown.
    for (const QPushButton* button : window->findChildren<QPushButton*>("rowButton")) EXPECT_FALSE(button->isVisible());
    renderAndCheck(*window, "3-duo-streaming-installed");

    // Return presses the open button, the default one, even with the focus elsewhere.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // The focus is on another button, so launching the main application shows that Return goes to
    // the default button.
    window->findChild<QPushButton*>("learnMore")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(desktop.mainApplicationLaunches, 1);
    EXPECT_TRUE(desktop.opened.empty()) << "not the learn-more button";
}

// Switches to German before the window opens, and TearDown switches back. The long install folder
// does not exist, so clicking the location row's button makes the copy fail, and the message
// naming that folder wraps over several lines.
TEST_F(HelperWindowRender, LongCopyFailureInGerman) {
    useLanguage("de");
    installParent = QStringLiteral("/nicht-vorhanden/ein/ziemlich/langer/Installationsordner/"
                                   "fuer-Anwendungen-mit-ungewoehnlich-langen-Namen/");
    auto window = open();
    // The window title stays the same in German.
    EXPECT_EQ(window->windowTitle(), "Orbisel Helper");
    const int before = window->height();
    // front() is the location row's button.
    window->findChildren<QPushButton*>("rowButton").front()->click();
    const QString detail = details(*window).front();
    EXPECT_TRUE(detail.startsWith("Der Helfer konnte nicht kopiert werden: /nicht-vorhanden")) << detail.toStdString();
    settle(*window);
    EXPECT_GT(window->height(), before) << "the wrapped failure makes the window taller";
    EXPECT_EQ(window->findChild<TextBlock*>("sectionTitle")->text(), "EINRICHTUNG");
    renderAndCheck(*window, "4-copy-failure-de");
}

}  // namespace

namespace {

// The view polls only while the window is shown, and the first request waits for the first frame,
// so show() alone sends nothing. Six requests mean two full passes over the three streams. After
// hide(), one more round of events sends no request.
TEST(HelperWindowLoop, PollsWhileShownStartingAfterTheFirstFrame) {
    ScriptedServer server;
    RecordingDesktop desktop;
    // Empty stop and terminate callbacks and no device-support check; only polling is under test.
    HelperWindow window(WindowServices{server.function(), {}, {}, {}}, desktop.environment());
    EXPECT_FALSE(window.view().polling());
    window.show();
    EXPECT_TRUE(window.view().polling());
    EXPECT_TRUE(server.requests.empty()) << "nothing is polled before the first frame";
    ASSERT_TRUE(eventuallyServing([&] { return server.requests.size() >= 6; })) << "two passes of three streams";

    window.hide();
    EXPECT_FALSE(window.view().polling());
    const auto polled = server.requests.size();
    QCoreApplication::processEvents();
    EXPECT_EQ(server.requests.size(), polled);
}

}  // namespace

namespace {

// When there is no application icon, the 56 by 56 icon label keeps its place, so the title's
// position is the same with and without an icon.
TEST(HelperWindowHeader, KeepsItsLayoutWithoutAnIcon) {
    ScriptedServer server;
    RecordingDesktop desktop;
    // Builds and lays out a window in its own scope and returns the title's position in window
    // coordinates and whether the icon label has no pixmap; the window is destroyed on return.
    const auto titlePosition = [&] {
        HelperWindow window(WindowServices{server.function(), {}, {}, {}}, desktop.environment());
        window.show();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const auto* icon = window.findChild<QLabel*>("icon");
        EXPECT_EQ(icon->size(), QSize(56, 56));
        return std::pair(window.findChild<TextBlock*>("title")->mapTo(&window, QPoint(0, 0)), icon->pixmap().isNull());
    };
    const auto [withIcon, noPixmap] = titlePosition();
    EXPECT_FALSE(noPixmap);
    const QIcon saved = QApplication::windowIcon();
    // The application icon is global, so it is restored right after the second window, letting
    // later tests see the original icon.
    QApplication::setWindowIcon(QIcon());
    const auto [withoutIcon, emptyPlace] = titlePosition();
    QApplication::setWindowIcon(saved);
    EXPECT_TRUE(emptyPlace);
    EXPECT_EQ(withoutIcon, withIcon);
}

}  // namespace
