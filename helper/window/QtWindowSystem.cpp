/*
 * Builds the Qt side of the window system. The factory resolves the running executable, creates
 * the QApplication and passes both to QtWindowSystem, which loads the icon and translations from
 * the executable's folder. The chosen localisation is written into the environment that every
 * later openWindow passes to its new window. Each handle hides its widget and deletes it through
 * the event loop.
 */
#include "QtWindowSystem.h"

#include <QApplication>
#include <QIcon>
#include <QLocale>
#include <QPixmap>

#include <filesystem>
#include <system_error>

namespace orbisel {

QtWindowSystem::QtWindowSystem(std::unique_ptr<QApplication> application, const QString& appFolder)
    : application_(std::move(application)), translationsFolder_(appFolder + "/translations"),
      environment_(SetupEnvironment::desktop()) {
    QApplication::setQuitOnLastWindowClosed(false);  // the reaper decides when to end
    // Only an icon that loads: the header leaves its place empty otherwise.
    const QPixmap icon(appFolder + "/orbisel-helper.png");
    if (!icon.isNull()) QApplication::setWindowIcon(QIcon(icon));
    // Runs before any window exists, so the first window already shows the user's language.
    useLanguages(QLocale::system().uiLanguages());
}

QtWindowSystem::~QtWindowSystem() = default;

QCoreApplication& QtWindowSystem::application() { return *application_; }

void QtWindowSystem::useLanguages(const QStringList& uiLanguages) {
    translations_.install(translationsFolder_, uiLanguages);
    environment_.guideLocale = translations_.localization();
}

std::unique_ptr<HelperWindowHandle> QtWindowSystem::openWindow(WindowServices services, std::function<void()> onClosed) {
    auto* window = new HelperWindow(std::move(services), environment_);
    // With the window as context, the connection goes when the window is deleted.
    QObject::connect(window, &HelperWindow::closed, window, std::move(onClosed));
    return std::make_unique<QtHelperWindowHandle>(window);
}

QtHelperWindowHandle::~QtHelperWindowHandle() {
    // The QPointer is null once the widget is gone, so only a live widget is hidden and scheduled
    // for deletion.
    if (window_) {
        window_->hide();
        window_->deleteLater();
    }
}

}  // namespace orbisel

orbisel::WindowSystem* orbisel_create_window_system(int* argc, char** argv, std::string* error) {
    std::string ignored;
    // A null error pointer sends the message into a local string that is dropped.
    std::string& reason = error ? *error : ignored;
    try {
        std::error_code failed;
        // Resolves the link to the real executable, whose folder holds the icon and translations.
        const auto executable = std::filesystem::read_symlink("/proc/self/exe", failed);
        if (failed) {
            reason = "cannot find the application folder: " + failed.message();
            return nullptr;
        }
        // QApplication keeps references to argc and argv, so the caller's must outlive it.
        auto application = std::make_unique<QApplication>(*argc, argv);
        const auto folder = QString::fromStdString(executable.parent_path().string());
        return new orbisel::QtWindowSystem(std::move(application), folder);
    } catch (const std::exception& e) {
        reason = std::string("cannot start the window system: ") + e.what();
        return nullptr;
    }
}
