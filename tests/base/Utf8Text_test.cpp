#include "base/Utf8Text.h"

#include <gtest/gtest.h>

#include <string>

using vesk::base::utf8Prefix;

TEST(Utf8Text, PrefixEndsOnACharacterBoundary)
{
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"; // a é € 😀
    EXPECT_EQ(utf8Prefix(text, 2), "a");
    EXPECT_EQ(utf8Prefix(text, 3), "a\xC3\xA9");
    EXPECT_EQ(utf8Prefix(text, 5), "a\xC3\xA9");
    EXPECT_EQ(utf8Prefix(text, 6), "a\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(utf8Prefix(text, 9), "a\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(utf8Prefix(text, 10), text);
    EXPECT_EQ(utf8Prefix("\x80\x80\x80\x80\x80", 3), "\x80\x80\x80"); // stray bytes are their own
}

TEST(Utf8Text, Utf16PrefixKeepsSurrogatePairsWhole)
{
    const std::u16string text = u"a\U0001F600b\u00E9"; // a, a pair, b, é: 5 code units
    struct Case {
        std::size_t maxUnits;
        std::size_t length;
    };
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{2, 1}, Case{3, 3}, Case{4, 4}, Case{5, 5}, Case{50, 5}})
        EXPECT_EQ(vesk::base::utf16PrefixLength(text, c.maxUnits), c.length) << c.maxUnits;
    // A lone low half is no pair to keep whole; a lone high half at the cut is dropped.
    EXPECT_EQ(vesk::base::utf16PrefixLength(u"a\xDC00zz", 2), 2u);
    EXPECT_EQ(vesk::base::utf16PrefixLength(u"a\xD800zz", 2), 1u);
}
