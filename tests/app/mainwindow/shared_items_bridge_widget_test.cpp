// The bridge between the workbench's layers and the shared item JSON: which
// layers and features are shared and how each becomes an item, the shared
// id of an ordinary feature, and the acknowledgement fields an item coming
// back copies into the user's own assignment.
#include "app/mainwindow/panes/SharedItemsBridge.h"

#include "gis/document/GisDocument.h"
#include "gis/document/GisLayer.h"
#include "gis/document/MapItemLedger.h"
#include "gis/document/MapItemsLayer.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>

using namespace vesk::app::mainwindow;
using nlohmann::json;
using vesk::gis::Coord;
using vesk::gis::GeometryKind;

namespace {

// Values are matched to the layer's fields by position, so a caller that gives fewer values than
// the layer has fields makes a feature whose later fields have no value at all. Several cases
// below depend on such short rows.
vesk::gis::Feature feature(int64_t id, vesk::gis::Geometry geometry, std::vector<vesk::gis::Value> values = {})
{
    vesk::gis::Feature f;
    f.id = id;
    f.geometry = std::move(geometry);
    f.values = std::move(values);
    return f;
}

// Puts all the coordinates in one ring of one polygon, or in one part for the other kinds. Nothing
// is closed, trimmed or checked, so a test can hand over a line of one vertex, a ring with or
// without its closing repeat, or a point with no coordinates. A coordinate is longitude first:
// {10.5, 20.25} is expected back as lat 20.25, lng 10.5.
vesk::gis::Geometry points(GeometryKind kind, std::vector<Coord> coords)
{
    vesk::gis::Geometry g;
    g.kind = kind;
    if (kind == GeometryKind::Polygon)
        g.polygons = {{std::move(coords)}};
    else
        g.parts = {std::move(coords)};
    return g;
}

// Each field is declared as text, whatever value a feature puts in it. The label field is set to
// "name" even when the layer has no such field, which is how the Areas layers reach the fallback
// to the layer's name. The fixed stroke is what the expected colour "#12abef" comes from.
vesk::gis::document::GisLayer layer(const QString &name, GeometryKind kind, std::vector<vesk::gis::Feature> features,
                                    std::vector<std::string> fields = {"name"})
{
    vesk::gis::document::GisLayer l;
    l.name = name;
    l.features.kind = kind;
    for (const std::string &f : fields)
        l.features.fields.push_back({f, vesk::gis::FieldType::Text});
    l.features.features = std::move(features);
    l.style.labelField = QStringLiteral("name");
    l.style.stroke = QColor(0x12, 0xAB, 0xEF);
    return l;
}

// The result points into the vector passed in, so that vector must outlive it and stay unchanged;
// callers keep the list in a local variable. An id that is not listed gives null, which the tests
// use to show that a feature was left out. Every item must have an "id", because reading an absent
// key of a const json object is undefined.
const nlohmann::json *byId(const std::vector<nlohmann::json> &items, const std::string &id)
{
    for (const nlohmann::json &item : items)
        if (item["id"] == id)
            return &item;
    return nullptr;
}

} // namespace

