// The baseline for the window's first frame: a Qt Widgets program that shows one label.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("Orbisel Helper"));
    label.show();
    return QApplication::exec();
}
