// The imagery catalogue document: reading entries, their order, category
// names and the layer made from one entry.

#include "offline/ImageryCatalogue.h"

#include <gtest/gtest.h>

using namespace vesk::gis::document;

namespace {

// Feeds small JSON documents to parseCatalogEntries() and hand-made entries to
// catalogEntryLayer(), and checks the entries, their order, the category names and the resulting
// layers or errors. This helper fills in an entry directly, so the layer tests do not depend on
// the parser. Its fixed name "Source" is what turns up in layer names and at the start of error
// texts. Layer results are checked through value(), errors() and warnings(), and the optional
// layer is tested before it is used.
vesk::offline::CatalogEntry entry(const char *type, const char *url, int maxZoom = 19, bool overlay = false)
{
    vesk::offline::CatalogEntry e;
    e.id = QStringLiteral("src");
    e.name = QStringLiteral("Source");
    e.type = QString::fromUtf8(type);
    e.urlTemplate = QString::fromUtf8(url);
    e.maxZoom = maxZoom;
    e.overlay = overlay;
    return e;
}

QStringList names(const std::vector<vesk::offline::CatalogEntry> &entries)
{
    QStringList out;
    for (const auto &e : entries)
        out << e.name;
    return out;
}

} // namespace

TEST(ImageryCatalogue, ReadsMembersAndDefaults)
{
    // Each object breaks one rule. A zoomExtent counts only with exactly two members, and 1.5 and
    // "9" are not whole numbers, so "one", "three" and "frac" all fall back to 0 and 19. The text
    // "yes" does not set best.
    const auto entries = vesk::offline::parseCatalogEntries(R"([
        {"id": "a", "name": "Alpha", "type": "tms", "category": "photo", "description": "d",
         "template": "https://t/{zoom}/{x}/{y}", "zoomExtent": [2, 30], "best": true, "overlay": true, "icon": "x"},
        {"id": "noname", "type": "wms", "template": "https://w/?LAYERS=x"},
        {"id": "one", "name": "One", "type": "tms", "template": "https://t", "zoomExtent": [5]},
        {"id": "three", "name": "Three", "type": "tms", "template": "https://t", "zoomExtent": [1, 2, 3]},
        {"id": "frac", "name": "Frac", "type": "tms", "template": "https://t", "zoomExtent": [1.5, "9"]},
        {"id": "upper", "name": "Upper", "type": "TMS", "template": "https://t"},
        {"id": "empty", "name": "Empty", "type": "tms", "template": ""},
        {"id": "bing", "name": "Bing", "type": "bing", "template": "https://b"},
        {"id": 7, "name": "Nine", "type": "wms", "template": "https://w", "best": "yes"},
        "not an object"
    ])");
    // Ten items go in and four are dropped: type "TMS", the empty template, type "bing" and the
    // bare string. An odd id or a missing name does not drop an entry.
    ASSERT_EQ(entries.size(), 6u);
    const vesk::offline::CatalogEntry &alpha = entries[0];
    EXPECT_EQ(alpha.id, QStringLiteral("a"));
    EXPECT_EQ(alpha.category, QStringLiteral("photo"));
    EXPECT_EQ(alpha.description, QStringLiteral("d"));
    EXPECT_EQ(alpha.minZoom, 2);
    EXPECT_EQ(alpha.maxZoom, 30);
    EXPECT_TRUE(alpha.best);
    EXPECT_TRUE(alpha.overlay);
    // Alpha leads because it is best, and the rest go by name. The entry without a name shows its
    // id, "noname", which sorts after "Nine". That puts "Nine" at index 2, the entry checked at
    // the end.
    EXPECT_EQ(names(entries), (QStringList{"Alpha", "Frac", "Nine", "noname", "One", "Three"}));
    for (const auto &e : entries) {
        if (e.name != QStringLiteral("Alpha")) {
            EXPECT_EQ(e.minZoom, 0) << e.name.toStdString();
            EXPECT_EQ(e.maxZoom, 19) << e.name.toStdString();
            EXPECT_FALSE(e.best);
        }
    }
    EXPECT_EQ(entries[2].id, QString()); // a number is no id
}

