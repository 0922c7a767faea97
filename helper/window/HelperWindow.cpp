/*
 * Hosts the HelperWindowView in a margin-free layout. It keeps the window fixed at kWidth wide and
 * at the height the layout needs, refitting after every layout request.
 */
#include "HelperWindow.h"

#include "HelperWindowView.h"
#include "TextKeys.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace orbisel {

HelperWindow::HelperWindow(WindowServices services, SetupEnvironment environment)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      view_(new HelperWindowView(std::move(services), std::move(environment), this)) {
    setWindowTitle(qtTrId(text::title));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    fitToContent();
}

void HelperWindow::fitToContent() {
    // The width is fixed; the height is whatever the wrapped texts need at that width.
    layout()->activate();
    const int height = layout()->heightForWidth(kWidth);
    // The size is only set when it differs, so a refit that changes nothing does not resize again.
    if (size() != QSize(kWidth, height)) setFixedSize(kWidth, height);
}

bool HelperWindow::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // This runs after the base handling, so the layout has dealt with the request before it is
    // measured.
    if (event->type() == QEvent::LayoutRequest) fitToContent();
    return handled;
}

void HelperWindow::bringToFront() {
    // The window is centred only the first time. Later calls keep wherever the user moved it.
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
    // Closing is accepted here, and the owner decides what follows through this signal.
    emit closed();
}

}  // namespace orbisel