TEST(SharedItemsBridge, WhichLayersAndFeaturesAreShared)
{
    vesk::gis::document::GisDocument doc;
    // Feature 2 has a single vertex, too few for a line, and must drop out. Feature -3 has a null
    // label: its name is expected to be empty, not the layer's name, and its negative id must
    // survive in the shared id.
    const uint64_t lines = doc.addLayer(layer("Tracks", GeometryKind::Line,
                                              {feature(1, points(GeometryKind::Line, {{1, 2}, {3, 4}}), {std::string("Trail")}),
                                               feature(2, points(GeometryKind::Line, {{1, 2}}), {std::string("Short")}),
                                               feature(-3, points(GeometryKind::Line, {{5, 6}, {7, 8}}), {vesk::gis::Value()})}));
    // Three rings around the smallest drawable one. The first has four vertices, three once the
    // closing repeat is dropped; the second has three, which leaves only two, so it is not shared;
    // the third is open and keeps all four.
    const uint64_t areas = doc.addLayer(layer("Areas", GeometryKind::Polygon,
                                              {feature(1, points(GeometryKind::Polygon, {{0, 0}, {1, 0}, {1, 1}, {0, 0}})),
                                               feature(2, points(GeometryKind::Polygon, {{0, 0}, {1, 0}, {0, 0}})),
                                               feature(3, points(GeometryKind::Polygon, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}))},
                                              {}));
    // The hidden layer and the live one below hold a point that would be shared from an ordinary
    // layer, so only the flag can keep it out of the count.
    vesk::gis::document::GisLayer hidden =
        layer("Hidden", GeometryKind::Point, {feature(1, points(GeometryKind::Point, {{1, 1}}))});
    hidden.visible = false;
    doc.addLayer(std::move(hidden));
    vesk::gis::document::GisLayer live = layer("Team", GeometryKind::Point, {feature(1, points(GeometryKind::Point, {{1, 1}}))});
    live.live = true;
    doc.addLayer(std::move(live));
    // The point has two coordinates, and the item checked below carries the first of them only.
    const uint64_t marks = doc.addLayer(layer(
        "Marks", GeometryKind::Point, {feature(9, points(GeometryKind::Point, {{10.5, 20.25}, {11, 21}}), {std::string("P")})}));
    const auto items = sharedItemsOf(doc);
    // One mark, two areas and two tracks: the short line, the collapsed ring and the points of the
    // hidden and live layers are missing from the sum.
    ASSERT_EQ(items.size(), 5u);
    // Top layer first.
    EXPECT_EQ(items[0]["id"], "kq:" + std::to_string(marks) + ":9");
    // The whole object is compared, so an additional key would fail as well as a wrong value. The
    // id is taken from the item itself because the check above has already settled it.
    EXPECT_EQ(items[0], (nlohmann::json{{"id", items[0]["id"]},
                                        {"color", "#12abef"},
                                        {"name", "P"},
                                        {"type", "marker"},
                                        {"latlng", {{"lat", 20.25}, {"lng", 10.5}}}}));
    const nlohmann::json *ring = byId(items, "kq:" + std::to_string(areas) + ":1");
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ((*ring)["latlngs"].size(), 3u); // the closing repeat goes
    EXPECT_EQ((*ring)["name"], "Areas");      // no label field: the layer's name
    EXPECT_EQ(byId(items, "kq:" + std::to_string(areas) + ":2"), nullptr);
    EXPECT_EQ((*byId(items, "kq:" + std::to_string(areas) + ":3"))["latlngs"].size(), 4u);
    EXPECT_EQ((*byId(items, "kq:" + std::to_string(lines) + ":1"))["type"], "line");
    EXPECT_EQ(byId(items, "kq:" + std::to_string(lines) + ":2"), nullptr);
    EXPECT_EQ((*byId(items, "kq:" + std::to_string(lines) + ":-3"))["name"], "");
}

