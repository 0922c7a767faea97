/*
 * Loads the helper's translation from `folder`, trying each of the user's locale languages before
 * the English file, and installs it on `app`.
 */
#include "Translations.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

namespace orbisel {

bool installHelperTranslations(QCoreApplication& app, const QString& folder) {
    auto* translator = new QTranslator(&app);
    if (translator->load(QLocale(), "orbisel_helper", "_", folder) || translator->load("orbisel_helper_en", folder))
        return QCoreApplication::installTranslator(translator);
    // Neither file loaded, so the unused translator is freed now instead of living on as a child
    // of `app`.
    delete translator;
    return false;
}

}  // namespace orbisel
