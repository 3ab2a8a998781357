// Map-items layers: recognition, sync ids, and pin icons moved out of the
// stored extras.
#include <gtest/gtest.h>

#include <QSettings>

#include <set>

#include "gis/document/GisDocument.h"
#include "gis/document/MapItemLedger.h"
#include "gis/document/MapItemsLayer.h"

using namespace vesk::gis::document;
using vesk::gis::FieldType;
using vesk::gis::GeometryKind;

namespace {

// Builds a layer that isMapItemsLayer accepts, with one feature per sync id, numbered from 1. Each
// row holds the name at index 0 and the sync id at index 1. The geometry is a point even for a
// line layer, since these tests look only at fields and values.
GisLayer itemsLayer(GeometryKind kind, std::vector<std::string> syncIds)
{
    GisLayer layer;
    layer.name = "Map Items \u00B7 Points";
    layer.editable = true;
    layer.features.kind = kind;
    layer.features.fields = {{"name", FieldType::Text}, {"sync_id", FieldType::Text}};
    int64_t id = 1;
    for (const std::string &sync : syncIds)
        layer.features.features.push_back({id++, vesk::gis::makePoint(1, 2), {std::string("n"), sync}});
    return layer;
}

// Gives empty text both for a field index of -1 and for a row shorter than the field list, so a
// test can read a field that may be missing without checking first.
std::string text(const vesk::gis::Feature &feature, int field)
{
    return field >= 0 && std::size_t(field) < feature.values.size()
               ? vesk::gis::valueToText(feature.values[std::size_t(field)], -1)
               : std::string();
}

} // namespace

TEST(MapItemsLayer, Recognition)
{
    struct Case {
        const char *what;
        std::function<void(GisLayer &)> change;
        bool expected;
    };
    // Each case changes one property of a layer that is otherwise accepted, so a false result can
    // only come from that property.
    const std::vector<Case> cases = {
        {"the items layer itself", [](GisLayer &) {}, true},
        {"any name beginning Map Items", [](GisLayer &l) { l.name = "Map Items 2"; }, true},
        {"other case", [](GisLayer &l) { l.name = "map items"; }, false},
        {"not editable", [](GisLayer &l) { l.editable = false; }, false},
        {"live", [](GisLayer &l) { l.live = true; }, false},
        {"read from a file", [](GisLayer &l) { l.source = "/data/items.geojson"; }, false},
        {"raster", [](GisLayer &l) { l.raster = LayerRaster{}; }, false},
        {"service", [](GisLayer &l) { l.service = LayerService{}; }, false},
    };
    for (const Case &c : cases) {
        // A fresh layer for each case, so that changes do not add up.
        GisLayer layer = itemsLayer(GeometryKind::Point, {});
        c.change(layer);
        EXPECT_EQ(isMapItemsLayer(layer), c.expected) << c.what;
    }
}

TEST(MapItemsLayer, RepairsSyncIdsAndAddsTheSymbolField)
{
    // Covers a duplicate and an empty id together: the first "a" keeps its id, while the second
    // "a" and the empty one must each get a new one.
    GisLayer layer = itemsLayer(GeometryKind::Point, {"a", "a", ""});
    EXPECT_TRUE(prepareMapItemsLayer(layer));
    const int sync = layer.features.fieldIndex("sync_id");
    ASSERT_EQ(sync, 1);
    ASSERT_GE(layer.features.fieldIndex("symbol"), 0);
    const auto &features = layer.features.features;
    EXPECT_EQ(text(features[0], sync), "a");
    std::set<std::string> ids;
    for (const auto &f : features) {
        const std::string id = text(f, sync);
        ids.insert(id);
        // A made id is "vq-" and 18 more characters, 21 in all. A duplicate left as "a" would slip
        // past this branch, which is why the set must end up with three different ids.
        if (id != "a") {
            EXPECT_EQ(id.size(), 21u) << id;
            EXPECT_EQ(id.rfind("vq-", 0), 0u) << id;
        }
    }
    EXPECT_EQ(ids.size(), 3u);
    // The result says whether anything was changed, so a second call on the repaired layer must
    // return false.
    EXPECT_FALSE(prepareMapItemsLayer(layer)) << "a sound layer is left as it is";

    GisLayer lines = itemsLayer(GeometryKind::Line, {"x"});
    // sync_id is the last field, so dropping the last field and the last value of each row keeps
    // the rows in step with the field list.
    lines.features.fields.pop_back(); // no sync_id field yet
    for (auto &f : lines.features.features)
        f.values.pop_back();
    EXPECT_TRUE(prepareMapItemsLayer(lines));
    EXPECT_EQ(lines.features.fieldIndex("symbol"), -1) << "only point layers get a symbol";
    EXPECT_EQ(text(lines.features.features[0], lines.features.fieldIndex("sync_id")).size(), 21u);

    GisLayer other = itemsLayer(GeometryKind::Point, {""});
    // Only the name differs from an accepted layer. The empty sync id would be repaired if the
    // layer were still recognised.
    other.name = "Roads";
    EXPECT_FALSE(prepareMapItemsLayer(other));
    EXPECT_EQ(other.features.fieldIndex("symbol"), -1);
}

