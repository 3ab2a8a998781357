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
