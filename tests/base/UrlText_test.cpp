#include "base/UrlText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vesk::base;

TEST(UrlText, QueriesAndForms)
{
    const QueryPairs pairs = parseQuery(std::string("a=1&&b&c=%zz&d=%4&e=x+y%2B&a=2&"));
    ASSERT_EQ(pairs.size(), 6u);
    EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"b", ""}));
    EXPECT_EQ(queryValue(pairs, "a"), "1");
    EXPECT_EQ(queryValue(pairs, "c"), "%zz");
    EXPECT_EQ(queryValue(pairs, "d"), "%4");
    EXPECT_EQ(queryValue(pairs, "e"), "x y+");
    EXPECT_FALSE(queryValue(pairs, "A").has_value());
    EXPECT_TRUE(parseQuery(std::nullopt).empty());
    EXPECT_TRUE(parseQuery(std::string()).empty());
    EXPECT_EQ(formUrlEncode("a b~*-._\xFF/"), "a+b%7E*-._%FF%2F");
    EXPECT_EQ(formUrlDecode("%41%6a%4A+"), "AjJ ");

    const UrlParts parts = splitUrlRest("//host:1/p/q?x=1?y#frag?z");
    EXPECT_EQ(parts.authority, "host:1");
    EXPECT_EQ(parts.path, "/p/q");
    EXPECT_EQ(parts.query, "x=1?y");
    const UrlParts bare = splitUrlRest("//host");
    EXPECT_EQ(bare.authority, "host");
    EXPECT_EQ(bare.path, "");
    EXPECT_FALSE(bare.query.has_value());

    EXPECT_EQ(hostOfAuthority("u:p@Host.Example:80"), "host.example");
    EXPECT_EQ(hostOfAuthority("[::1]:80"), "[::1]");
    EXPECT_EQ(hostOfAuthority("[::1"), "[::1]");
}

TEST(UrlText, PercentDecodingLeavesPlusAndBrokenEscapes)
{
    struct Case {
        const char *text;
        const char *percent;
        const char *form;
    };
    const std::vector<Case> cases = {
        {"a%20b+c", "a b+c", "a b c"},
        {"%41%6a%4A", "AjJ", "AjJ"},
        {"100%", "100%", "100%"},
        {"%4", "%4", "%4"},
        {"%zz%2", "%zz%2", "%zz%2"},
        {"%%41", "%A", "%A"},
        {"%C3%A4", "\xC3\xA4", "\xC3\xA4"},
        {"", "", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(percentDecode(c.text), c.percent) << c.text;
        EXPECT_EQ(formUrlDecode(c.text), c.form) << c.text;
    }
}
