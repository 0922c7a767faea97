#include "HelperAppDelegate.h"

#include "HelperWindow.h"

namespace orbisel {

HelperAppDelegate::HelperAppDelegate(bool serve, Environment environment)
    : environment_(std::move(environment)), serve_(serve),
      server_(environment_.makeSource, environment_.clock) {
    reaper_.setInterval(kReaperIntervalMs);
    connect(&reaper_, &QTimer::timeout, this, &HelperAppDelegate::reapAndQuitIfIdle);
    server_.setShowWindowRequestHandler([this] { return onShowWindowRequest(); });
}

HelperAppDelegate::~HelperAppDelegate() {
    delete window_;
    server_.stop();
}

bool HelperAppDelegate::applicationDidFinishLaunching() {
    if (!server_.start()) return false;
    if (!serve_) showWindow();
    reaper_.start();
    return true;
}

bool HelperAppDelegate::onShowWindowRequest() {
    if (!environment_.windowsAvailable) {
        // Hand the port to the process that asked: it has a window system and will take
        // over as soon as this one has stopped serving, after the reply has gone out.
        QTimer::singleShot(0, this, [this] {
            server_.stop();
            environment_.terminate();
        });
        return false;
    }
    showWindow();
    return true;
}

void HelperAppDelegate::showWindow() {
    if (!environment_.windowsAvailable) return;
    if (!window_) {
        window_ = new HelperWindow(server_);
        connect(window_, &HelperWindow::closed, this, &HelperAppDelegate::windowWillClose);
    }
    window_->bringToFront();
}

void HelperAppDelegate::windowWillClose() {
    if (!window_) return;
    window_->deleteLater();  // we are inside its close event
    window_ = nullptr;
}

void HelperAppDelegate::reapAndQuitIfIdle() {
    server_.reap(kSessionIdleLimit);
    const double now = environment_.clock.now();
    if (window_) return;
    if (!server_.hasSessions() && now - server_.lastActivity() > kApplicationIdleLimit) environment_.terminate();
}

}  // namespace orbisel
