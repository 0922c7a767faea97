#pragma once

#include "HelperWindow.h"
#include "Localization.h"
#include "WindowSystem.h"

#include <QPointer>

#include <memory>

class QApplication;

namespace orbisel {

// The window system on Qt Widgets.
class QtWindowSystem final : public WindowSystem {
public:
    // Takes the application object; loads the translations and the icon from `appFolder`,
    // in the user's language.
    QtWindowSystem(std::unique_ptr<QApplication> application, const QString& appFolder);
    ~QtWindowSystem() override;

    QCoreApplication& application() override;
    std::unique_ptr<HelperWindowHandle> openWindow(WindowServices services, std::function<void()> onClosed) override;

    // Shows the texts in the first of `uiLanguages` the application ships; windows opened
    // from then on use them.
    void useLanguages(const QStringList& uiLanguages);
    // The desktop as windows opened from now on see it (tests replace parts of it).
    SetupEnvironment& environment() { return environment_; }

private:
    std::unique_ptr<QApplication> application_;
    QString translationsFolder_;
    HelperTranslations translations_;
    SetupEnvironment environment_;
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
