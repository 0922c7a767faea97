/*
 * Checks that Uuid::random yields distinct version-4 values printed as 36 upper-case characters
 * that parse back to the same text. Parse must reject every non-canonical spelling in the list.
 */
#include "orbisel/wire/Uuid.h"

#include <gtest/gtest.h>

#include <set>

using OrbiselHelperWire::Uuid;

TEST(Uuid, RandomIsVersion4AndPrintsCanonicalUpperCase) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string text = Uuid::random().toString();
        ASSERT_EQ(text.size(), 36u);
        // Index 14 holds the version digit; index 19 holds the variant digit, which must be 8, 9,
        // A or B.
        EXPECT_EQ(text[14], '4');
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);
        for (char c : text) EXPECT_TRUE(c == '-' || std::isdigit(c) || (c >= 'A' && c <= 'F')) << text;
        EXPECT_EQ(Uuid::parse(text)->toString(), text);
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(Uuid, ParseRejectsNonCanonicalForms) {
    // Rejected forms: empty text, no hyphens, 35 characters, a trailing space, a '+' separator, a
    // non-hex 'G' and a misplaced hyphen.
    for (const char* bad : {"", "0F1E2D3C4B5A49788695A4B3C2D1E0F0", "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F",
                            "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0 ", "0F1E2D3C+4B5A-4978-8695-A4B3C2D1E0F0",
                            "0G1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0", "0F1E2D3C-4B5A-4978-8695A-4B3C2D1E0F0"})
        EXPECT_FALSE(Uuid::parse(bad)) << bad;
}
