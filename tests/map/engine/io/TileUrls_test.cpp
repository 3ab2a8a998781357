/*
 * Pins the text rules for tile URLs by tables of inputs and expected results: how a double is
 * written into a URL, how a URL's scheme, path and host are read, and which hosts count as public
 * tile hosts. The parts build on one another, since the public-host decision needs the host from
 * the URL and matches it against lists by whole labels. That decision is run against the built-in
 * lists first and then against small lists made in the test, which show how the lists outrank one
 * another apart from their contents.
 */
#include "map/engine/io/TileUrls.h"
#include "base/JsNumber.h"

#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace vesk::map::engine;
using vesk::base::jsNumberToString;

TEST(JsNumberToString, FollowsTheEcmaScriptRule)
{
    struct Case {
        double value;
        const char *expected;
    };
    // Decimal notation holds from 1e-6 up to below 1e21: 1.2345678901234568e20 is padded with
    // zeros to 21 digits, while 1e21 and 1e-7 go over to an exponent. Negative zero loses its
    // sign.
    const std::vector<Case> cases = {
        {0.1 + 0.2, "0.30000000000000004"},
        {100, "100"},
        {1.2345678901234568e20, "123456789012345680000"},
        {1e21, "1e+21"},
        {0.000001, "0.000001"},
        {1e-7, "1e-7"},
        {-1.5, "-1.5"},
        {-0.0, "0"},
        {0.0, "0"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {std::nan(""), "NaN"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
        {20037508.342789244, "20037508.342789244"},
        {123e-20, "1.23e-18"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(jsNumberToString(c.value), c.expected);
    EXPECT_EQ(formatBbox(1, -2.5, 0, 1e21), "1,-2.5,0,1e+21");
}

TEST(UrlTests, SchemesExtensionsAndHosts)
{
    EXPECT_EQ(urlPathLower("https://X/Tiles.PMTiles?Key=A#F"), "https://x/tiles.pmtiles");
    EXPECT_EQ(urlPathLower("/A/B.MBTILES"), "/a/b.mbtiles");
    EXPECT_TRUE(isWebUrl("HTTP://x"));
    EXPECT_TRUE(isWebUrl("https://x"));
    EXPECT_FALSE(isWebUrl("file:///x"));
    EXPECT_FALSE(isWebUrl("httpx://x"));
    EXPECT_FALSE(isWebUrl("http:/x"));
    EXPECT_TRUE(isFileUrl("FiLe:///x"));
    EXPECT_FALSE(isFileUrl("fil"));

    struct Case {
        const char *url;
        std::optional<std::string> host;
    };
    const std::vector<Case> cases = {
        {"https://user:pw@Tile.OpenStreetMap.org:8443/1/2/3.png", "tile.openstreetmap.org"},
        {"https://a@b@Host.example/x", "host.example"},
        {"http://host?x=1", "host"},
        {"http://host#frag", "host"},
        {"http://:8080/x", std::nullopt},
        {"http:///x", std::nullopt},
        {"tile.openstreetmap.org/1/2/3", std::nullopt},
        {"ab", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(urlHost(c.url), c.host) << c.url;

    EXPECT_TRUE(hostMatches("example.org", "example.org"));
    EXPECT_TRUE(hostMatches("a.b.example.org", "example.org"));
    // A suffix counts only where a dot stands before it, so badexample.org is no subdomain of
    // example.org.
    EXPECT_FALSE(hostMatches("badexample.org", "example.org"));
    EXPECT_FALSE(hostMatches("example.org.evil", "example.org"));
    EXPECT_FALSE(hostMatches("org", "example.org"));
}

TEST(PublicTileHosts, ListsHaveTheirSizesAndDecideCaching)
{
    const TileHostLists &lists = tileHostLists();
    EXPECT_EQ(lists.liveData.size(), 11u);
    EXPECT_EQ(lists.keyed.size(), 12u);
    EXPECT_EQ(lists.publicTiles.size(), 31u);
    for (auto list : {lists.liveData, lists.keyed, lists.publicTiles})
        for (std::string_view entry : list) {
            EXPECT_FALSE(entry.empty());
            for (char c : entry)
                EXPECT_FALSE(c >= 'A' && c <= 'Z') << entry;
        }

    EXPECT_TRUE(isPublicTileHost("https://tile.openstreetmap.org/1/2/3.png"));
    EXPECT_TRUE(isPublicTileHost("https://a.tile.OpenTopoMap.org/1/2/3.png"));
    EXPECT_FALSE(isPublicTileHost("https://nominatim.openstreetmap.org/search?q=x"));
    EXPECT_FALSE(isPublicTileHost("https://api.mapbox.com/v4/x/1/2/3.png"));
    EXPECT_FALSE(isPublicTileHost("http://127.0.0.1:8080/1/2/3.png"));
    EXPECT_FALSE(isPublicTileHost("/local/path"));

    // The live-data list is asked first, then the keyed list.
    static constexpr std::array<std::string_view, 1> live = {"live.example"};
    static constexpr std::array<std::string_view, 1> keyed = {"keyed.example"};
    // The entry example also covers live.example and keyed.example, so those are refused only
    // because the other two lists outrank it.
    static constexpr std::array<std::string_view, 3> publicTiles = {"example", "keyed.example", "tiles.example"};
    const TileHostLists test{live, keyed, publicTiles};
    EXPECT_TRUE(isPublicTileHost("https://tiles.example/1", test));
    EXPECT_TRUE(isPublicTileHost("https://other.example/1", test));
    EXPECT_FALSE(isPublicTileHost("https://keyed.example/1", test));
    EXPECT_FALSE(isPublicTileHost("https://a.keyed.example/1", test));
    EXPECT_FALSE(isPublicTileHost("https://live.example/1", test));
    EXPECT_FALSE(isPublicTileHost("https://nope/1", test));
}
