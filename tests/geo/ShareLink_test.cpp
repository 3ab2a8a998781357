/*
 * Pins down the exact text of share links and how they are read back. Hand-written cases check
 * encodeShareLink and parseShareLink one way at a time, then the helpers for names, UTF-8, bridge
 * addresses, numbers and tokens on their own. A randomized round trip joins the two directions and
 * uses those same helpers to work out what must come back. Writing and reading are deliberately
 * not mirror images: a bad optional field may be dropped on one side and refused on the other, so
 * a change to either side has to be checked against both sets of cases.
 */
#include "geo/ShareLink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

using namespace vesk::geo;
using Kind = SharePayload::Kind;

namespace {

SharePayload point(double lat, double lon)
{
    SharePayload p;
    p.kind = Kind::Point;
    p.lat = lat;
    p.lon = lon;
    return p;
}

SharePayload withCode(Kind kind, std::string code)
{
    SharePayload p;
    p.kind = kind;
    p.code = std::move(code);
    return p;
}

SharePayload assignment(std::string id, std::optional<std::string> org)
{
    SharePayload p;
    p.kind = Kind::Assignment;
    p.id = std::move(id);
    p.org = std::move(org);
    return p;
}

// Gives a link that parses the text "(no error)", so an expected refusal that doesn't happen shows
// up as a readable mismatch and not as an empty string.
std::string errorOf(std::string_view link)
{
    const SharePayload p = parseShareLink(link);
    return p.kind == Kind::Error ? p.error : "(no error)";
}

} // namespace

TEST(ShareLinkEncode, Points)
{
    SharePayload camp = point(47.3769, 8.5417);
    camp.name = "Camp 2";
    camp.zoom = 14;
    EXPECT_EQ(encodeShareLink(camp).value_or(""), "quorvale://point?lat=47.3769&lon=8.5417&name=Camp+2&z=14");
    EXPECT_EQ(encodeShareLink(point(47.5, 8)).value_or(""), "quorvale://point?lat=47.5&lon=8");
    // Small values switch to exponent form when that is shorter, so the reader has to accept
    // exponents too.
    EXPECT_EQ(encodeShareLink(point(0.00001, 8)).value_or(""), "quorvale://point?lat=1e-05&lon=8");
    // Coordinates are rounded to six decimals: 47.1234567 becomes 47.123457.
    EXPECT_EQ(encodeShareLink(point(47.1234567, -122.4)).value_or(""), "quorvale://point?lat=47.123457&lon=-122.4");
    // The value rounds to zero but keeps its sign, hence "-0".
    EXPECT_EQ(encodeShareLink(point(-0.0000001, 8)).value_or(""), "quorvale://point?lat=-0&lon=8");
    // Both coordinates at zero are refused, although each is within its range; a single zero is
    // fine.
    EXPECT_FALSE(encodeShareLink(point(0, 0)));
    EXPECT_FALSE(encodeShareLink(point(91, 8)));
    EXPECT_FALSE(encodeShareLink(point(45, 180.5)));
    EXPECT_FALSE(encodeShareLink(point(std::nan(""), 8)));

    SharePayload blank = point(1, 2);
    blank.name = "   ";
    // A name of blanks leaves an empty name parameter behind, while the empty name below leaves
    // the parameter out.
    EXPECT_EQ(encodeShareLink(blank).value_or(""), "quorvale://point?lat=1&lon=2&name=");
    SharePayload empty = point(1, 2);
    empty.name = "";
    EXPECT_EQ(encodeShareLink(empty).value_or(""), "quorvale://point?lat=1&lon=2");
    // Zoom is clamped to 0 to 22 and not refused, and NaN counts as 0. Fractions such as 12.5 are
    // kept.
    for (const auto &[zoom, text] : {std::pair{30.0, "22"}, {-1.0, "0"}, {std::nan(""), "0"}, {12.5, "12.5"}}) {
        SharePayload z = point(1, 2);
        z.zoom = zoom;
        EXPECT_EQ(encodeShareLink(z).value_or(""), std::string("quorvale://point?lat=1&lon=2&z=") + text);
    }
    SharePayload unicode = point(1, 2);
    unicode.name = "H\xC3\xBCtte ~*-._!";
    // Names use form encoding: a space becomes a plus, the UTF-8 bytes of the umlaut and "~" and
    // "!" are percent-encoded, while "*", "-", "." and "_" stay as they are.
    EXPECT_EQ(encodeShareLink(unicode).value_or(""), "quorvale://point?lat=1&lon=2&name=H%C3%BCtte+%7E*-._%21");
}

