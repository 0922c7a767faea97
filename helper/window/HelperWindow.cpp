#include "HelperWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

namespace orbisel {

HelperWindow::HelperWindow(PollFunction poll)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      poll_(std::move(poll)) {
    //% "Orbisel Helper"
    setWindowTitle(qtTrId("helper.title"));
    setFixedSize(kWidth, kHeight);
}

void HelperWindow::bringToFront() {
    if (!placed_) {
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
        placed_ = true;
    }
    show();
    raise();
    activateWindow();
}

void HelperWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    emit closed();
}

}  // namespace orbisel
