/*
 * Tests choosing and loading the helper's translations from the application's translations folder.
 * preferredLocalization matches the user's language list against the shipped names. Each .qm file
 * must translate every text and give value formats that take the right number of doubles.
 * HelperTranslations installs the chosen language and falls back to English.
 */
#include "LiveTexts.h"
#include "Localization.h"
#include "TextKeys.h"
#include "ValueFormat.h"

#include <QTranslator>
#include <gtest/gtest.h>

using namespace orbisel;

namespace {

// The real translations folder, so the tests check the files that ship.
const QString kTranslations = QStringLiteral(ORBISEL_APP_DIR "/translations");

// Case, encoding and modifier are ignored, and an entry matches a shipped name exactly or after
// its region is dropped. The first matching entry wins, and no match gives English; pt-PT drops to
// pt, which is not shipped.
TEST(Localization, PreferredLocalizationFollowsTheUsersOrder) {
    const QStringList shipped{"de", "en", "fr", "pt-BR", "zh-Hans"};
    const struct {
        QStringList ui;
        const char* expected;
    } cases[] = {
        {{"de-DE", "en-US"}, "de"},
        {{"fr_CA"}, "fr"},
        {{"de_AT.UTF-8@euro"}, "de"},  // as LANG writes it
        {{"it-IT", "fr-FR", "de"}, "fr"},  // the first the application has
        {{"en-GB", "de"}, "en"},
        {{"pt-BR"}, "pt-BR"},
        {{"pt-PT"}, "en"},  // pt-BR is not pt
        {{"zh-Hans-CN"}, "zh-Hans"},
        {{"ZH-hans"}, "zh-Hans"},
        {{"ja", "C"}, "en"},
        {{}, "en"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(preferredLocalization(shipped, c.ui), c.expected) << c.ui.join(',').toStdString();
    // With no shipped languages at all, the result is still English.
    EXPECT_EQ(preferredLocalization({}, {"de"}), "en");
}

// Every language the application ships has every text, and value formats that take
// exactly their numbers: a missing or broken text fails here rather than in the window.
TEST(Localization, ShippedTranslationsAreComplete) {
    EXPECT_EQ(shippedLocalizations(kTranslations), (QStringList{"de", "en", "fr"}));
    for (const QString language : {"en", "de", "fr"}) {
        SCOPED_TRACE(language.toStdString());
        QTranslator translator;
        ASSERT_TRUE(translator.load("orbisel_helper_" + language, kTranslations));
        for (const char* id : text::all)
            EXPECT_FALSE(translator.translate(nullptr, id).isEmpty()) << id << " is not translated";
        for (const LiveRow& row : kLiveRows) {
            const QString format = translator.translate(nullptr, row.value);
            EXPECT_TRUE(formatTakesDoubles(format.toStdString(), row.arguments))
                << row.value << " = \"" << format.toStdString() << "\" must take " << row.arguments << " doubles";
            if (language == "en") {
                EXPECT_EQ(format.toStdString(), row.englishValue) << "the built-in fallback";
            }
        }
        const QString failed = translator.translate(nullptr, text::checkLocationFailed);
        // The failure text must hold %1 exactly once for the one value it is filled with.
        EXPECT_EQ(failed.count(QLatin1String("%1")), 1) << failed.toStdString();
    }
}

TEST(Localization, InstallPicksTheLanguageAndFallsBackToEnglish) {
    HelperTranslations translations;
    // fr-BE falls back to fr, and installing switches qtTrId to French at once.
    ASSERT_TRUE(translations.install(kTranslations, {"fr-BE"}));
    EXPECT_EQ(translations.localization(), "fr");
    EXPECT_EQ(qtTrId(text::learnMore), "En savoir plus");
    ASSERT_TRUE(translations.install(kTranslations, {"sv-SE"}));
    EXPECT_EQ(translations.localization(), "en");
    // A folder without translations fails and leaves English in place.
    EXPECT_FALSE(translations.install("/nonexistent", {"de"}));
    EXPECT_EQ(translations.localization(), "en");
}

}  // namespace