TEST(ShareLinkEncode, MapsSessionsAndAssignments)
{
    // Blanks around a code are trimmed, but one inside makes the whole link fail. The length limit
    // is 128: 128 characters pass, 129 don't.
    EXPECT_EQ(encodeShareLink(withCode(Kind::Map, " ABC-1 ")).value_or(""), "quorvale://map?code=ABC-1");
    EXPECT_FALSE(encodeShareLink(withCode(Kind::Map, "AB C")));
    EXPECT_FALSE(encodeShareLink(withCode(Kind::Map, std::string(129, 'a'))));
    EXPECT_TRUE(encodeShareLink(withCode(Kind::Map, std::string(128, 'a'))));
    EXPECT_FALSE(encodeShareLink(withCode(Kind::Map, "")));

    SharePayload sync = withCode(Kind::Sync, "X1");
    sync.bridge = "http://relay";
    // An unusable bridge doesn't stop the session link from being written; it is left out. A
    // usable one is written in normalized form, with "/" added as its path.
    EXPECT_EQ(encodeShareLink(sync).value_or(""), "quorvale://sync?code=X1");
    sync.bridge = "wss://relay";
    EXPECT_EQ(encodeShareLink(sync).value_or(""), "quorvale://sync?code=X1&bridge=wss%3A%2F%2Frelay%2F");
    EXPECT_FALSE(encodeShareLink(withCode(Kind::Sync, "")));

    // An invalid organisation is written as an empty parameter and an empty one isn't written at
    // all. Neither stops the link, whereas the id is required.
    EXPECT_EQ(encodeShareLink(assignment("7", "a b")).value_or(""), "quorvale://assignment?id=7&org=");
    EXPECT_EQ(encodeShareLink(assignment("7", "ORG.1")).value_or(""), "quorvale://assignment?id=7&org=ORG.1");
    EXPECT_EQ(encodeShareLink(assignment("7", "")).value_or(""), "quorvale://assignment?id=7");
    EXPECT_FALSE(encodeShareLink(assignment("", std::nullopt)));
    // A payload whose kind was never set can't be encoded.
    EXPECT_FALSE(encodeShareLink(SharePayload{}));
}

TEST(ShareLinkParse, GeoUris)
{
    SharePayload p = parseShareLink("geo:47.5,8.5");
    ASSERT_EQ(p.kind, Kind::Point);
    EXPECT_DOUBLE_EQ(p.lat, 47.5);
    EXPECT_DOUBLE_EQ(p.lon, 8.5);
    EXPECT_FALSE(p.zoom.has_value());
    EXPECT_FALSE(p.name.has_value());

    // A third number after the longitude is accepted and doesn't affect the point.
    p = parseShareLink("geo:47.5,8.5,400");
    ASSERT_EQ(p.kind, Kind::Point);
    EXPECT_DOUBLE_EQ(p.lon, 8.5);

    p = parseShareLink("GEO:47.5,8.5?z=12");
    ASSERT_EQ(p.kind, Kind::Point);
    EXPECT_EQ(p.zoom, 12.0);

    // A coordinate in q replaces the one in the path. The path's 0,0 would be refused on its own,
    // as the case further down shows. The text in parentheses becomes the name.
    p = parseShareLink("geo:0,0?q=47.5,8.5(Hut)");
    ASSERT_EQ(p.kind, Kind::Point);
    EXPECT_DOUBLE_EQ(p.lat, 47.5);
    EXPECT_DOUBLE_EQ(p.lon, 8.5);
    EXPECT_EQ(p.name, "Hut");

    // Each plus decodes to a space, so this reads as " 47.5 , -8.5 (Big Hut) ". The blanks around
    // the numbers and the label must not matter.
    p = parseShareLink("geo:0,0?q=+47.5+,+-8.5+(Big+Hut)+");
    ASSERT_EQ(p.kind, Kind::Point) << p.error;
    EXPECT_DOUBLE_EQ(p.lon, -8.5);
    EXPECT_EQ(p.name, "Big Hut");

    EXPECT_EQ(errorOf("geo:0,0?q=Zurich"), "geo-query-not-a-coordinate");
    // The label's closing parenthesis is required; without it the whole query is refused, not just
    // the name.
    EXPECT_EQ(errorOf("geo:0,0?q=47.5,8.5(Hut"), "geo-query-not-a-coordinate");
    EXPECT_EQ(errorOf("geo:0,0"), "coordinate-out-of-range");
    EXPECT_EQ(errorOf("geo:47.5"), "geo-missing-coordinate");
    // A parameter after a semicolon isn't split off from the coordinates, so the link is refused.
    EXPECT_EQ(errorOf("geo:47.5,8.5;u=10"), "coordinate-out-of-range");
    EXPECT_EQ(errorOf("geo:0,0?q=95,8"), "coordinate-out-of-range");
    // An empty q counts as absent, and the path is left to supply the point; here it has no
    // longitude.
    EXPECT_EQ(errorOf("geo:47.5?q="), "geo-missing-coordinate");
}

