#pragma once

#include "DeviceSupport.h"
#include "HelperServer.h"
#include "SourceFactory.h"
#include "UptimeClock.h"
#include "WindowSystem.h"

#include <QObject>
#include <QTimer>

#include <functional>

namespace orbisel {

// The application's spine: owns the server and the window, starts serving at launch and
// ends the application once nobody needs it. Main thread only.
class HelperAppDelegate : public QObject {
    Q_OBJECT
public:
    static constexpr int kReaperIntervalMs = 1000;
    static constexpr double kSessionIdleLimit = 5.0;
    static constexpr double kApplicationIdleLimit = 20.0;

    struct Environment {
        const UptimeClock& clock = SystemUptimeClock::shared();
        // Asks the application to end; the event loop then returns.
        std::function<void()> terminate;
        // Absent under --serve: there is no window system to show a window on.
        WindowSystem* windows = nullptr;
        SourceFactory makeSource = orbisel::makeSource;
        // What the window's device-support check shows.
        DeviceSupportFailure deviceSupportFailure = orbisel::deviceSupportFailure;
    };

    HelperAppDelegate(bool serve, Environment environment);
    ~HelperAppDelegate() override;

    // Starts serving, shows the window unless serving only, starts the reaper. False when
    // the port could not be registered: the caller then ends the application.
    bool applicationDidFinishLaunching();
    // Shows the window, or brings the open one to the front.
    void showWindow();
    // One reaper tick.
    void reapAndQuitIfIdle();

    HelperServer& server() { return server_; }
    HelperWindowHandle* window() const { return window_.get(); }
    bool reaperRunning() const { return reaper_.isActive(); }

private:
    bool onShowWindowRequest();
    void windowWillClose();

    Environment environment_;
    bool serve_;
    HelperServer server_;
    std::unique_ptr<HelperWindowHandle> window_;
    QTimer reaper_;
};

}  // namespace orbisel