TEST(ImageryCatalogue, OrderBestThenNameIgnoringCase)
{
    const auto entries = vesk::offline::parseCatalogEntries(R"([
        {"id": "1", "name": "b", "type": "tms", "template": "t"},
        {"id": "2", "name": "A", "type": "tms", "template": "t"},
        {"id": "3", "name": "z", "type": "tms", "template": "t", "best": true},
        {"id": "4", "name": "a", "type": "wms", "template": "t"},
        {"id": "5", "name": "B", "type": "tms", "template": "t"}
    ])");
    // Ids rather than names are compared because "A" and "a" tie. Entry 3 comes first as best,
    // then 2 before 4 and 1 before 5, as in the document.
    QStringList ids;
    for (const auto &e : entries)
        ids << e.id;
    // Equal names ignoring case keep document order.
    EXPECT_EQ(ids, (QStringList{"3", "2", "4", "1", "5"}));
}

TEST(ImageryCatalogue, BadDocumentsGiveNothing)
{
    // An unreadable document, a top level that is not an array and an array without a usable entry
    // all end the same way, as an empty list and not an error. The last case nests 300 arrays,
    // which must not upset the reader either.
    const QByteArray cases[] = {
        "",
        "{}",
        "not json",
        R"({"id": "a"})",
        R"([{"id": "a", "type": "tms"}])",
        R"([{"id": "a", "type": "Tms", "template": "x"}])",
        QByteArray(300, '[') + QByteArray(300, ']'),
    };
    // Only the first 30 bytes go into the message, as the nested case is 600 bytes long.
    for (const auto &json : cases)
        EXPECT_TRUE(vesk::offline::parseCatalogEntries(json).empty()) << json.left(30).constData();
}