TEST(ShareLinkParse, ProgramLinks)
{
    // "lng" is accepted in place of "lon", but when both are given "lon" wins. Parameter names are
    // case-sensitive, unlike the scheme and the action.
    SharePayload p = parseShareLink("quorvale://point?lat=1&lng=2");
    ASSERT_EQ(p.kind, Kind::Point);
    EXPECT_DOUBLE_EQ(p.lon, 2);
    p = parseShareLink("quorvale://point?lat=1&lon=2&lng=3");
    EXPECT_DOUBLE_EQ(p.lon, 2);
    EXPECT_EQ(errorOf("quorvale://point?LAT=1&LON=2"), "coordinate-out-of-range");
    // Numbers may be written in hexadecimal: 0x10 is 16.
    p = parseShareLink("quorvale://point?lat=0x10&lon=2");
    EXPECT_DOUBLE_EQ(p.lat, 16);
    // An empty zoom reads as 0, while an unreadable one is dropped and the point is still
    // accepted. One that is too large is clamped to 22.
    p = parseShareLink("quorvale://point?lat=1&lon=2&z=");
    EXPECT_EQ(p.zoom, 0.0);
    p = parseShareLink("quorvale://point?lat=1&lon=2&z=abc");
    ASSERT_EQ(p.kind, Kind::Point);
    EXPECT_FALSE(p.zoom.has_value());
    p = parseShareLink("quorvale://point?lat=1&lon=2&z=99");
    EXPECT_EQ(p.zoom, 22.0);

    // The action may follow the colon directly or after two or three slashes, in either case. In
    // the "//" form, a further path and a fragment are ignored.
    for (const char *link : {"quorvale://point?lat=1&lon=2", "quorvale:point?lat=1&lon=2", "QUORVALE:///Point?lat=1&lon=2",
                             "quorvale://POINT/ignored?lat=1&lon=2#frag"}) {
        p = parseShareLink(link);
        EXPECT_EQ(p.kind, Kind::Point) << link;
    }

    // A bridge that is present must be valid, even if it is merely empty; leaving it out is fine.
    // The encoder is more lenient and drops a bad one.
    EXPECT_EQ(errorOf("quorvale://sync?code=X1&bridge="), "invalid-bridge");
    p = parseShareLink("quorvale://sync?code=X1");
    ASSERT_EQ(p.kind, Kind::Sync);
    EXPECT_EQ(p.code, "X1");
    EXPECT_FALSE(p.bridge.has_value());
    // The scheme is lowered and the fragment removed, but the host keeps its case, as do the port,
    // path and query.
    p = parseShareLink("quorvale://sync?code=X1&bridge=WSS%3A%2F%2FRelay%3A8443%2Fs%3Fx%3D1%23top");
    EXPECT_EQ(p.bridge, "wss://Relay:8443/s?x=1");
    // An address with user information is refused, and so is one without "//" after the scheme.
    EXPECT_EQ(errorOf("quorvale://sync?code=X1&bridge=wss%3A%2F%2Fuser%40relay"), "invalid-bridge");
    EXPECT_EQ(errorOf("quorvale://sync?code=X1&bridge=wss%3Arelay"), "invalid-bridge");
    EXPECT_EQ(errorOf("quorvale://sync?bridge=ws%3A%2F%2Fr"), "invalid-code");

    // An invalid organisation is dropped and the assignment kept; an absent id refuses the link.
    p = parseShareLink("quorvale://assignment?id=7&org=a%20b");
    ASSERT_EQ(p.kind, Kind::Assignment);
    EXPECT_EQ(p.id, "7");
    EXPECT_FALSE(p.org.has_value());
    EXPECT_EQ(errorOf("quorvale://assignment?org=x"), "invalid-id");

    p = parseShareLink("quorvale://map?code=M-1&name=Base");
    ASSERT_EQ(p.kind, Kind::Map);
    EXPECT_EQ(p.code, "M-1");
    EXPECT_EQ(p.name, "Base");
    // The plus decodes to a space, which a code may not contain.
    EXPECT_EQ(errorOf("quorvale://map?code=a+b"), "invalid-code");

    EXPECT_EQ(errorOf("quorvale://route?x=1"), "unknown-action");
    EXPECT_EQ(errorOf("quorvale://"), "unknown-action");
    // Without "//" the extra path segment isn't ignored, so "point/x" matches no action, unlike
    // the "POINT/ignored" form above.
    EXPECT_EQ(errorOf("quorvale:point/x?lat=1&lon=2"), "unknown-action");
}

