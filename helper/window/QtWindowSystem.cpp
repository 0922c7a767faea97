#include "QtWindowSystem.h"

#include "Translations.h"

#include <QApplication>
#include <QIcon>

#include <filesystem>

namespace orbisel {

QtWindowSystem::QtWindowSystem(std::unique_ptr<QApplication> application, const QString& appFolder)
    : application_(std::move(application)) {
    QApplication::setQuitOnLastWindowClosed(false);  // the reaper decides when to end
    QApplication::setWindowIcon(QIcon(appFolder + "/orbisel-helper.png"));
    installHelperTranslations(*application_, appFolder + "/translations");
}

QtWindowSystem::~QtWindowSystem() = default;

QCoreApplication& QtWindowSystem::application() { return *application_; }

std::unique_ptr<HelperWindowHandle> QtWindowSystem::openWindow(PollFunction poll, std::function<void()> onClosed) {
    auto* window = new HelperWindow(std::move(poll));
    QObject::connect(window, &HelperWindow::closed, window, std::move(onClosed));
    return std::make_unique<QtHelperWindowHandle>(window);
}

QtHelperWindowHandle::~QtHelperWindowHandle() {
    if (window_) {
        window_->hide();
        window_->deleteLater();
    }
}

}  // namespace orbisel

orbisel::WindowSystem* orbisel_create_window_system(int* argc, char** argv) {
    auto application = std::make_unique<QApplication>(*argc, argv);
    const auto folder = QString::fromStdString(std::filesystem::read_symlink("/proc/self/exe").parent_path().string());
    return new orbisel::QtWindowSystem(std::move(application), folder);
}
