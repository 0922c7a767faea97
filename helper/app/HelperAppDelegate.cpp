#include "HelperAppDelegate.h"

namespace orbisel {

HelperAppDelegate::HelperAppDelegate(bool serve, Environment environment)
    : environment_(std::move(environment)), serve_(serve),
      server_(environment_.makeSource, environment_.clock) {
    reaper_.setInterval(kReaperIntervalMs);
    connect(&reaper_, &QTimer::timeout, this, &HelperAppDelegate::reapAndQuitIfIdle);
    server_.setShowWindowRequestHandler([this] { return onShowWindowRequest(); });
}

HelperAppDelegate::~HelperAppDelegate() {
    window_.reset();
    server_.stop();
}

bool HelperAppDelegate::applicationDidFinishLaunching() {
    if (!server_.start()) return false;
    if (!serve_) showWindow();
    reaper_.start();
    return true;
}

bool HelperAppDelegate::onShowWindowRequest() {
    if (!environment_.windows) {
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
    if (!environment_.windows) return;
    if (!window_) {
        window_ = environment_.windows->openWindow(
            WindowServices{
                .poll = [this](const OrbiselHelperWire::PollRequest& request) { return server_.poll(request); },
                .stopServer = [this] { server_.stop(); },
                .terminate = environment_.terminate,
                .deviceSupportFailure = environment_.deviceSupportFailure,
            },
            [this] { windowWillClose(); });
    }
    window_->bringToFront();
}

void HelperAppDelegate::windowWillClose() { window_.reset(); }

void HelperAppDelegate::reapAndQuitIfIdle() {
    server_.reap(kSessionIdleLimit);
    const double now = environment_.clock.now();
    if (window_) return;
    if (server_.hasSessions() || now - server_.lastActivity() <= kApplicationIdleLimit) return;
    // A client that connected just now is served first; ending would leave it waiting for
    // the next helper, or, on a socket of our own, drop it.
    if (server_.hasPendingClients()) return;
    environment_.terminate();
}

}  // namespace orbisel