TEST(ShareLinkParse, WebLinks)
{
    ASSERT_FALSE(shareWebHosts().empty());
    // The host comes from the list in force, since a deployment can replace the built-in names.
    const std::string host = shareWebHosts().front();
    SharePayload p = parseShareLink("https://" + host + "/go/point/?lat=1&lon=2");
    EXPECT_EQ(p.kind, Kind::Point);
    std::string upper = host;
    // std::toupper needs a value that fits unsigned char, so a negative char has to be cast first.
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The host is compared without regard to case, and user information and port are ignored. The
    // action may be in capitals too, but the "/go" prefix may not, as the next cases show.
    p = parseShareLink("https://user@" + upper + ":8443/go/POINT?lat=1&lon=2");
    EXPECT_EQ(p.kind, Kind::Point);
    EXPECT_EQ(errorOf("https://" + host + "/go"), "not-an-app-link");
    EXPECT_EQ(errorOf("https://" + host + "/GO/point?lat=1&lon=2"), "not-an-app-link");
    // With the closing slash the prefix matches and the action is empty; without it the link isn't
    // one of ours at all.
    EXPECT_EQ(errorOf("https://" + host + "/go/"), "unknown-action");
    EXPECT_EQ(errorOf("https://elsewhere.example/go/point?lat=1&lon=2"), "foreign-host");
    // The whole host name has to match, so a longer name that merely begins with a known host is
    // foreign.
    EXPECT_EQ(errorOf("https://" + host + ".example/go/point?lat=1&lon=2"), "foreign-host");
    // Plain http is refused even for a known host.
    EXPECT_EQ(errorOf("http://" + host + "/go/point?lat=1&lon=2"), "unsupported-scheme");
}

TEST(ShareLinkParse, Refusals)
{
    EXPECT_EQ(errorOf("mailto:someone"), "unsupported-scheme");
    // A scheme has to start with a letter and contain no blanks; otherwise the text is
    // unparseable, as opposed to a well-formed scheme that isn't supported.
    EXPECT_EQ(errorOf("1abc:x"), "unparseable");
    EXPECT_EQ(errorOf(":x"), "unparseable");
    EXPECT_EQ(errorOf("point"), "unparseable");
    EXPECT_EQ(errorOf("a b:x"), "unparseable");
    EXPECT_EQ(errorOf("   "), "empty");
    EXPECT_EQ(errorOf(""), "empty");
    const std::string longLink = "quorvale://point?lat=1&lon=2&name=" + std::string(4096, 'a');
    EXPECT_EQ(errorOf(longLink.substr(0, 4097)), "too-long");
    // The text before the name is 34 characters long, so 4062 more make exactly 4096, the longest
    // link accepted. One more is refused above.
    const std::string exact = "quorvale://point?lat=1&lon=2&name=" + std::string(4096 - 34, 'a');
    ASSERT_EQ(exact.size(), 4096u);
    // The surrounding blanks bring the text to 4099 characters, yet it passes, because the limit
    // applies after trimming.
    EXPECT_EQ(parseShareLink("  " + exact + "\n").kind, Kind::Point);
    // A long label in a geo query is read by a linear scan, not a matcher
    // that could run out of stack.
    const std::string label = "geo:0,0?q=1,2(" + std::string(4000, '(') + ")";
    EXPECT_EQ(parseShareLink(label).kind, Kind::Point);
}

