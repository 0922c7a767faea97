/*
 * Table-driven check of duoGuideURL. The locale becomes a path segment before the page name unless
 * it is "en" or empty. A present section, even an empty one, becomes a fragment. Characters that
 * would end the segment or fragment are percent-encoded.
 */
#include "orbisel/wire/GuideUrl.h"

#include <gtest/gtest.h>

using OrbiselHelperWire::duoGuideURL;

TEST(GuideUrl, LocaleSegmentAndSectionFragment) {
    // A nullopt section and an empty section differ: the empty one still produces a trailing '#'.
    const struct {
        std::string_view locale;
        std::optional<std::string_view> section;
        std::string url;
    } cases[] = {
        {"en", std::nullopt, "https://orbisel.app/iphone-duo-screen-recording"},
        {"de", std::nullopt, "https://orbisel.app/de/iphone-duo-screen-recording"},
        {"en-GB", std::nullopt, "https://orbisel.app/en-GB/iphone-duo-screen-recording"},
        {"EN", std::nullopt, "https://orbisel.app/EN/iphone-duo-screen-recording"},  // exact match only
        {"zh-Hans", std::nullopt, "https://orbisel.app/zh-Hans/iphone-duo-screen-recording"},
        {"pt-BR", std::nullopt, "https://orbisel.app/pt-BR/iphone-duo-screen-recording"},
        {"en", "pairing", "https://orbisel.app/iphone-duo-screen-recording#pairing"},
        {"fr", "pairing", "https://orbisel.app/fr/iphone-duo-screen-recording#pairing"},
        {"en", "", "https://orbisel.app/iphone-duo-screen-recording#"},
        // Text that would otherwise leave its segment or fragment is encoded.
        {"../x?y#z", std::nullopt, "https://orbisel.app/..%2Fx%3Fy%23z/iphone-duo-screen-recording"},
        {"de", "a b#c%", "https://orbisel.app/de/iphone-duo-screen-recording#a%20b%23c%25"},
        {"", std::nullopt, "https://orbisel.app/iphone-duo-screen-recording"},
    };
    // The failure message prints the locale and the section, or "(none)", to identify the row.
    for (const auto& c : cases)
        EXPECT_EQ(duoGuideURL(c.locale, c.section), c.url) << c.locale << " " << c.section.value_or("(none)");
}
