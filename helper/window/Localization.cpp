/*
 * Finds the translation files a folder ships, picks the best match for the user's languages and
 * installs one QTranslator for it. File names and localisation ids convert into each other by
 * swapping '_' and '-'. install() first removes any earlier translator, then tries the preferred
 * localisation and English in turn.
 */
#include "Localization.h"

#include <QCoreApplication>
#include <QDir>
#include <QTranslator>

namespace orbisel {
namespace {

const QString kPrefix = QStringLiteral("orbisel_helper_");

QString fileFor(const QString& localization) {
    // "pt-BR" becomes "orbisel_helper_pt_BR.qm".
    return kPrefix + QString(localization).replace(u'-', u'_') + QStringLiteral(".qm");
}

}  // namespace

QStringList shippedLocalizations(const QString& folder) {
    QStringList found;
    for (const QString& file : QDir(folder).entryList({kPrefix + "*.qm"}, QDir::Files, QDir::Name))
        found << file.mid(kPrefix.size()).chopped(3).replace(u'_', u'-');
    return found;
}

QString preferredLocalization(const QStringList& shipped, const QStringList& uiLanguages) {
    for (QString wanted : uiLanguages) {
        wanted.replace(u'_', u'-');
        // "de_DE.UTF-8@euro" as LANG writes it: the language tag alone.
        wanted = wanted.section(u'.', 0, 0).section(u'@', 0, 0);
        while (!wanted.isEmpty()) {
            for (const QString& candidate : shipped)
                if (candidate.compare(wanted, Qt::CaseInsensitive) == 0) return candidate;
            const qsizetype cut = wanted.lastIndexOf(u'-');
            // Drops the last subtag, "de-AT" to "de" to empty, which ends the loop and moves on to
            // the next language.
            wanted.truncate(cut < 0 ? 0 : cut);
        }
    }
    return QStringLiteral("en");
}

HelperTranslations::HelperTranslations() = default;

HelperTranslations::~HelperTranslations() { remove(); }

void HelperTranslations::remove() {
    // Detaches only while an application exists; the translator is deleted either way and the
    // locale goes back to "en".
    if (translator_ && QCoreApplication::instance()) QCoreApplication::removeTranslator(translator_.get());
    translator_.reset();
    localization_ = QStringLiteral("en");
}

bool HelperTranslations::install(const QString& folder, const QStringList& uiLanguages) {
    remove();
    const QString preferred = preferredLocalization(shippedLocalizations(folder), uiLanguages);
    for (const QString& localization : {preferred, QStringLiteral("en")}) {
        auto translator = std::make_unique<QTranslator>();
        if (!translator->load(fileFor(localization), folder)) continue;
        // A file that loads but cannot be installed ends the attempt without trying English,
        // leaving the locale at "en".
        if (!QCoreApplication::installTranslator(translator.get())) return false;
        translator_ = std::move(translator);
        localization_ = localization;
        return true;
    }
    return false;
}

}  // namespace orbisel
