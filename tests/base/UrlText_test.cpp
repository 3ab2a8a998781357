/*
 * Checks the helpers that take URL text apart, encode and decode it, and turn local paths into
 * file URLs and back. Malformed input is not rejected: broken escapes stay in the text as they
 * are. A URL that names no local file gives an empty path.
 */
#include "base/UrlText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vesk::base;

TEST(UrlText, QueriesAndForms)
{
    // Empty pieces between ampersands are dropped, so the doubled and the trailing one add
    // nothing. Left are a, b, c, d, e and the second a, in that order.
    const QueryPairs pairs = parseQuery(std::string("a=1&&b&c=%zz&d=%4&e=x+y%2B&a=2&"));
    ASSERT_EQ(pairs.size(), 6u);
    EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"b", ""}));
    // The name a occurs twice and the first value wins. Names are matched with their case, so A
    // finds nothing.
    EXPECT_EQ(queryValue(pairs, "a"), "1");
    EXPECT_EQ(queryValue(pairs, "c"), "%zz");
    EXPECT_EQ(queryValue(pairs, "d"), "%4");
    EXPECT_EQ(queryValue(pairs, "e"), "x y+");
    EXPECT_FALSE(queryValue(pairs, "A").has_value());
    EXPECT_TRUE(parseQuery(std::nullopt).empty());
    EXPECT_TRUE(parseQuery(std::string()).empty());
    EXPECT_EQ(formUrlEncode("a b~*-._\xFF/"), "a+b%7E*-._%FF%2F");
    EXPECT_EQ(formUrlDecode("%41%6a%4A+"), "AjJ ");

    // The query starts at the first question mark and ends at the #, so a second question mark
    // belongs to it.
    const UrlParts parts = splitUrlRest("//host:1/p/q?x=1?y#frag?z");
    EXPECT_EQ(parts.authority, "host:1");
    EXPECT_EQ(parts.path, "/p/q");
    EXPECT_EQ(parts.query, "x=1?y");
    const UrlParts bare = splitUrlRest("//host");
    EXPECT_EQ(bare.authority, "host");
    EXPECT_EQ(bare.path, "");
    // Without a question mark the query is unset, which is different from an empty query.
    EXPECT_FALSE(bare.query.has_value());

    // User info and port are cut off and the host is put in lower case. An IPv6 address keeps its
    // brackets, since its colons are not port separators, and a missing closing bracket is added.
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
    // In %%41 the first percent sign starts no valid escape and stays, then %41 becomes A. The
    // outcome %A is not decoded again.
    const std::vector<Case> cases = {
        {"a%20b+c", "a b+c", "a b c"}, {"%41%6a%4A", "AjJ", "AjJ"}, {"100%", "100%", "100%"},           {"%4", "%4", "%4"},
        {"%zz%2", "%zz%2", "%zz%2"},   {"%%41", "%A", "%A"},        {"%C3%A4", "\xC3\xA4", "\xC3\xA4"}, {"", "", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(percentDecode(c.text), c.percent) << c.text;
        EXPECT_EQ(formUrlDecode(c.text), c.form) << c.text;
    }
}

TEST(UrlText, PercentEncodingKeepsLettersDigitsAndTheGivenBytes)
{
    struct Case {
        std::string text;
        const char *keep;
        const char *encoded;
    };
    // The bytes to keep count only within ASCII: FF is encoded although it is listed. The row with
    // a zero byte gives its length, as a plain literal would end at that byte.
    const std::vector<Case> cases = {
        {"aZ09-._~", "-._~", "aZ09-._~"},
        {"a b&c=d", "-._~", "a%20b%26c%3Dd"},
        {"roads,rivers~", ",-._", "roads,rivers%7E"},
        {"EPSG:4326,x", "-._~,:", "EPSG:4326,x"},
        {"\xC3\xA4/?#%+", "", "%C3%A4%2F%3F%23%25%2B"},
        {std::string("a\0b", 3), "", "a%00b"},
        {"\xFF", "\xFF", "%FF"},
        {"", "-", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(percentEncode(c.text, c.keep), c.encoded) << c.text;
}

TEST(FileUrlFromPath, MakesFileUrls)
{
    struct Case {
        const char *path;
        const char *expected;
    };
    // Braces are kept so that tile placeholders survive. Text that already starts with http, https
    // or file, in whatever case, comes back unchanged, spaces included.
    const std::vector<Case> cases = {
        {"C:\\Map Data\\100% #1?.mbtiles", "file:///C:/Map%20Data/100%25%20%231%3F.mbtiles"},
        {"/home/user/tiles/{z}/{x}/{y}.png", "file:///home/user/tiles/{z}/{x}/{y}.png"},
        {"relative/t.png", "file:///relative/t.png"},
        {"", "file:///"},
        {"/data/Kärnten.pmtiles", "file:///data/Kärnten.pmtiles"},
        {"HTTPS://Example.org/a b", "HTTPS://Example.org/a b"},
        {"http://x/{z}", "http://x/{z}"},
        {"File:///already", "File:///already"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fileUrlFromPath(c.path), c.expected) << c.path;
}

TEST(LocalPathFromFileUrl, ReadsThePath)
{
    struct Case {
        const char *url;
        const char *expected;
    };
    // Query and fragment are cut off before decoding, so an encoded %23 or %3F stays part of the
    // path. A host other than localhost gives no path, and the slash before a drive letter is
    // dropped.
    const std::vector<Case> cases = {
        {"file:///home/user/a%20b.png", "/home/user/a b.png"},
        {"FILE:///home/user/x.png", "/home/user/x.png"},
        {"file://localhost/tmp/x.png", "/tmp/x.png"},
        {"file:///tmp/x.png?query#frag", "/tmp/x.png"},
        {"file:///C:/Map%20Data/t.mbtiles", "C:/Map Data/t.mbtiles"},
        {"file:///data/100%25%20%231%3F.mbtiles", "/data/100% #1?.mbtiles"},
        {"file:///data/K%C3%A4rnten.pmtiles", "/data/Kärnten.pmtiles"},
        {"file://otherhost/etc/passwd", ""},
        {"http://x/y", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(localPathFromFileUrl(c.url).string(), c.expected) << c.url;
    // A round trip through fileUrlFromPath gives the path back.
    for (const char *path : {"/tmp/a b/100%/#?.png", "/tmp/ü/ß.mbtiles"})
        EXPECT_EQ(localPathFromFileUrl(fileUrlFromPath(path)).string(), path);
}
