#include "QtWindowSystem.h"
#include "TestWindowSystem.h"

#include <QApplication>
#include <gtest/gtest.h>

namespace {
orbisel::QtWindowSystem* windowSystem = nullptr;
}

orbisel::QtWindowSystem& orbisel::testing::testWindowSystem() { return *windowSystem; }

// Windows are real widgets on Qt's offscreen platform, with the translations and icon of
// the application folder: no display needed.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    orbisel::QtWindowSystem system(std::make_unique<QApplication>(argc, argv), ORBISEL_APP_DIR);
    windowSystem = &system;
    return RUN_ALL_TESTS();
}