TEST(SharedItemsBridge, AssignmentsAndStoredItems)
{
    vesk::gis::document::GisDocument doc;
    // "priority" is in lower case on purpose: the item must give it as "Priority". "OpPeriod" and
    // "Notes" hold values too, yet neither may appear in the item.
    std::vector<std::string> fields{"name", "Status", "OpPeriod", "priority", "Notes"};
    // A1 fills all five fields, its priority as an integer that must come out as the text "1". A2
    // has only a name, so it must have no "sar" object at all, not an empty one.
    const uint64_t assigned =
        doc.addLayer(layer("Assignments · Areas", GeometryKind::Polygon,
                           {feature(1, points(GeometryKind::Polygon, {{0, 0}, {1, 0}, {1, 1}}),
                                    {std::string("A1"), std::string("Assigned"), std::string("2"), int64_t(1), std::string("x")}),
                            feature(2, points(GeometryKind::Polygon, {{0, 0}, {1, 0}, {1, 1}}), {std::string("A2")})},
                           fields));
    // This name is in lower case, and its line is expected as an ordinary "line", not as an
    // assignment.
    const uint64_t lower =
        doc.addLayer(layer("assignments", GeometryKind::Line, {feature(1, points(GeometryKind::Line, {{0, 0}, {1, 1}}))}));
    // The item is given without "updatedAt", so finding that key in the listing below shows that
    // it was added when the item was stored.
    ASSERT_TRUE(vesk::gis::document::applyMapItem(
        doc, nlohmann::json{{"id", "r1"}, {"type", "marker"}, {"name", "Cache"}, {"latlng", {{"lat", 1.5}, {"lng", 2.5}}}}));
    const auto items = sharedItemsOf(doc);
    const nlohmann::json *a1 = byId(items, "kq:" + std::to_string(assigned) + ":1");
    ASSERT_NE(a1, nullptr);
    EXPECT_EQ((*a1)["type"], "assignment-area");
    EXPECT_EQ((*a1)["sar"], (nlohmann::json{{"Status", "Assigned"}, {"Priority", "1"}})); // no OpPeriod; listed spelling
    EXPECT_FALSE(byId(items, "kq:" + std::to_string(assigned) + ":2")->contains("sar"));
    EXPECT_EQ((*byId(items, "kq:" + std::to_string(lower) + ":1"))["type"], "line");
    const nlohmann::json *stored = byId(items, "r1");
    ASSERT_NE(stored, nullptr);
    EXPECT_TRUE(stored->contains("updatedAt")); // the stored item, not a rebuilt one
    EXPECT_EQ((*stored)["name"], "Cache");
}

// The items one at a time are the listed items exactly, whatever place a
// visit starts from, and the ids alone are theirs: a feature whose geometry
// cannot be drawn, a hidden or live layer and a stored item each as listed.
TEST(SharedItemsBridge, VisitsGiveTheListedItemsOneAtATimeFromAnyPlace)
{
    vesk::gis::document::GisDocument doc;
    doc.addLayer(layer("Tracks", GeometryKind::Line,
                       {feature(1, points(GeometryKind::Line, {{1, 2}, {3, 4}}), {std::string("Trail")}),
                        feature(2, points(GeometryKind::Line, {{1, 2}}), {std::string("Short")}),
                        feature(-3, points(GeometryKind::Line, {{5, 6}, {7, 8}}), {vesk::gis::Value()})}));
    vesk::gis::document::GisLayer hidden =
        layer("Hidden", GeometryKind::Point, {feature(1, points(GeometryKind::Point, {{1, 1}}))});
    hidden.visible = false;
    doc.addLayer(std::move(hidden));
    doc.addLayer(layer("Areas", GeometryKind::Polygon,
                       {feature(1, points(GeometryKind::Polygon, {{0, 0}, {1, 0}, {1, 1}, {0, 0}})),
                        feature(2, points(GeometryKind::Polygon, {{0, 0}, {1, 0}, {0, 0}}))},
                       {}));
    // Two stored items between ordinary layers, so a visit has to cross from features to stored
    // items and back to features.
    ASSERT_TRUE(vesk::gis::document::applyMapItem(
        doc, nlohmann::json{{"id", "r1"}, {"type", "marker"}, {"name", "Cache"}, {"latlng", {{"lat", 1.5}, {"lng", 2.5}}}}));
    ASSERT_TRUE(vesk::gis::document::applyMapItem(
        doc, nlohmann::json{{"id", "r2"}, {"type", "marker"}, {"name", "Hut"}, {"latlng", {{"lat", 3.5}, {"lng", 4.5}}}}));
    // Feature 10 has no coordinates. It is the last feature of the top layer, so a visit that
    // starts just after feature 9 has to step over it.
    doc.addLayer(layer("Marks", GeometryKind::Point,
                       {feature(9, points(GeometryKind::Point, {{10.5, 20.25}})), feature(10, points(GeometryKind::Point, {}))}));

    const std::vector<nlohmann::json> listed = sharedItemsOf(doc);
    // One mark, two stored items, one area and two tracks.
    ASSERT_EQ(listed.size(), 6u);
    std::vector<nlohmann::json> visited;
    std::vector<std::size_t> positions;
    forEachSharedItem(doc, 0, [&](std::size_t position, const nlohmann::json &item) {
        positions.push_back(position);
        visited.push_back(item);
        return true;
    });
    // Sorted with no equal neighbours means strictly increasing, so a place identifies one item
    // and can be used to resume. Nothing here requires the places to be consecutive.
    EXPECT_EQ(visited, listed);
    ASSERT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_EQ(std::adjacent_find(positions.begin(), positions.end()), positions.end());

    // From each item's place, and from the place after it, the rest of the list.
    for (std::size_t k = 0; k < positions.size(); ++k) {
        // Starting on an item's place must include that item; starting one further must not, even
        // if that next place belongs to a feature that is not shared. After the last item the rest
        // is empty.
        for (const std::size_t from : {positions[k], positions[k] + 1}) {
            std::vector<nlohmann::json> rest;
            forEachSharedItem(doc, from, [&](std::size_t, const nlohmann::json &item) {
                rest.push_back(item);
                return true;
            });
            const std::size_t first = from == positions[k] ? k : k + 1;
            EXPECT_EQ(rest, std::vector<nlohmann::json>(listed.begin() + std::ptrdiff_t(first), listed.end())) << from;
        }
    }
    std::size_t calls = 0;
    // The callback returns true for the first item and false for the second, so the count must
    // stop at 2 although six items are listed.
    forEachSharedItem(doc, 0, [&](std::size_t, const nlohmann::json &) { return ++calls < 2; });
    EXPECT_EQ(calls, 2u) << "a visit stops when told";

    std::vector<std::string> ids;
    forEachSharedItemId(doc, [&](const std::string &id) {
        ids.push_back(id);
        return true;
    });
    std::vector<std::string> listedIds;
    for (const nlohmann::json &item : listed)
        listedIds.push_back(item["id"].get<std::string>());
    EXPECT_EQ(ids, listedIds);
}