TEST(ShareLinkParts, NamesAreCleaned)
{
    // A right-to-left override, a tab and no-break spaces around the name.
    const std::string dirty = "\xC2\xA0\xE2\x80\xAE"
                              "Base\tCamp\xC2\xA0";
    // The tab is removed, not turned into a space, so the two words run together.
    EXPECT_EQ(normalizeShareName(dirty), "BaseCamp");
    EXPECT_EQ(normalizeShareName(std::string(300, 'x'))->size(), 200u);
    std::string astral;
    for (int i = 0; i < 150; ++i)
        astral += "\xF0\x9F\x98\x80"; // U+1F600, two UTF-16 units each
    // The limit of 200 counts UTF-16 units, not bytes or characters: 150 emoji are 300 units, cut
    // to 100 emoji of four bytes each.
    EXPECT_EQ(normalizeShareName(astral)->size(), 100u * 4);
    // When cleaning leaves nothing, the result is no name and not an empty one.
    EXPECT_FALSE(normalizeShareName(std::string("\x01\x02")).has_value());
    EXPECT_FALSE(normalizeShareName(std::nullopt).has_value());
    // Broken UTF-8 becomes U+FFFD, one for the stray byte and one for the cut-off sequence. The
    // literals are split because "a" is a hexadecimal digit and would otherwise be read as part of
    // the escape before it.
    EXPECT_EQ(normalizeShareName(std::string("\xFF"
                                             "a\xE2\x82")),
              "\xEF\xBF\xBD"
              "a\xEF\xBF\xBD");

    // Cleaning has to come after percent-decoding, or the encoded override, tab and no-break space
    // would slip through.
    const SharePayload p = parseShareLink("quorvale://point?lat=1&lon=2&name=%E2%80%AEEvil%09Name%C2%A0");
    EXPECT_EQ(p.name, "EvilName");
}

