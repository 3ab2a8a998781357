/*
 * Pins the text of the request URLs behind the map overlays and the rows of the provider key help.
 * Tile numbers become a Web Mercator box or a filled template, and the WMS and ArcGIS builders put
 * that box into a query with their own escaping. Catalogue URLs still hold {key}, which
 * insertProviderKey fills in a separate step. The tests compare literal strings, so parameter
 * order, escaping and the last digit of a coordinate all count.
 */
#include "map/overlays/catalogue/BasemapCatalog.h"
#include "map/overlays/catalogue/MapServiceUrls.h"

#include <gtest/gtest.h>

using namespace vesk::map::overlays;

namespace {
// The size test must come first: the subtraction is unsigned, so a suffix longer than the text
// would wrap round to a huge position and compare would throw.
bool endsWith(const std::string &text, const std::string &suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}
} // namespace

// The box reads west, south, east, north in metres, and rows count from the north. Tile 2/3/0 is
// 10018754.17 wide, so it runs from there to the east edge and fills the topmost row. Its eastings
// and northings differ in the last digit though they name equal distances, because the expected
// text keeps the floating-point result unrounded.
TEST(MapServiceUrls, TileBoxText)
{
    struct Case {
        int32_t z, x, y;
        const char *box;
    };
    const Case cases[] = {
        {0, 0, 0, "-20037508.342789244,-20037508.342789244,20037508.342789244,20037508.342789244"},
        {1, 0, 0, "-20037508.342789244,0,0,20037508.342789244"},
        {1, 1, 1, "0,-20037508.342789244,20037508.342789244,0"},
        {2, 3, 0, "10018754.17139462,10018754.171394622,20037508.34278924,20037508.342789244"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tileBoxText(c.z, c.x, c.y), c.box) << c.z << "/" << c.x << "/" << c.y;
}

TEST(MapServiceUrls, CatalogueTileUrls)
{
    struct Case {
        const char *id;
        const char *suffix;
    };
    // Services disagree on tile order: for column 5, row 2 the first URL ends in 3/2/5 and the
    // second in 3/5/2. The export row has a box instead: at zoom 3 a tile is 5009377.09 wide, so
    // column 5 starts at -20037508.34 + 5 * 5009377.09 = 5009377.09. Its commas stay unescaped,
    // unlike those of arcgisExportUrl.
    const Case cases[] = {
        {"usgsTopoBase", "/MapServer/tile/3/2/5"},
        {"osm", "https://tile.openstreetmap.org/3/5/2.png"},
        {"mapboxStreets", "/tiles/256/3/5/2@2x?access_token={key}"},
        {"noaaEnc", "export?bbox=5009377.085697312,5009377.085697311,10018754.171394624,10018754.171394622&bboxSR=3857"
                    "&imageSR=3857&size=256,256&dpi=96&format=png32&transparent=true&f=image"},
    };
    for (const Case &c : cases) {
        const BasemapSpec *spec = findBasemap(c.id);
        ASSERT_NE(spec, nullptr) << c.id;
        EXPECT_TRUE(endsWith(spec->tileUrl(3, 5, 2), c.suffix)) << spec->tileUrl(3, 5, 2);
    }
    // Negative numbers are written as they are; the template is filled without a range check.
    EXPECT_EQ(catalogueTileUrl("https://a/{z}/{x}/{y}", 1, -1, -2), "https://a/1/-1/-2");
    EXPECT_EQ(catalogueTileUrl("https://a/none", 1, 1, 1), "https://a/none");
}

TEST(MapServiceUrls, ReplaceAllAndKeyInsertion)
{
    struct Case {
        const char *text, *search, *replacement, *result;
    };
    // Inserted text is not searched again. Otherwise the second row, whose replacement contains
    // the search text, would never end, and "aaa" would grow past six letters.
    const Case cases[] = {
        {"a{key}b{key}", "{key}", "K", "aKbK"},
        {"{key}", "{key}", "{key}{key}", "{key}{key}"},
        {"x", "{key}", "K", "x"},
        {"no placeholder", "{key}", "K", "no placeholder"},
        {"aaa", "a", "aa", "aaaaaa"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(replaceAll(c.text, c.search, c.replacement), c.result) << c.text;
    EXPECT_EQ(insertProviderKey("https://api.mapbox.com/x?access_token={key}", ""), "https://api.mapbox.com/x?access_token=");
    // The key goes in unescaped, at each {key}, and other placeholders such as {z} stay for a
    // later step.
    EXPECT_EQ(insertProviderKey("https://h/{z}?k={key}&again={key}", "a b&c"), "https://h/{z}?k=a b&c&again=a b&c");
}

TEST(MapServiceUrls, WmsGetMap)
{
    const std::string tail = "service=WMS&version=1.1.1&request=GetMap&srs=EPSG%3A3857&width=256&height=256"
                             "&format=image%2Fpng&transparent=true&styles=&layers=";
    const std::string box = "&bbox=-20037508.342789244,0,0,20037508.342789244";
    struct Case {
        const char *base, *layers;
        std::string url;
    };
    // A base that already has a query is continued with "&" instead of "?". In layer names a space
    // becomes %20 and each UTF-8 byte is escaped by itself, while commas stay, since they separate
    // layers. An empty list still leaves "layers=" in place.
    const Case cases[] = {
        {"https://h/wms", "NLCD_2021_Land_Cover_L48", "https://h/wms?" + tail + "NLCD_2021_Land_Cover_L48" + box},
        {"https://h/wms?map=a", "a b:c", "https://h/wms?map=a&" + tail + "a%20b%3Ac" + box},
        {"https://h/wms", "", "https://h/wms?" + tail + box},
        {"https://h/wms", "x,y-z.1~\xC3\xA9", "https://h/wms?" + tail + "x,y-z.1%7E%C3%A9" + box},
    };
    // The zoom comes last here but first in tileBoxText: 0, 0, 1 is the north-west tile of zoom 1,
    // as the expected box shows.
    for (const Case &c : cases)
        EXPECT_EQ(wmsGetMapUrl(c.base, c.layers, 0, 0, 1), c.url) << c.layers;
}

TEST(MapServiceUrls, ArcgisExport)
{
    const std::string head =
        "https://h/arcgis/rest/services/x/MapServer/export?bbox=-20037508.342789244%2C0%2C0%2C20037508.342789244"
        "&bboxSR=3857&imageSR=3857&size=256%2C256&dpi=96&format=png32&transparent=true&f=image";
    struct Case {
        const char *base;
        std::optional<std::string> layers, dynamicLayers;
        std::string url;
    };
    // A trailing slash on the base is not doubled. Absent layers leave the parameter out, whereas
    // an empty string sends "&layers=". When dynamicLayers is given, layers is dropped. Here
    // commas become %2C and a space becomes "+", unlike in the WMS URL.
    const Case cases[] = {
        {"https://h/arcgis/rest/services/x/MapServer", std::nullopt, std::nullopt, head},
        {"https://h/arcgis/rest/services/x/MapServer/", std::nullopt, std::nullopt, head},
        {"https://h/arcgis/rest/services/x/MapServer", "show:5,11,24,37", std::nullopt, head + "&layers=show%3A5%2C11%2C24%2C37"},
        {"https://h/arcgis/rest/services/x/MapServer", "show:1", "[{\"id\":1}]",
         head + "&dynamicLayers=%5B%7B%22id%22%3A1%7D%5D"},
        {"https://h/arcgis/rest/services/x/MapServer", "", std::nullopt, head + "&layers="},
        {"https://h/arcgis/rest/services/x/MapServer", "a b~", std::nullopt, head + "&layers=a+b%7E"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(arcgisExportUrl(c.base, 0, 0, 1, c.layers, c.dynamicLayers), c.url) << c.layers.value_or("-");
}

TEST(MapServiceUrls, ProviderKeyHelpTable)
{
    const char *const order[] = {"google", "bing",   "azure",  "ion",           "mapbox", "maptiler",
                                 "here",   "tomtom", "stadia", "thunderforest", "os"};
    const std::vector<ProviderKeyHelp> &table = providerKeyHelp();
    // Has to stop the test on a mismatch, because the loop indexes `order` by the table's size and
    // later lines read row 10 directly.
    ASSERT_EQ(table.size(), std::size(order));
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].provider, order[i]);
        // Compares addresses, so the lookup must return the row inside the shared table and not a
        // copy.
        EXPECT_EQ(findProviderKeyHelp(order[i]), &table[i]);
        EXPECT_EQ(table[i].signupUrl.rfind("https://", 0), 0u) << order[i];
        // Every key provider of the catalogue has its help row.
        EXPECT_FALSE(basemapsForProvider(order[i]).empty()) << order[i];
    }
    EXPECT_EQ(findProviderKeyHelp("Google"), nullptr);
    EXPECT_EQ(table[2].keyName, "subscription key");
    EXPECT_EQ(table[2].signupUrl, "https://portal.azure.com/#create/Microsoft.Maps");
    EXPECT_EQ(table[3].keyName, "access token");
    EXPECT_EQ(table[10].name, "Ordnance Survey");
    EXPECT_EQ(table[10].instructions,
              "Add the OS Maps API to a project. Great Britain only; the free plan covers zooms up to 16.");
    EXPECT_TRUE(endsWith(table[0].signupUrl, "/google/maps-apis/credentials"));
}
