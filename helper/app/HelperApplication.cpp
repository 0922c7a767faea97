#include "HelperApplication.h"

#include "HelperAppDelegate.h"
#include "LaunchOptions.h"
#include "QuitOnSignals.h"
#include "ReopenRequest.h"
#include "WindowModule.h"

#include "HandedOverSocket.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace orbisel {
namespace {

constexpr auto kHandoverWait = std::chrono::seconds(5);

void quitSoon() {
    // Also works before the event loop runs, where a plain quit() would be lost.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

// Another helper holds the port. With --serve there is nothing to do; otherwise the user
// asked for the window, which the running helper shows, or hands the port over to us.
int whenPortTaken(bool serve, HelperAppDelegate& delegate, QCoreApplication& app) {
    if (serve) {
        std::fprintf(stderr, "OrbiselHelper: another helper is already serving.\n");
        return 0;
    }
    std::string error;
    if (askRunningHelperToShowWindow(error) == ReopenOutcome::shown) return 0;
    // Handing over, or it could not be reached because it is ending right now: take the
    // port as soon as it is free.
    const auto deadline = std::chrono::steady_clock::now() + kHandoverWait;
    while (std::chrono::steady_clock::now() < deadline) {
        if (delegate.applicationDidFinishLaunching()) return app.exec();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::fprintf(stderr, "OrbiselHelper: the running helper could not show its window%s%s\n",
                 error.empty() ? "." : ": ", error.c_str());
    return 1;
}

}  // namespace

int runHelperApplication(int argc, char** argv) {
    // First, before any thread exists: it changes the environment.
    const port::HandedOverSocket handedOver = port::HandedOverSocket::take();
    if (!handedOver.error.empty()) {
        std::fprintf(stderr, "OrbiselHelper: %s\n", handedOver.error.c_str());
        return 1;
    }
    const LaunchOptions options = LaunchOptions::parse({argv, argv + argc});
    if (!options.serve && !windowSystemAvailable()) {
        std::fprintf(stderr,
                     "OrbiselHelper: there is no display to show the window on.\n"
                     "Start it with %s to serve readings without a window.\n",
                     kServeArgument);
        return 1;
    }

    // Serving only needs an event loop; the window system is loaded just for the window.
    std::unique_ptr<QCoreApplication> plainApp;
    std::unique_ptr<WindowSystem> windows;
    if (options.serve) {
        plainApp = std::make_unique<QCoreApplication>(argc, argv);
    } else {
        std::string error;
        windows = loadWindowSystem(argc, argv, error);
        if (!windows) {
            std::fprintf(stderr, "OrbiselHelper: cannot load the window module: %s\n", error.c_str());
            return 1;
        }
    }
    QCoreApplication& app = windows ? windows->application() : *plainApp;
    QuitOnSignals quitOnSignals;
    HelperAppDelegate delegate(options.serve, {.terminate = quitSoon, .windows = windows.get()});
    if (handedOver.present()) delegate.server().adoptPortSocket(handedOver.fd);

    if (delegate.applicationDidFinishLaunching()) return app.exec();
    if (delegate.server().portNameTaken()) return whenPortTaken(options.serve, delegate, app);
    std::fprintf(stderr, "OrbiselHelper: cannot serve: %s\n", delegate.server().portError().c_str());
    return 1;
}

}  // namespace orbisel