TEST(ShareLinkParts, Utf8AndWhiteSpace)
{
    EXPECT_EQ(decodeUtf8("a\xC3\xA9"), U"a\u00E9");
    EXPECT_EQ(decodeUtf8("\x80x"), U"\uFFFDx");                  // stray continuation
    EXPECT_EQ(decodeUtf8("\xE2(x"), U"\uFFFD(x");                // only the lead byte is consumed
    EXPECT_EQ(decodeUtf8("x\xE2\x82"), U"x\uFFFD");              // ends inside a sequence
    // The string is built with a length because a literal U"\0" would compare as empty.
    EXPECT_EQ(decodeUtf8("\xC0\x80"), std::u32string(1, U'\0')); // over-long passes
    // A lone surrogate is passed through as it is, not replaced.
    EXPECT_EQ(decodeUtf8("\xED\xA0\x80"), std::u32string(1, char32_t(0xD800)));
    EXPECT_EQ(decodeUtf8("\xF8"), U"\uFFFD");
    std::string out;
    // One code point for each UTF-8 length, from one byte to four.
    for (char32_t c : {char32_t(0x41), char32_t(0xE9), char32_t(0x20AC), char32_t(0x1F600)})
        appendUtf8(out, c);
    EXPECT_EQ(out, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    for (char32_t c : {0x09, 0x0D, 0x20, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF})
        EXPECT_TRUE(isJsWhiteSpace(c)) << static_cast<uint32_t>(c);
    // Neighbours of the accepted values, plus the zero-width space U+200B and U+180E, which are
    // not white space in JavaScript.
    for (char32_t c : {0x08, 0x0E, 0x41, 0x200B, 0x180E})
        EXPECT_FALSE(isJsWhiteSpace(c)) << static_cast<uint32_t>(c);
}

TEST(ShareLinkParts, BridgeAddresses)
{
    EXPECT_EQ(normalizeBridgeUrl(std::string("ws://relay")), "ws://relay/");
    EXPECT_EQ(normalizeBridgeUrl(std::string("WSS://Relay:8443/s?x=1#top")), "wss://Relay:8443/s?x=1");
    EXPECT_FALSE(normalizeBridgeUrl(std::string("ws:/relay")));
    EXPECT_FALSE(normalizeBridgeUrl(std::string("ws://")));
    EXPECT_FALSE(normalizeBridgeUrl(std::string("ws://:80")));
    EXPECT_FALSE(normalizeBridgeUrl(std::string("https://relay")));
}

TEST(ShareLinkParts, NumbersAndZoom)
{
    // The shorter of plain and exponent notation is chosen, and a tie goes to plain. 0.0001 takes
    // six characters against five for "1e-04", so the exponent wins; 0.00012 and "1.2e-04" both
    // take seven, so plain stays. In the same way 1500000 stays plain and 15000000 becomes
    // "1.5e+07".
    const struct {
        double value;
        const char *text;
    } cases[] = {
        {47.5, "47.5"},
        {0.001, "0.001"},
        {12, "12"},
        {0, "0"},
        {-0.0, "-0"},
        {0.0001, "1e-04"},
        {0.000015, "1.5e-05"},
        {0.0005, "5e-04"},
        {0.00001, "1e-05"},
        {0.000012, "1.2e-05"},
        {0.00012, "0.00012"},
        {0.000123, "0.000123"},
        {47.123457, "47.123457"},
        {-122.4, "-122.4"},
        {10000, "10000"},
        {100000, "1e+05"},
        {1500000, "1500000"},
        {15000000, "1.5e+07"},
        {123456, "123456"},
        {1e-300, "1e-300"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(shortestNumberText(c.value), c.text) << c.value;

    EXPECT_EQ(clampShareZoom(30), 22);
    EXPECT_EQ(clampShareZoom(-1), 0);
    EXPECT_EQ(clampShareZoom(std::nan("")), 0);
    EXPECT_EQ(clampShareZoom(3.5), 3.5);
    EXPECT_EQ(parseShareZoom(std::string(" 0x10 ")), 16.0);
    // Infinity is treated as unreadable, not clamped to 22.
    EXPECT_FALSE(parseShareZoom(std::string("Infinity")).has_value());
    EXPECT_FALSE(parseShareZoom(std::nullopt).has_value());

    EXPECT_FALSE(isValidShareCoordinate(0, 0));
    // The limits themselves are valid.
    EXPECT_TRUE(isValidShareCoordinate(90, 180));
    EXPECT_TRUE(isValidShareCoordinate(-90, -180));
    EXPECT_FALSE(isValidShareCoordinate(90.0000001, 0));
    // A blank coordinate counts as missing, whereas an empty zoom reads as 0.
    EXPECT_FALSE(parseShareCoordinate(std::string(" "), std::string("1")).has_value());
    EXPECT_FALSE(parseShareCoordinate(std::string("1"), std::nullopt).has_value());
    EXPECT_EQ(parseShareCoordinate(std::string(" 1e1 "), std::string("-2"))->lat, 10);
}

TEST(ShareLinkRoundTrip, WhatIsWrittenReadsBack)
{
    // A fixed seed repeats the same cases on each run, so a failure can be reproduced.
    std::mt19937_64 rng(5150);
    std::uniform_real_distribution<double> lat(-90, 90);
    std::uniform_real_distribution<double> lon(-180, 180);
    std::uniform_real_distribution<double> zoom(-5, 30);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(0, 40);
    std::uniform_int_distribution<int> kind(0, 3);
    const std::string tokenChars = "ABCxyz019._:- ";
    for (int i = 0; i < 3000; ++i) {
        SharePayload p;
        // The cast relies on 0 to 3 being the four kinds that can be encoded. Every field is
        // filled whatever the kind, and the checks below look at those that belong to it.
        p.kind = static_cast<Kind>(kind(rng));
        std::string name;
        // Up to 40 random bytes, so control characters and broken UTF-8 turn up often.
        for (int n = length(rng); n > 0; --n)
            name += static_cast<char>(byte(rng));
        // The leading blank checks that codes and ids are trimmed; the bridge below skips it with
        // substr(1).
        std::string token = " ";
        // Gives 1 to 8 characters. The modulus stops one short of the list's end, so its closing
        // blank is never drawn and the token stays valid.
        for (int n = 1 + length(rng) % 8; n > 0; --n)
            token += tokenChars[static_cast<size_t>(byte(rng)) % (tokenChars.size() - 1)];
        // Every fiftieth case lies so close to 0,0 that both coordinates round to zero in the
        // link.
        p.lat = i % 50 == 0 ? 1e-7 : lat(rng);
        p.lon = i % 50 == 0 ? -1e-7 : lon(rng);
        p.zoom = zoom(rng);
        p.name = name;
        p.code = token;
        p.id = token;
        p.org = name;
        // A third of the cases carry a valid bridge with its scheme in capitals; the others use
        // the random name bytes to exercise a bad one.
        p.bridge =
            i % 3 == 0 ? std::optional<std::string>("WS://Relay.example:9/" + token.substr(1)) : std::optional<std::string>(name);

        const auto link = encodeShareLink(p);
        ASSERT_TRUE(link.has_value()) << i;
        const SharePayload back = parseShareLink(*link);
        // The exact values aren't both zero, so the link is written, but its rounded text reads as
        // 0,0 and is refused.
        if (p.kind == Kind::Point && std::round(p.lat * 1e6) == 0 && std::round(p.lon * 1e6) == 0) {
            EXPECT_EQ(back.error, "coordinate-out-of-range") << *link;
            continue;
        }
        ASSERT_EQ(back.kind, p.kind) << *link << " " << back.error;
        switch (p.kind) {
        case Kind::Point:
            // Half a unit of the sixth decimal is the most that rounding can shift a coordinate.
            EXPECT_NEAR(back.lat, p.lat, 5e-7) << *link;
            EXPECT_NEAR(back.lon, p.lon, 5e-7) << *link;
            // Compared exactly: unlike coordinates, zoom must not lose digits in the link. The
            // drawn range of -5 to 30 reaches past both clamps.
            EXPECT_EQ(back.zoom, clampShareZoom(*p.zoom));
            // The name is cleaned once on writing and once on reading, so the expected value is
            // cleaned twice as well.
            EXPECT_EQ(back.name, normalizeShareName(normalizeShareName(p.name)));
            break;
        case Kind::Map:
            EXPECT_EQ(back.code, *validShareToken(p.code));
            EXPECT_EQ(back.name, normalizeShareName(normalizeShareName(p.name)));
            break;
        case Kind::Sync:
            EXPECT_EQ(back.code, *validShareToken(p.code));
            EXPECT_EQ(back.bridge, normalizeBridgeUrl(p.bridge));
            break;
        default:
            EXPECT_EQ(back.id, *validShareToken(p.id));
            // An invalid organisation must come back as none, even though the link may hold an
            // empty parameter for it.
            EXPECT_EQ(back.org, validShareToken(p.org));
            break;
        }
    }
}

TEST(ShareLinkSync, SessionCodesKeepTheirSpecialCharactersBothWays)
{
    for (const std::string code : {"AB+CD", "AB=CD", "A*B", "A#B", "A$B", "A%B", "A@B", "+=*#$%@-", "K2:x.y_z"}) {
        const auto link = encodeShareLink(withCode(Kind::Sync, code));
        ASSERT_TRUE(link) << code;
        // A raw "#" would start the fragment and cut the code short, so it has to be
        // percent-encoded.
        EXPECT_EQ(link->find('#'), std::string::npos) << *link << ": no fragment";
        const SharePayload back = parseShareLink(*link);
        ASSERT_EQ(back.kind, Kind::Sync) << *link << " " << back.error;
        EXPECT_EQ(back.code, code);
    }
    EXPECT_EQ(encodeShareLink(withCode(Kind::Sync, "AB+C#D")).value_or(""), "quorvale://sync?code=AB%2BC%23D");
    // "&" stays forbidden even though it could be encoded, and the limit of 128 characters holds
    // for session codes too.
    EXPECT_FALSE(encodeShareLink(withCode(Kind::Sync, "AB&CD")));
    EXPECT_FALSE(encodeShareLink(withCode(Kind::Sync, std::string(129, '+'))));
    // A raw plus in a query is a space: refused, not read as a plus.
    EXPECT_EQ(errorOf("quorvale://sync?code=AB+CD"), "invalid-code");
    // The check runs on the decoded text, so encoding the "&" doesn't get it accepted.
    EXPECT_EQ(errorOf("quorvale://sync?code=AB%26CD"), "invalid-code");
    // Map codes and assignment ids keep the token rule.
    EXPECT_FALSE(encodeShareLink(withCode(Kind::Map, "AB+CD")));
    // The same %2B that a session code accepts is refused here, because the wider character set
    // belongs to sync links alone.
    EXPECT_EQ(errorOf("quorvale://map?code=AB%2BCD"), "invalid-code");
    EXPECT_EQ(errorOf("quorvale://assignment?id=A%40B"), "invalid-id");
}
