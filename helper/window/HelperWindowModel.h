#pragma once

#include "ApplicationCopy.h"
#include "LiveReadings.h"
#include "WindowSystem.h"

#include <QString>
#include <QUrl>

#include <array>
#include <filesystem>
#include <functional>
#include <optional>

namespace orbisel {

// One row of a card: a setup check or a live reading.
struct CheckRow {
    bool ready = false;
    QString title;
    QString detail;
    QString action;  // the button's label; empty when the row has no button

    bool operator==(const CheckRow&) const = default;
};

// Everything the window shows, in its language; made afresh on every rebuild.
struct WindowContent {
    QString title, subtitle, setupTitle, liveTitle;
    CheckRow location, deviceSupport;
    std::array<CheckRow, 3> live;  // top to bottom: Duo hinge, attitude, lid
    QString readiness;
    QString learnMore;
    QString openOrbisel;  // empty when the main application is not installed

    bool operator==(const WindowContent&) const = default;
};

// Where the window meets the desktop and the file system; the defaults are the real ones,
// tests replace them.
struct SetupEnvironment {
    // The running executable; its folder is the application folder. Asked on every rebuild.
    std::function<std::filesystem::path()> executable;
    // The folder the application folder belongs in, with its trailing slash.
    QString installParent;
    TrashFunction trash;
    std::function<void(const QUrl&)> openUrl;
    std::function<bool()> mainApplicationInstalled;
    std::function<void()> launchMainApplication;
    // Starts a program as a new process of its own; false when it could not.
    std::function<bool(const std::filesystem::path&)> startDetached;
    // The guide page's locale: the localisation the texts are shown in.
    QString guideLocale = QStringLiteral("en");

    static SetupEnvironment desktop();
};

// The window's state and decisions without any widget: the live readings, the setup
// checks, the texts of every row and what each button does. Main thread only.
class HelperWindowModel {
public:
    HelperWindowModel(WindowServices services, SetupEnvironment environment);

    // One pass of the poll loop; true when the content may have changed. Does nothing once
    // the helper is handing over to its copy.
    bool pollPass();
    WindowContent content() const;

    bool locationPasses() const;
    bool ready() const;  // the readiness note's rule

    // The buttons.
    void moveToApplications();
    void openDeviceSupport();
    void learnMore();
    void openMainApplication();

    const LiveReadings& readings() const { return readings_; }
    const std::optional<QString>& moveError() const { return moveError_; }
    bool handingOver() const { return handingOver_; }

private:
    WindowServices services_;
    SetupEnvironment environment_;
    LiveReadings readings_;
    std::optional<QString> moveError_;
    bool handingOver_ = false;
};

// The copy failure's text in the current language, around the system's description.
QString copyFailedText(const QString& description);

}  // namespace orbisel