TEST(ImageryCatalogue, CategoryNames)
{
    // A key outside the table is shown as itself with its first letter in upper case, beyond ASCII
    // too. Keys are matched with case, so "Photo" stays "Photo" and does not become "Aerial
    // imagery". The empty key shares the name "Other".
    const struct {
        const char *key;
        const char *name;
    } cases[] = {
        {"photo", "Aerial imagery"},
        {"historicphoto", "Historic imagery"},
        {"historicmap", "Historic maps"},
        {"elevation", "Elevation"},
        {"map", "Maps"},
        {"osmbasedmap", "OSM-based maps"},
        {"qa", "Quality assurance"},
        {"other", "Other"},
        {"", "Other"},
        {"überblick", "Überblick"},
        {"Photo", "Photo"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(vesk::offline::imageryCategoryName(QString::fromUtf8(c.key)), QString::fromUtf8(c.name)) << c.key;
}

TEST(ImageryCatalogue, TileLayers)
{
    // Each {switch:...} is replaced by its first choice, so s1,s2 and p,q give s1 and p. {zoom}
    // becomes {z} wherever it occurs, and {-y} is kept. The highest zoom is held within 1 to 24:
    // 30 becomes 24 and 0 becomes 1.
    const struct {
        const char *url;
        int maxZoom;
        const char *layerUrl;
        int layerMaxZoom;
    } cases[] = {
        {"https://{switch:a,b,c}.tiles.test/{zoom}/{x}/{y}.png", 19, "https://a.tiles.test/{z}/{x}/{y}.png", 19},
        {"https://{switch:one}.t/{z}/{x}/{-y}.png", 30, "https://one.t/{z}/{x}/{-y}.png", 24},
        {"https://t/{zoom}/{zoom}/{x}/{y}", 0, "https://t/{z}/{z}/{x}/{y}", 1},
        {"https://{switch:s1,s2}.t/{switch:p,q}/{z}/{x}/{y}", 12, "https://s1.t/p/{z}/{x}/{y}", 12},
    };
    for (const auto &c : cases) {
        const auto made = vesk::offline::catalogEntryLayer(entry("tms", c.url, c.maxZoom));
        const auto &layer = made.value();
        ASSERT_TRUE(layer.has_value()) << c.url;
        ASSERT_TRUE(layer->service.has_value());
        EXPECT_EQ(layer->service->service, QStringLiteral("xyz"));
        EXPECT_EQ(layer->service->url, QString::fromUtf8(c.layerUrl)) << c.url;
        EXPECT_EQ(layer->service->serviceLayers, QString());
        EXPECT_EQ(layer->service->maxZoom, c.layerMaxZoom) << c.url;
        EXPECT_EQ(layer->name, QStringLiteral("Source"));
        // Entries that are not overlays are fully opaque; the WMS cases pass overlay as true and
        // expect 0.7.
        EXPECT_DOUBLE_EQ(layer->opacity, 1.0);
        EXPECT_TRUE(made.errors().empty());
        EXPECT_TRUE(made.warnings().empty());
    }
}

TEST(ImageryCatalogue, WmsLayers)
{
    // The service address keeps scheme, host, port and path and loses its query. The layers value
    // is found in any letter case and percent-decoded, and the last one wins, so roads followed by
    // rivers gives rivers. WMS stops at zoom 22, not 24: 30 becomes 22, while 5 stays.
    const struct {
        const char *url;
        int maxZoom;
        const char *layerUrl;
        const char *layers;
        int layerMaxZoom;
    } cases[] = {
        {"https://w.test/ows/wms?SERVICE=WMS&LAYERS=roads&layers=rivers&BBOX={bbox}", 19, "https://w.test/ows/wms", "rivers", 19},
        {"https://w.test:8443/wms?Layers=a,b&CRS={proj}&WIDTH={width}", 30, "https://w.test:8443/wms", "a,b", 22},
        {"http://w.test/wms?layers=x%20y&format=image/png", 5, "http://w.test/wms", "x y", 5},
    };
    for (const auto &c : cases) {
        const auto made = vesk::offline::catalogEntryLayer(entry("wms", c.url, c.maxZoom, true));
        const auto &layer = made.value();
        ASSERT_TRUE(layer.has_value()) << c.url << " " << made.error();
        EXPECT_EQ(layer->service->service, QStringLiteral("wms"));
        EXPECT_EQ(layer->service->url, QString::fromUtf8(c.layerUrl)) << c.url;
        EXPECT_EQ(layer->service->serviceLayers, QString::fromUtf8(c.layers)) << c.url;
        EXPECT_EQ(layer->service->maxZoom, c.layerMaxZoom) << c.url;
        EXPECT_DOUBLE_EQ(layer->opacity, 0.7);
    }
}

TEST(ImageryCatalogue, RejectedEntries)
{
    // Placeholders are matched with case, so {Z} does not count as {z}. A WMS address without a
    // host fails before its layers matter. An empty last layers value overrides the earlier "a",
    // so that entry names no layer.
    const struct {
        const char *type;
        const char *url;
        const char *error;
    } cases[] = {
        {"tms", "https://t/{Z}/{x}/{y}", "Source uses a tile address the map cannot read."},
        {"tms", "https://t/{zoom}/{col}/{y}", "Source uses a tile address the map cannot read."},
        {"tms", "0123456789abcdef0123456789abcdef", "Source uses a tile address the map cannot read."},
        {"wms", "/ows/wms?LAYERS=a", "Source has no usable service address."},
        {"wms", "https://w.test/wms?SERVICE=WMS", "Source does not name a WMS layer."},
        {"wms", "https://w.test/wms?LAYERS=&SERVICE=WMS", "Source does not name a WMS layer."},
        {"wms", "https://w.test/wms?LAYERS=a&layers=", "Source does not name a WMS layer."},
    };
    for (const auto &c : cases) {
        const auto made = vesk::offline::catalogEntryLayer(entry(c.type, c.url));
        EXPECT_FALSE(made.hasValue()) << c.url;
        // Exactly one error is expected, with the entry's name in front so the user can tell which
        // source failed.
        EXPECT_EQ(made.errors(), std::vector<std::string>{c.error}) << c.url;
    }
    EXPECT_FALSE(vesk::offline::catalogEntryLayer(entry("tms", "https://t/x")).hasValue());
}
