/*
 * Runs the Google Test suite inside a QApplication on the offscreen platform, with one
 * translations object that lives for the whole run.
 */
#include "WindowTestSupport.h"

#include "Localization.h"

#include <QApplication>
#include <QIcon>
#include <gtest/gtest.h>

namespace {
// Null until main points it at its local object; useLanguage dereferences it, so it may only be
// called once main has set it.
orbisel::HelperTranslations* translations = nullptr;
}

void orbisel::testing::useLanguage(const QString& localization) {
    translations->install(QStringLiteral(ORBISEL_APP_DIR "/translations"), {localization});
}

// Widgets on Qt's offscreen platform, in English unless a test says otherwise.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Must be set before the QApplication is constructed, which is when the platform plugin is
    // chosen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(ORBISEL_APP_DIR "/orbisel-helper.png")));
    orbisel::HelperTranslations english;
    translations = &english;
    orbisel::testing::useLanguage("en");
    return RUN_ALL_TESTS();
}
