#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QTranslator;

namespace orbisel {

// The languages a translations folder ships, as localisation identifiers ("de", "pt-BR"),
// one per orbisel_helper_*.qm file.
QStringList shippedLocalizations(const QString& folder);

// The first shipped localisation the user asks for, going through `uiLanguages` in the
// user's order and, for each, from the most specific form to the least ("de-AT" then "de");
// "en" when none matches.
QString preferredLocalization(const QStringList& shipped, const QStringList& uiLanguages);

// The window's texts: one translator, installed on the application, in the preferred
// language. Main thread only.
class HelperTranslations {
public:
    HelperTranslations();
    ~HelperTranslations();

    // Replaces the installed texts with those of the preferred language among the ones
    // `folder` ships, English when that one cannot be loaded. False when none could be:
    // the texts then show their ids.
    bool install(const QString& folder, const QStringList& uiLanguages);

    // The localisation whose texts are shown, "en" when none are; the guide page's locale.
    const QString& localization() const { return localization_; }

private:
    void remove();

    std::unique_ptr<QTranslator> translator_;
    QString localization_ = QStringLiteral("en");
};

}  // namespace orbisel
