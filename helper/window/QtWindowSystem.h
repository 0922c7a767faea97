#pragma once

#include "HelperWindow.h"
#include "WindowSystem.h"

#include <QPointer>

#include <memory>

class QApplication;

namespace orbisel {

// The window system on Qt Widgets.
class QtWindowSystem final : public WindowSystem {
public:
    // Takes the application object; loads the translations and the icon from `appFolder`.
    QtWindowSystem(std::unique_ptr<QApplication> application, const QString& appFolder);
    ~QtWindowSystem() override;

    QCoreApplication& application() override;
    std::unique_ptr<HelperWindowHandle> openWindow(PollFunction poll, std::function<void()> onClosed) override;

private:
    std::unique_ptr<QApplication> application_;
};

// The widget behind a handle; deleted through the event loop with the handle, since the
// handle usually goes while the widget is still inside its close event.
class QtHelperWindowHandle final : public HelperWindowHandle {
public:
    explicit QtHelperWindowHandle(HelperWindow* window) : window_(window) {}
    ~QtHelperWindowHandle() override;
    void bringToFront() override { window_->bringToFront(); }
    HelperWindow* widget() const { return window_; }

private:
    QPointer<HelperWindow> window_;
};

}  // namespace orbisel
