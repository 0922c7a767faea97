#include "Translations.h"

#include <QApplication>
#include <gtest/gtest.h>

// Windows are real widgets on Qt's offscreen platform: no display needed.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The translations as the application folder ships them.
    if (!orbisel::installHelperTranslations(app, ORBISEL_APP_DIR "/translations")) return 1;
    return RUN_ALL_TESTS();
}