TEST(MapItemsLayer, StoredPinIconsMoveIntoTheNewSymbolField)
{
    // The ledger files extras under the sync id, so these entries belong to the features with the
    // same ids below. It is one shared object, and the test sees the changes through this
    // reference.
    MapItemLedger &ledger = mapItemLedger();
    ledger.setExtrasText("p1", R"({"pinIcon":"flag","status":"open"})");
    ledger.setExtrasText("p2", R"({"pinIcon":"bad name!"})");
    ledger.setExtrasText("p3", R"({"pinIcon":12,"type":"marker"})");
    ledger.setExtrasText("p4", R"(["not", "an object"])");
    ledger.save();
    // Read after the save and compared again at the end, so a write to the settings made during
    // preparation would show.
    const QVariant storedBefore = QSettings().value("items/extras");

    GisLayer layer = itemsLayer(GeometryKind::Point, {"p1", "p2", "p3", "p4"});
    EXPECT_TRUE(prepareMapItemsLayer(layer));
    const int symbol = layer.features.fieldIndex("symbol");
    const auto &f = layer.features.features;
    // The key pinIcon leaves any extras that are an object, whether or not its value is usable.
    // "flag" becomes the symbol, "bad name!" has a space and a mark that names may not contain,
    // and 12 is not text, so the last two leave the symbol empty.
    EXPECT_EQ(text(f[0], symbol), "flag");
    EXPECT_EQ(text(f[1], symbol), "") << "an invalid name is dropped";
    EXPECT_EQ(text(f[2], symbol), "");
    EXPECT_EQ(*ledger.extrasText("p1"), R"({"status":"open"})");
    // A null pointer means there is no entry at all, which is not the same as an entry holding an
    // empty object.
    EXPECT_EQ(ledger.extrasText("p2"), nullptr) << "nothing left: the entry goes";
    EXPECT_EQ(*ledger.extrasText("p3"), R"({"type":"marker"})");
    EXPECT_EQ(*ledger.extrasText("p4"), R"(["not", "an object"])") << "unreadable extras stay as stored";
    EXPECT_TRUE(ledger.extrasChanged());
    EXPECT_EQ(QSettings().value("items/extras"), storedBefore) << "written with the next save, not here";

    // With the symbol field already there, stored pins are not consulted.
    ledger.setExtrasText("p5", R"({"pinIcon":"camp"})");
    GisLayer withSymbol = itemsLayer(GeometryKind::Point, {"p5"});
    // The new field follows name and sync_id, so it has index 2, the index read below.
    withSymbol.features.addField("symbol", FieldType::Text);
    prepareMapItemsLayer(withSymbol);
    EXPECT_EQ(text(withSymbol.features.features[0], 2), "");
    EXPECT_EQ(*ledger.extrasText("p5"), R"({"pinIcon":"camp"})");
}

TEST(MapItemsLayer, TheDocumentPreparesAddedAndChangedLayers)
{
    GisDocument doc;
    const GisLayer *points = doc.itemsLayer(GeometryKind::Point, true);
    ASSERT_GE(points->features.fieldIndex("sync_id"), 0);
    ASSERT_GE(points->features.fieldIndex("symbol"), 0);
    // The feature arrives with no values at all. A 21-character sync id in its row shows that
    // adding it through the document ran the same repair.
    doc.addFeature(points->id, {1, vesk::gis::makePoint(0, 0), {}});
    EXPECT_EQ(text(points->features.features[0], points->features.fieldIndex("sync_id")).size(), 21u);
}

TEST(MapItemsLayer, SymbolNames)
{
    // A name has 1 to 40 characters, each an ASCII letter, a digit, an underscore or a hyphen.
    // Both sides of the length limit are tried, and the last case fails on the two UTF-8 bytes of
    // its accented letter.
    EXPECT_TRUE(isValidSymbolName("pt_dot"));
    EXPECT_TRUE(isValidSymbolName("A-z_09"));
    EXPECT_TRUE(isValidSymbolName(std::string(40, 'a')));
    EXPECT_FALSE(isValidSymbolName(std::string(41, 'a')));
    EXPECT_FALSE(isValidSymbolName(""));
    EXPECT_FALSE(isValidSymbolName("two words"));
    EXPECT_FALSE(isValidSymbolName("caf\xC3\xA9"));
}
