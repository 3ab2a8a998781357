/*
 * Runs escapeMarkup over a table of inputs: the ampersand, angle brackets and double quotes become
 * entities, the apostrophe does so only when the flag is true, and UTF-8 bytes, tabs and line ends
 * pass unchanged.
 */
#include "base/MarkupText.h"

#include <gtest/gtest.h>

#include <string>

using vesk::base::escapeMarkup;

TEST(MarkupText, EntitiesForMarkupAndApostrophesOnlyWhenAsked)
{
    const struct {
        std::string text;
        bool apostrophes;
        std::string escaped;
    } cases[] = {
        {"plain ASCII, digits 0-9", true, "plain ASCII, digits 0-9"},
        {"a&b<c>d\"e'f", true, "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
        {"a&b<c>d\"e'f", false, "a&amp;b&lt;c&gt;d&quot;e'f"},
        {"&amp;", true, "&amp;amp;"},
        {"caf\xC3\xA9 \xE2\x80\x94 \t\n", true, "caf\xC3\xA9 \xE2\x80\x94 \t\n"},
        {"", false, ""},
    };
    // Escaping is not idempotent: the ampersand of a finished entity is escaped again, so text
    // must go through once.
    for (const auto &c : cases)
        EXPECT_EQ(escapeMarkup(c.text, c.apostrophes), c.escaped) << c.text;
}