namespace {

// A point layer of `count` features with ids from 1; every `emptyEvery`-th
// one (when not 0) has no coordinates and cannot be drawn.
vesk::gis::document::GisLayer pointLayer(const QString &name, std::size_t count, std::size_t emptyEvery = 0)
{
    // No feature gets a value, so the layer's "name" field stays unfilled. Longitudes repeat every
    // 90 features, which keeps them between 0 and 89 for any count.
    std::vector<vesk::gis::Feature> features;
    features.reserve(count);
    for (std::size_t i = 1; i <= count; ++i) {
        const bool empty = emptyEvery != 0 && i % emptyEvery == 0;
        features.push_back(feature(int64_t(i), points(GeometryKind::Point, empty ? std::vector<Coord>{}
                                                                                 : std::vector<Coord>{{double(i % 90), 1.0}})));
    }
    return layer(name, GeometryKind::Point, std::move(features));
}

std::vector<std::string> idsOf(const std::vector<nlohmann::json> &items)
{
    std::vector<std::string> ids;
    for (const nlohmann::json &item : items)
        ids.push_back(item["id"].get<std::string>());
    return ids;
}

} // namespace

// Only the first features of ordinary layers up to the bound are shared, in
// listing order across layers, and every stored item besides, even one in a
// layer below them all; visits from any place and the ids listing agree
// with the items listing, and the features left out are counted.
TEST(SharedItemsBridge, FeaturesOfOrdinaryLayersAreSharedUpToTheBound)
{
    const std::size_t bound = kMaxSharedFeatures;
    // The sizes in the cases are written for a bound of 2000. If the constant changes, this stops
    // the test before the cases lose their meaning, and they must be chosen anew.
    ASSERT_EQ(bound, 2000u);
    struct Case {
        const char *what;
        std::vector<std::size_t> sizes; // ordinary layers, the first added lowest
        std::size_t emptyEvery;
        bool storedBelow; // stored items in a layer under the ordinary ones
    };
    // Left out in each case, in order: 0, 0, 1, 1000, 0, 1200 and 1000. With {1500, 1500} the top
    // layer gives all its 1500 and the lower one 500. With 2100 and every tenth undrawable, 1890
    // remain, under the bound. With {700, 2500} the top layer alone fills the bound, so its other
    // 500 and all 700 below are left out.
    const Case cases[] = {
        {"under the bound", {1999}, 0, true},
        {"at the bound", {2000}, 0, true},
        {"one past it", {2001}, 0, true},
        {"across layers", {1500, 1500}, 0, true},
        {"undrawable features do not count", {2100}, 10, true},
        {"the bound reached in the top layer", {700, 2500}, 0, true},
        {"no stored items", {3000}, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The ledger is reached through a free function and not through the document, so a new
        // document alone would not clear the items stored by an earlier case or test.
        vesk::gis::document::mapItemLedger() = vesk::gis::document::MapItemLedger{};
        vesk::gis::document::GisDocument doc;
        // Stored first, because a layer added later lies above: this puts the stored items under
        // every ordinary layer.
        if (c.storedBelow) {
            ASSERT_TRUE(vesk::gis::document::applyMapItem(
                doc, json{{"id", "r1"}, {"type", "marker"}, {"name", "Cache"}, {"latlng", {{"lat", 1.5}, {"lng", 2.5}}}}));
            ASSERT_TRUE(vesk::gis::document::applyMapItem(
                doc, json{{"id", "r2"}, {"type", "marker"}, {"name", "Hut"}, {"latlng", {{"lat", 3.5}, {"lng", 4.5}}}}));
        }
        std::vector<uint64_t> layerIds;
        for (std::size_t k = 0; k < c.sizes.size(); ++k)
            layerIds.push_back(doc.addLayer(pointLayer(QString::number(k), c.sizes[k], c.emptyEvery)));

        // What should be listed: the top layer first, drawable features in
        // order, the first `bound` of them; then the stored items.
        std::vector<std::string> expected;
        std::size_t drawableCount = 0;
        // Counts down from the last added layer, which is the top one. The test comes before the
        // decrement, so the unsigned index reaches 0 without wrapping inside the loop.
        for (std::size_t k = c.sizes.size(); k-- > 0;)
            for (std::size_t i = 1; i <= c.sizes[k]; ++i) {
                if (c.emptyEvery != 0 && i % c.emptyEvery == 0)
                    continue;
                // The count goes on past the bound, so it ends as the number of drawable features
                // and also gives the number left out.
                if (++drawableCount <= bound)
                    expected.push_back("kq:" + std::to_string(layerIds[k]) + ":" + std::to_string(i));
            }
        if (c.storedBelow) {
            expected.push_back("r1");
            expected.push_back("r2");
        }
        // Compared before subtracting, since the sizes are unsigned: 1999 - 2000 would wrap to a
        // huge number.
        const std::size_t left = drawableCount > bound ? drawableCount - bound : 0;

        const std::vector<nlohmann::json> listed = sharedItemsOf(doc);
        EXPECT_EQ(idsOf(listed), expected);
        EXPECT_EQ(unsharedFeatureCount(doc), left);

        std::vector<std::string> ids;
        forEachSharedItemId(doc, [&](const std::string &id) {
            ids.push_back(id);
            return true;
        });
        EXPECT_EQ(ids, expected);

        std::vector<std::size_t> positions;
        forEachSharedItem(doc, 0, [&](std::size_t position, const nlohmann::json &) {
            positions.push_back(position);
            return true;
        });
        ASSERT_EQ(positions.size(), listed.size());
        // A visit from the last shared feature's place, or the place after
        // it, goes on as the whole listing does (a drain goes on this way).
        const std::size_t lastFeature = std::min(drawableCount, bound) - 1;
        // The first place, the last shared feature, the item after it and the last item. For 1999
        // features and two stored items these are indexes 0, 1998, 1999 and 2000.
        for (const std::size_t k : {std::size_t(0), lastFeature, lastFeature + 1, listed.size() - 1}) {
            // Without stored items the index after the last shared feature is 2000, equal to the
            // number of places, so there is nothing to start from.
            if (k >= positions.size())
                continue;
            std::vector<nlohmann::json> rest;
            forEachSharedItem(doc, positions[k], [&](std::size_t, const nlohmann::json &item) {
                rest.push_back(item);
                return true;
            });
            EXPECT_EQ(rest, std::vector<nlohmann::json>(listed.begin() + std::ptrdiff_t(k), listed.end())) << k;
        }
    }
    // Leaves an empty ledger for the tests that run after this one.
    vesk::gis::document::mapItemLedger() = vesk::gis::document::MapItemLedger{};
}

// A layer of 200,000 points above the stored items: a share, the ids
// listing and the count left out take a few milliseconds, where building,
// fingerprinting and writing every feature's item took about a second.
TEST(SharedItemsBridge, ABigLayerIsListedQuickly)
{
    vesk::gis::document::mapItemLedger() = vesk::gis::document::MapItemLedger{};
    vesk::gis::document::GisDocument doc;
    ASSERT_TRUE(vesk::gis::document::applyMapItem(
        doc, json{{"id", "r1"}, {"type", "marker"}, {"name", "Cache"}, {"latlng", {{"lat", 1.5}, {"lng", 2.5}}}}));
    doc.addLayer(pointLayer(QStringLiteral("Big"), 200000));
    // Started after the layer is built, so that only sharing, listing ids and counting are timed.
    const auto start = std::chrono::steady_clock::now();
    // One share as the team session makes it: every listed item fingerprinted
    // and, being new, written as an event.
    vesk::app::team::SharedItems shared;
    const vesk::app::team::SharedItems::Identity me{"VESK.me", "Me"};
    std::size_t visited = 0;
    // Nothing was shared before, so each visited item is new and none can be gone. Only items that
    // produce a non-empty event are counted.
    const auto gone = shared.share(
        [&doc](std::size_t from, const vesk::app::team::SharedItems::Visit &visit) { forEachSharedItem(doc, from, visit); },
        me.uid, [&](const nlohmann::json &item) { visited += !vesk::app::team::SharedItems::itemCot(item, false, 0, me).empty(); });
    EXPECT_TRUE(gone.empty());
    std::size_t ids = 0;
    // The callback is true on every call, so the visit runs to its end.
    forEachSharedItemId(doc, [&](const std::string &) { return ++ids > 0; });
    const std::size_t left = unsharedFeatureCount(doc);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("sharing a 200000-point layer: %.1f ms\n", ms);
    // The one more is the stored item: it lies below the big layer and does not count against the
    // bound, so 2001 items are visited.
    EXPECT_EQ(visited, kMaxSharedFeatures + 1);
    EXPECT_EQ(ids, kMaxSharedFeatures + 1);
    EXPECT_EQ(left, 200000 - kMaxSharedFeatures);
    EXPECT_LT(ms, 300.0);
    vesk::gis::document::mapItemLedger() = vesk::gis::document::MapItemLedger{};
}

TEST(SharedItemsBridge, SharedIds)
{
    // The layer part is unsigned and the feature part signed, both 64 bits wide; the largest of
    // one and the smallest of the other must still parse.
    const auto max = std::to_string(std::numeric_limits<std::uint64_t>::max());
    const auto min = std::to_string(std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(parseSharedItemId("kq:12:-3"), std::make_pair(std::uint64_t(12), std::int64_t(-3)));
    EXPECT_EQ(parseSharedItemId("kq:" + max + ":" + min),
              std::make_pair(std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::int64_t>::min()));
    // The first two are one past the largest layer id and the largest feature id, and must be
    // refused, not wrapped. The others are signs where none is allowed, empty or unfinished
    // numbers, trailing text, a missing part, a prefix in the wrong case, an empty id and a space
    // before a number.
    for (const std::string bad : {"kq:18446744073709551616:1", "kq:1:9223372036854775808", "kq:-1:2", "kq:+1:2",
                                  "kq:1:", "kq:1:-", "kq:1:2x", "kq:1", "kq::2", "KQ:1:2", "kq:1:+2", "", "kq: 1:2"})
        EXPECT_FALSE(parseSharedItemId(bad)) << bad;
}

TEST(SharedItemsBridge, AcknowledgementsComeBackIntoOwnAssignments)
{
    vesk::gis::document::GisDocument doc;
    const uint64_t assigned = doc.addLayer(
        layer("Assignments · Lines", GeometryKind::Line,
              {feature(7, points(GeometryKind::Line, {{0, 0}, {1, 1}}), {std::string("A"), std::string("Assigned")})},
              {"name", "Status"}));
    // The same feature id and geometry as in the assignment layer, so a refusal for this layer can
    // only come from the kind of layer it is.
    const uint64_t plain =
        doc.addLayer(layer("Plain", GeometryKind::Line, {feature(7, points(GeometryKind::Line, {{0, 0}, {1, 1}}))}));
    const std::string id = "kq:" + std::to_string(assigned) + ":7";
    // Created after both layers were added, so it records only what the calls below cause.
    QSignalSpy changed(&doc, &vesk::gis::document::GisDocument::layerChanged);
    // True means that the id names a feature of an own assignment, not that something was written:
    // "Priority" is accepted here but not copied, and no change is signalled.
    EXPECT_TRUE(applySharedItemFields(doc, id, nlohmann::json{{"Priority", "High"}}));
    EXPECT_TRUE(changed.isEmpty());
    EXPECT_TRUE(applySharedItemFields(doc, id, nlohmann::json{{"Status", "Assigned"}}));
    EXPECT_TRUE(changed.isEmpty()); // the same text changes nothing
    // A value that is not text is passed over, and the assignment keeps its status.
    EXPECT_TRUE(applySharedItemFields(doc, id, nlohmann::json{{"Status", 5}}));
    EXPECT_TRUE(changed.isEmpty());
    // The layer has no "AcknowledgedBy" field yet, so this call must add the field as well as fill
    // it for the feature.
    EXPECT_TRUE(applySharedItemFields(doc, id, nlohmann::json{{"Status", "Acknowledged"}, {"AcknowledgedBy", "Bob"}}));
    EXPECT_FALSE(changed.isEmpty());
    const vesk::gis::document::GisLayer *l = doc.layer(assigned);
    const auto &f = l->features;
    EXPECT_EQ(vesk::gis::valueToText(f.features[0].values[std::size_t(f.fieldIndex("Status"))]), "Acknowledged");
    // Stops the test if the field was not added, because the index is cast to an unsigned type
    // below, where a negative one would become a huge position.
    ASSERT_GE(f.fieldIndex("AcknowledgedBy"), 0);
    EXPECT_EQ(vesk::gis::valueToText(f.features[0].values[std::size_t(f.fieldIndex("AcknowledgedBy"))]), "Bob");
    // Four ways to be refused: a layer that is not an assignment, a feature the layer does not
    // have, a layer the document does not have, and an id that is not of the "kq:" form.
    EXPECT_FALSE(applySharedItemFields(doc, "kq:" + std::to_string(plain) + ":7", nlohmann::json{{"Status", "x"}}));
    EXPECT_FALSE(applySharedItemFields(doc, "kq:" + std::to_string(assigned) + ":8", nlohmann::json{{"Status", "x"}}));
    EXPECT_FALSE(applySharedItemFields(doc, "kq:999:7", nlohmann::json{{"Status", "x"}}));
    EXPECT_FALSE(applySharedItemFields(doc, "r1", nlohmann::json{{"Status", "x"}}));
}
