// Map items in the document: listing, finding, applying, deleting and
// removing duplicates across the Map Items layers, with the ledger's times
// and tombstones on a clock the test sets.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>

#include "gis/document/GisDocument.h"
#include "gis/document/MapItemLedger.h"
#include "gis/document/MapItemsLayer.h"
#include "tests/support/LedgerReading.h"

using namespace vesk::gis::document;
using vesk::gis::GeometryKind;
using vesk::test::ledgerEntry;
using vesk::test::ledgerTombstone;

namespace {

// The ledger is shared by the whole process and is not a member, so each test has to begin by
// emptying it. The clock is declared before the document because the document is constructed with
// it; members are built in this order and destroyed in reverse.
class MapItemDocumentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Passing the clock makes the ledger read the fixture's time, and later calls without an
        // argument reach the same ledger. Saving after the clear also removes what an earlier test
        // left in the settings. Two tests call SetUp again halfway to give a second document an
        // empty ledger.
        mapItemLedger(clock).clear();
        saveMapItemLedger();
    }

    // Without updatedAt the key is left out altogether, which stands for a sender that gives no
    // time.
    static json marker(const std::string &id, double lat, double lng, std::optional<int64_t> updatedAt = {})
    {
        json item = {
            {"id", id}, {"type", "marker"}, {"name", "M " + id}, {"color", "#ff0000"}, {"latlng", {{"lat", lat}, {"lng", lng}}}};
        if (updatedAt)
            item["updatedAt"] = *updatedAt;
        return item;
    }
    static json line(const std::string &id, int64_t updatedAt)
    {
        return {{"id", id},
                {"type", "line"},
                {"name", "L"},
                {"latlngs", json::array({{{"lat", 1}, {"lng", 1}}, {{"lat", 2}, {"lng", 2}}})},
                {"updatedAt", updatedAt}};
    }
    // The location is a layer pointer with an index into its features, so it has to be found again
    // once features have been removed or moved.
    static std::string text(const MapItemLocation &at, const char *field)
    {
        return featureText(at.layer->features.features[at.index], at.layer->features.fieldIndex(field));
    }

    int64_t now() const { return clock.wallMs(); }

    // This start time is 2023-11-14T22:13:20Z, the creation time the tests expect. The clock moves
    // only when a test moves it.
    vesk::base::ManualClock clock{1'700'000'000'000};
    GisDocument doc{nullptr, clock};
};

} // namespace

TEST_F(MapItemDocumentTest, ApplyInsertsUpdatesAndRefusesByTime)
{
    QSignalSpy changed(&doc, &GisDocument::layerChanged);
    EXPECT_TRUE(applyMapItem(doc, marker("a1", 47.5, 8.25)));
    const auto found = findMapItem(doc, "a1");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->layer->name, QString("Map Items \u00B7 Points"));
    EXPECT_EQ(text(*found, "created"), "2023-11-14T22:13:20Z");
    EXPECT_EQ(ledgerEntry("a1").time, 1) << "no time: the ledger keeps 1";
    EXPECT_FALSE(applyMapItem(doc, marker("a1", 1, 1))) << "the same record again: 0 is below 1";

    // The entry keeps its hash and only its time is raised to 5000, so the limit can be tried
    // exactly: 5000 is refused and 5001 is accepted.
    mapItemLedger().setEntry("a1", {ledgerEntry("a1").hash, 5000});
    EXPECT_FALSE(applyMapItem(doc, marker("a1", 1, 1, 5000))) << "equal time";
    EXPECT_TRUE(applyMapItem(doc, marker("a1", 1, 1, 5001)));
    EXPECT_EQ(findMapItem(doc, "a1")->layer->features.features.size(), 1u) << "updated in place";
    EXPECT_EQ(ledgerEntry("a1").time, 5001);

    // An applied item keeps its sender's time at the next listing.
    clock.advanceMs(60'000);
    // The clock is now a minute on. Had the listing taken the applied item for a user's edit, its
    // time would have become 1700000060000 instead of staying at 5001.
    const auto listed = listMapItems(doc);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].updatedAt, 5001);
    EXPECT_EQ(itemJsonWithTime(listed[0])["updatedAt"], 5001);

    // In order: a value that is not an object, an id with a space, an id of 65 characters, and an
    // item without any coordinates.
    const std::vector<json> refused = {json::array(), json{{"id", "bad id"}, {"latlng", {{"lat", 1}, {"lng", 1}}}},
                                       json{{"id", std::string(65, 'a')}, {"latlng", {{"lat", 1}, {"lng", 1}}}},
                                       json{{"id", "nogeo"}, {"name", "x"}}};
    const auto before = changed.count();
    for (const json &item : refused)
        EXPECT_FALSE(applyMapItem(doc, item)) << item.dump();
    EXPECT_EQ(changed.count(), before) << "a refused item changes nothing";
    EXPECT_FALSE(findMapItem(doc, "nogeo"));
}

TEST_F(MapItemDocumentTest, TombstoneTimeline)
{
    ASSERT_TRUE(applyMapItem(doc, marker("t1", 1, 1, 500)));
    // The deletion removes the feature and its ledger entry and leaves a tombstone at 2000. From
    // then on the tombstone decides which versions may return: 1000 and 2000 are refused, 3000 is
    // let in.
    EXPECT_TRUE(deleteMapItem(doc, "t1", 2000));
    EXPECT_FALSE(findMapItem(doc, "t1"));
    EXPECT_EQ(mapItemLedger().entries().count("t1"), 0u);
    EXPECT_FALSE(applyMapItem(doc, marker("t1", 1, 1, 1000))) << "older than the deletion";
    EXPECT_FALSE(applyMapItem(doc, marker("t1", 1, 1, 2000))) << "at the deletion";
    EXPECT_FALSE(applyMapItem(doc, marker("t1", 1, 1))) << "no time at all";
    // The result tells whether a feature was removed, not whether the ledger changed. An older
    // deletion must not lower the tombstone from 2000 to 1000, or a version from 1500 could come
    // back.
    EXPECT_FALSE(deleteMapItem(doc, "t1", 1000)) << "nothing left to remove";
    EXPECT_EQ(ledgerTombstone("t1"), 2000) << "the newer tombstone stays";
    EXPECT_TRUE(applyMapItem(doc, marker("t1", 1, 1, 3000)));
    // The accepted version clears the tombstone, and the ledger entry takes over the comparison:
    // 3000 again is refused, 3001 passes.
    EXPECT_EQ(mapItemLedger().tombstones().count("t1"), 0u);
    EXPECT_FALSE(applyMapItem(doc, marker("t1", 1, 1, 3000)));
    EXPECT_TRUE(applyMapItem(doc, marker("t1", 1, 1, 3001)));

    // Nothing is removed, yet the tombstone is still recorded, so a version that arrives after its
    // own deletion is refused.
    EXPECT_FALSE(deleteMapItem(doc, "never-here", 0));
    EXPECT_EQ(ledgerTombstone("never-here"), now()) << "time 0 takes the clock";
    // The tombstone's own time counts as deleted, and one millisecond later does not. An id
    // without a tombstone is not deleted even at time 0.
    EXPECT_TRUE(isTombstoned("never-here", now()));
    EXPECT_FALSE(isTombstoned("never-here", now() + 1));
    EXPECT_FALSE(isTombstoned("other", 0));
    // The test has not saved the ledger itself, so the deletion must have written it. Times are
    // stored as JSON numbers, and a millisecond time of this size fits a double exactly.
    const QJsonObject stored = QJsonDocument::fromJson(QSettings().value("items/tombstones").toByteArray()).object();
    EXPECT_EQ(stored.value("never-here").toDouble(), double(now()));
}

TEST_F(MapItemDocumentTest, ListingMovesTimesAndRecordsUserDeletions)
{
    ASSERT_TRUE(applyMapItem(doc, marker("u1", 1, 1, 100)));
    ASSERT_TRUE(applyMapItem(doc, marker("u2", 2, 2, 100)));
    ASSERT_TRUE(applyMapItem(doc, line("u3", 100)));
    std::vector<MapItemEntry> listed = listMapItems(doc);
    ASSERT_EQ(listed.size(), 3u);
    // The line was applied last, so its layer was created last and lies on top.
    EXPECT_EQ(listed[0].id, "u3") << "top layer first";
    for (const MapItemEntry &e : listed)
        EXPECT_EQ(e.updatedAt, 100) << e.id;

    // The user renames u1: its time becomes now; later edits move it at
    // least one millisecond even when the clock stands still.
    auto at = findMapItem(doc, "u1");
    // The text is changed directly in the feature, without telling the document. The listing has
    // to notice the edit by comparing the item's hash with the one in the ledger.
    setFeatureText(at->layer->features.features[at->index], at->layer->features.fieldIndex("name"), "Renamed");
    listed = listMapItems(doc);
    EXPECT_EQ(ledgerEntry("u1").time, now());
    setFeatureText(at->layer->features.features[at->index], at->layer->features.fieldIndex("name"), "Again");
    listMapItems(doc);
    // The entry already stands at now and the clock has not moved, so taking the clock again would
    // give the edit the same time as the one before. The time goes one millisecond past the old
    // one instead, so that other holders of the item accept it as newer.
    EXPECT_EQ(ledgerEntry("u1").time, now() + 1);
    EXPECT_EQ(ledgerEntry("u2").time, 100) << "unchanged items keep their time";

    // The user deletes u2's feature: a tombstone at now.
    at = findMapItem(doc, "u2");
    // Only the feature goes, while its layer stays in the document. That is how the listing tells
    // a deleted item from a removed layer.
    at->layer->features.features.erase(at->layer->features.features.begin() + std::ptrdiff_t(at->index));
    clock.advanceMs(10);
    listMapItems(doc);
    EXPECT_EQ(ledgerTombstone("u2"), now());
    EXPECT_EQ(mapItemLedger().entries().count("u2"), 0u);

    // The user removes the whole lines layer: forgotten, no tombstone.
    doc.removeLayer(findMapItem(doc, "u3")->layer->id);
    // The ledger's remembered location names a layer that no longer exists, so the listing drops
    // the item without a tombstone. Otherwise taking a layer out of the document would count as
    // deleting everything in it.
    listMapItems(doc);
    EXPECT_EQ(mapItemLedger().tombstones().count("u3"), 0u);
    EXPECT_EQ(mapItemLedger().locations().count("u3"), 0u);
}

TEST_F(MapItemDocumentTest, MovesBetweenKindsAndDuplicates)
{
    ASSERT_TRUE(applyMapItem(doc, marker("m1", 1, 1, 100)));
    GisLayer *points = findMapItem(doc, "m1")->layer;
    // The id is kept because the layer is looked up again after the move.
    const uint64_t pointsId = points->id;
    // The selection holds feature indices. Index 0 is about to leave this layer, so the move must
    // clear it or it would point at nothing.
    doc.setSelection(pointsId, {0});
    clock.advanceMs(1000);
    QSignalSpy changed(&doc, &GisDocument::layerChanged);
    // A line cannot live in the point layer, so a newer version of another kind is removed there
    // and inserted in the line layer. The result is a new feature, which is why its creation time
    // is a second later than the marker's.
    ASSERT_TRUE(applyMapItem(doc, line("m1", 200)));
    const auto moved = findMapItem(doc, "m1");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->layer->features.kind, GeometryKind::Line);
    EXPECT_EQ(text(*moved, "created"), "2023-11-14T22:13:21Z") << "a new creation time";
    EXPECT_TRUE(doc.layer(pointsId)->features.features.empty());
    EXPECT_TRUE(doc.layer(pointsId)->selection.empty());
    // One announcement for each layer touched, the layer that loses the feature first.
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed[0][0].value<uint64_t>(), pointsId);
    EXPECT_EQ(changed[1][0].value<uint64_t>(), moved->layer->id);

    // Three items that are equal but for their ids, applied out of alphabetical order so that the
    // survivor cannot be explained by who came first.
    for (const char *id : {"c", "a", "b"})
        ASSERT_TRUE(
            applyMapItem(doc, json{{"id", id}, {"name", "Same"}, {"color", "#FF0000"}, {"latlng", {{"lat", 5}, {"lng", 5}}}}));
    ASSERT_TRUE(applyMapItem(
        doc, json{{"id", "d"}, {"name", "Same"}, {"color", "#ff0000"}, {"latlng", {{"lat", 5}, {"lng", 5.000002}}}}));
    // Of the equal items the one with the smallest id stays, here a, although c was applied before
    // it. The item d differs in the case of its colour and by 0.000002 in longitude, and it is not
    // counted as a copy.
    EXPECT_EQ(removeDuplicateMapItems(doc), 2);
    EXPECT_TRUE(findMapItem(doc, "a"));
    EXPECT_FALSE(findMapItem(doc, "b"));
    EXPECT_FALSE(findMapItem(doc, "c"));
    EXPECT_TRUE(findMapItem(doc, "d"));
    EXPECT_EQ(removeDuplicateMapItems(doc), 0);
}

TEST_F(MapItemDocumentTest, ReceivedItemsGoOnlyToMapItemsLayers)
{
    // The user's own drawn layer: editable, no source, points, another name.
    GisLayer roads;
    roads.name = "My Points";
    roads.editable = true;
    roads.features.kind = GeometryKind::Point;
    const uint64_t mine = doc.addLayer(roads);
    // The document's general look-up does choose the user's layer for points. Applying received
    // items through that look-up would therefore mix them into the user's own drawing, which the
    // rest of the test rules out.
    ASSERT_EQ(doc.itemsLayer(GeometryKind::Point, false)->id, mine);

    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(applyMapItem(doc, marker("r" + std::to_string(i), 1, i, 10)));
    EXPECT_TRUE(doc.layer(mine)->features.features.empty()) << "no copies in the user's layer";
    const auto found = findMapItem(doc, "r0");
    ASSERT_TRUE(found);
    EXPECT_TRUE(isMapItemsLayer(*found->layer));
    EXPECT_EQ(found->layer->features.features.size(), 3u) << "one Map Items layer for all of them";
    EXPECT_EQ(listMapItems(doc).size(), 3u);
    EXPECT_EQ(featureSyncId(*found->layer, 0), std::optional<std::string>("r0"));
    // A row past the end gives no id, and neither does a layer that is not a Map Items layer.
    EXPECT_EQ(featureSyncId(*found->layer, 9), std::nullopt);
    EXPECT_EQ(featureSyncId(*doc.layer(mine), 0), std::nullopt);
}

TEST_F(MapItemDocumentTest, SameIdInTwoLayers)
{
    ASSERT_TRUE(applyMapItem(doc, marker("s1", 1, 1, 10)));
    ASSERT_TRUE(applyMapItem(doc, line("other", 10)));
    GisLayer *lines = findMapItem(doc, "other")->layer;
    // Through the document, which announces every change of a layer's features.
    ASSERT_TRUE(doc.setValue(lines->id, 0, lines->features.fieldIndex("sync_id"), vesk::gis::Value(std::string("s1"))));
    const auto listed = listMapItems(doc);
    // The listing does not merge features that share an id; both come out, and the look-up by id
    // settles on the upper one.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].id, "s1");
    EXPECT_EQ(listed[1].id, "s1");
    EXPECT_EQ(findMapItem(doc, "s1")->layer, lines) << "the upper layer";
    const int64_t first = ledgerEntry("s1").time;
    listMapItems(doc);
    // The clock stands still, but one ledger entry can hold only one hash. Each record finds the
    // other's hash there and looks edited, so the time rises at every listing.
    EXPECT_GT(ledgerEntry("s1").time, first) << "two different records move the time at each listing";
}

TEST_F(MapItemDocumentTest, ChangeHashes)
{
    // The form is a decimal number, a colon and the length of the text, 3 for abc. The values are
    // fixed because hashes are stored in the settings: with another hash function, items nobody
    // touched would look edited at the next listing and get new times.
    EXPECT_EQ(itemContentHash("abc"), "16242233503745875709:3");
    EXPECT_EQ(itemContentHash(""), "1469598103934665603:0");
    ASSERT_TRUE(applyMapItem(doc, marker("h1", 47.5, 8.25, 7)));
    const auto listed = listMapItems(doc);
    // What the apply recorded must be the hash of exactly the compact text a listing builds. If
    // the two differed in a single character, the next listing would take the received item for a
    // user's edit and replace its sender's time.
    EXPECT_EQ(ledgerEntry("h1").hash, itemContentHash(itemCompactText(listed[0].item)));
    const QJsonObject stored = QJsonDocument::fromJson(QSettings().value("items/ledger").toByteArray()).object();
    // Each id maps to an object with the hash under h and the time under t.
    EXPECT_EQ(stored.value("h1").toObject().value("h").toString().toStdString(), ledgerEntry("h1").hash);
    EXPECT_EQ(stored.value("h1").toObject().value("t").toDouble(), 7.0);
}

TEST_F(MapItemDocumentTest, ExtrasStayWithTheItem)
{
    // The item has the geometry of a line but calls itself a route, and it carries a key of its
    // own. Both details have to survive next to the drawn feature.
    json item = line("x1", 10);
    item["type"] = "route";
    item["Status"] = "open";
    ASSERT_TRUE(applyMapItem(doc, item));
    // The extra parentheses keep the commas inside the braces from being read as macro arguments.
    EXPECT_EQ(mapItemExtras("x1"), (json{{"Status", "open"}, {"type", "route"}}));
    const auto listed = listMapItems(doc);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].item["type"], "route");
    EXPECT_EQ(listed[0].item["Status"], "open");

    // Setting an empty object removes the id's entry instead of storing an empty one, so the whole
    // store is then an empty object.
    setMapItemExtras("x1", json::object());
    EXPECT_EQ(QSettings().value("items/extras").toByteArray(), "{}");
    setMapItemExtras("x1", json{{"Status", "done"}});
    // The extras of an item are stored as JSON text inside a JSON string, hence the escaped
    // quotes. The type set earlier does not come back, because setting replaces the extras.
    EXPECT_EQ(QSettings().value("items/extras").toByteArray(), R"({"x1":"{\"Status\":\"done\"}"})");
    // Deleting the item drops its extras too, so a later item with the same id does not inherit
    // them.
    EXPECT_TRUE(deleteMapItem(doc, "x1", 0));
    EXPECT_TRUE(mapItemExtras("x1").empty());
}

// A run of applies gives the layers, ledger and refusals that the same
// items applied one by one give, and announces each changed layer once:
// new items, a newer and an older version of one id in the same run, an
// item that moves from the point layer to the line layer in the middle of
// the run (its look-up table is then rebuilt), a refused entry and a null.
TEST_F(MapItemDocumentTest, ARunOfAppliesMatchesOneByOneAndAnnouncesEachLayerOnce)
{
    // In order: r1 and r2 are new, r1 at 200 is newer, r1 at 150 is stale, r2 at 300 becomes a
    // line, r3 is new, the bad id is refused, r2 at 400 becomes a point again, and r4 is new.
    // Seven are applied and two refused.
    const std::vector<json> items = {
        marker("r1", 1, 1, 100), marker("r2", 2, 2, 100), marker("r1", 3, 3, 200), marker("r1", 4, 4, 150), line("r2", 300),
        marker("r3", 5, 5, 100), json{{"id", "bad id"}},  marker("r2", 6, 6, 400), marker("r4", 7, 7, 100),
    };
    const auto snapshot = [](GisDocument &d) {
        std::vector<std::string> out;
        for (const MapItemEntry &entry : listMapItems(d))
            out.push_back(entry.id + " " + itemCompactText(entry.item) + " " + std::to_string(entry.updatedAt));
        return out;
    };

    std::vector<bool> oneByOne;
    for (const json &item : items)
        oneByOne.push_back(applyMapItem(doc, item));
    // A listing may move ledger times, so it comes before the copy of the entries. That copy must
    // be made by value, as the ledger is emptied below.
    const std::vector<std::string> expected = snapshot(doc);
    const std::map<std::string, MapItemLedger::Entry> expectedEntries = mapItemLedger().entries();

    // Without this the second document would meet the times of the first, and r1 at 100 would be
    // refused against the recorded 200. The clock has not moved, so both runs see the same now.
    SetUp();
    GisDocument batchDoc{nullptr, clock};
    QSignalSpy changed(&batchDoc, &GisDocument::layerChanged);
    std::vector<const json *> pointers;
    // The pointers refer into items, which must stay alive and unchanged until the run is over.
    for (const json &item : items)
        pointers.push_back(&item);
    pointers.push_back(nullptr);
    const std::vector<bool> applied = applyMapItems(batchDoc, pointers);

    std::vector<bool> expectedApplied = oneByOne;
    // The null pointer still gets its own result, so results and input keep matching by position.
    expectedApplied.push_back(false);
    EXPECT_EQ(applied, expectedApplied);
    EXPECT_EQ(oneByOne, (std::vector<bool>{true, true, true, false, true, true, false, true, true}));
    std::vector<uint64_t> announced;
    for (const QList<QVariant> &args : changed)
        announced.push_back(args.at(0).toULongLong());
    // adjacent_find sees only neighbours, so the ids are sorted first to bring repeated ones
    // together.
    std::sort(announced.begin(), announced.end());
    EXPECT_EQ(std::adjacent_find(announced.begin(), announced.end()), announced.end()) << "each layer once";
    EXPECT_EQ(announced.size(), 2u) << "the point layer and the line layer";
    EXPECT_EQ(snapshot(batchDoc), expected);
    for (const auto &[id, entry] : expectedEntries) {
        EXPECT_EQ(ledgerEntry(id).hash, entry.hash) << id;
        EXPECT_EQ(ledgerEntry(id).time, entry.time) << id;
    }
    ASSERT_TRUE(findMapItem(batchDoc, "r2"));
    EXPECT_EQ(findMapItem(batchDoc, "r2")->layer->features.kind, GeometryKind::Point) << "moved back to points";
}

// The document's item store is kept across many runs of applies,
// deletions and look-ups, and across changes someone else makes through the
// document's own calls. Every step must leave the layers and the ledger's
// stored parts exactly as the same step with a store found afresh for every
// look-up (and one deleteMapItem a deletion) leaves them.
TEST_F(MapItemDocumentTest, AKeptItemStoreChangesWhatFreshLookUpsChange)
{
    // A step is carried out in a different order from its fields: the outside change first, then
    // the deletions, then the applies. So in the step that deletes k1 and brings k4, the deletion
    // comes first.
    struct Step {
        const char *what;
        std::vector<json> apply;
        std::vector<std::pair<std::string, int64_t>> remove;
        // A change made by someone else, through the document's own calls.
        std::function<void(GisDocument &)> outside;
    };
    // The times are chosen against what earlier steps leave behind. k1 is deleted at 400, so its
    // version at 300 is refused and the one at 900 brings it back. k4 is removed by the user,
    // which the listing records at the clock's time, near 1.7 trillion, so the version at 901
    // stays out.
    const std::vector<Step> steps = {
        {"three new items", {marker("k1", 1, 1, 100), marker("k2", 2, 2, 100), line("k3", 100)}, {}, {}},
        {"a newer version and a stale one", {marker("k1", 1.5, 1, 200), marker("k2", 9, 9, 50)}, {}, {}},
        {"a marker that becomes a line", {line("k2", 300)}, {}, {}},
        {"a deletion, then an apply in the same page", {marker("k4", 4, 4, 100)}, {{"k1", 400}}, {}},
        {"the user draws a point that carries an id the store has not seen",
         {},
         {},
         [](GisDocument &d) {
             GisLayer *points = findMapItem(d, "k4")->layer;
             vesk::gis::Feature f{points->features.nextId(), vesk::gis::makePoint(7, 7), {}};
             // A feature built by hand has no values yet. The list is sized to the layer's fields
             // first, so that the index of sync_id exists when the text is written.
             f.values.resize(points->features.fields.size());
             setFeatureText(f, points->features.fieldIndex("sync_id"), "k5");
             d.addFeature(points->id, f);
         }},
        {"a version of the drawn id and of a deleted one", {marker("k5", 5, 5, 500), marker("k1", 1, 1, 300)}, {}, {}},
        {"the user removes the first point",
         {},
         {},
         [](GisDocument &d) { d.removeFeatures(findMapItem(d, "k4")->layer->id, {0}); }},
        {"a re-added item after its deletion", {marker("k1", 2, 2, 900), marker("k4", 4.5, 4, 901)}, {}, {}},
        {"an id deleted twice and an unknown one", {}, {{"k3", 950}, {"k3", 960}, {"never", 1}}, {}},
    };
    struct Snapshot {
        std::vector<std::tuple<std::string, uint64_t, std::string, int64_t>> listed;
        QByteArray ledger, tombstones, extras;
        bool operator==(const Snapshot &) const = default;
    };
    // Runs all steps on a new document and takes a snapshot after each. With kept set, one store
    // serves whole batches. Without it, every single deletion and apply is preceded by an
    // invalidation, which gives the reference the kept store is measured against.
    const auto run = [&](bool kept) -> std::vector<Snapshot> {
        mapItemLedger(clock).clear();
        saveMapItemLedger();
        GisDocument d{nullptr, clock};
        MapItemStore &store = d.mapItems();
        std::vector<Snapshot> out;
        for (const Step &step : steps) {
            if (step.outside)
                step.outside(d);
            if (kept) {
                deleteMapItems(d, step.remove);
            } else {
                for (const auto &[id, time] : step.remove) {
                    // Forgets what the store has learned, so the next look-up has to read the
                    // layers again.
                    store.invalidate();
                    deleteMapItem(d, id, time);
                }
            }
            std::vector<const json *> items;
            for (const json &item : step.apply)
                items.push_back(&item);
            std::vector<std::string> records;
            std::vector<bool> applied;
            if (kept) {
                applied = applyMapItems(d, items, &records);
            } else {
                for (const json *item : items) {
                    store.invalidate();
                    std::vector<std::string> one;
                    // A batch of one gives exactly one result and one record, so front() is valid
                    // on both.
                    applied.push_back(applyMapItems(d, {item}, &one).front());
                    records.push_back(one.front());
                }
            }
            Snapshot s;
            // The listing also brings the ledger up to date, for instance with a tombstone for the
            // point the user removed, so it belongs to the step in both runs.
            for (const MapItemEntry &e : listMapItems(d))
                s.listed.emplace_back(e.id, e.layerId, itemCompactText(e.item), e.updatedAt);
            // What an apply reports as the record is what the listing now gives.
            for (std::size_t i = 0; i < items.size(); ++i) {
                // A refused item reports an empty record. An applied one must report the text the
                // listing gives, which holds only while no step applies the same id twice: the
                // earlier record would then be out of date.
                if (!applied[i]) {
                    EXPECT_TRUE(records[i].empty()) << step.what;
                    continue;
                }
                const std::string id = items::itemIdText(*items[i]);
                const auto listed =
                    std::find_if(s.listed.begin(), s.listed.end(), [&](const auto &row) { return std::get<0>(row) == id; });
                EXPECT_NE(listed, s.listed.end()) << step.what;
                // EXPECT does not stop the test, so the end iterator has to be ruled out before it
                // is read.
                if (listed != s.listed.end())
                    EXPECT_EQ(std::get<2>(*listed), records[i]) << step.what << ": " << id;
            }
            // The kept store's look-ups match fresh ones.
            MapItemStore fresh(d);
            // The ids include ones that are absent at some steps and one that never exists, so a
            // stale hit in the kept store shows up as well as a missing one.
            for (const char *id : {"k1", "k2", "k3", "k4", "k5", "never"}) {
                const auto a = store.find(id);
                const auto b = fresh.find(id);
                EXPECT_EQ(a.has_value(), b.has_value()) << step.what << ": " << id;
                if (a && b)
                    EXPECT_TRUE(a->layer == b->layer && a->index == b->index) << step.what << ": " << id;
            }
            // Every entry returned must also be in the listing, with the same text and time. An id
            // without a feature must therefore give no entry, as for k1 between its deletion and
            // its return.
            const auto entries = mapItemEntries(d, {"k1", "k2", "k5", "never"});
            for (const MapItemEntry &e : entries) {
                const auto listed =
                    std::find_if(s.listed.begin(), s.listed.end(), [&](const auto &row) { return std::get<0>(row) == e.id; });
                EXPECT_NE(listed, s.listed.end()) << step.what;
                if (listed == s.listed.end())
                    continue;
                EXPECT_EQ(std::get<2>(*listed), itemCompactText(e.item)) << step.what;
                EXPECT_EQ(std::get<3>(*listed), e.updatedAt) << step.what;
            }
            // The snapshot reads the settings, which hold only what has been saved.
            saveMapItemLedger();
            QSettings settings;
            s.ledger = settings.value("items/ledger").toByteArray();
            s.tombstones = settings.value("items/tombstones").toByteArray();
            s.extras = settings.value("items/extras").toByteArray();
            out.push_back(std::move(s));
            // Each step gets its own time, so a tombstone recorded in the wrong step would show.
            clock.advanceMs(10);
        }
        return out;
    };
    const int64_t start = clock.wallMs();
    const std::vector<Snapshot> fresh = run(false);
    // The first run moved the clock on by 90 ms, ten for each of nine steps. Tombstones taken from
    // the clock would differ between the runs if the second did not start at the same moment.
    clock.setWallMs(start);
    const std::vector<Snapshot> kept = run(true);
    ASSERT_EQ(fresh.size(), kept.size());
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        // The rows carry layer ids too, so both documents must also have created their layers with
        // the same ids.
        EXPECT_EQ(fresh[i].listed, kept[i].listed) << steps[i].what;
        EXPECT_EQ(fresh[i].ledger, kept[i].ledger) << steps[i].what;
        EXPECT_EQ(fresh[i].tombstones, kept[i].tombstones) << steps[i].what;
    }
    // The steps did what they say: the re-added item is back, the twice
    // deleted line and the removed point are gone.
    const auto &last = kept.back().listed;
    const auto has = [&](const char *id) {
        return std::any_of(last.begin(), last.end(), [&](const auto &row) { return std::get<0>(row) == id; });
    };
    EXPECT_TRUE(has("k1"));
    EXPECT_TRUE(has("k5"));
    EXPECT_FALSE(has("k3"));
    EXPECT_NE(kept.back().tombstones.indexOf("k3"), -1);
}

// The account's synchronisation lists tens of thousands of items a slice at
// a time. Listed in the smallest slices, a document must give the entries,
// ledger times, tombstones and duplicates that one listMapItems gives, and
// no tombstone before the last feature is listed (an item not reached yet
// has not vanished).
TEST_F(MapItemDocumentTest, ASlicedListingGivesWhatOneListingGives)
{
    // 400 markers and 40 lines; two markers of the same content as m0; one
    // marker renamed by the user, one removed from its layer by the user.
    const auto build = [&](GisDocument &d) {
        std::vector<json> items;
        // The latitude rises by 0.01 for each marker, so no two of them are duplicates, and m0
        // lies at 10, 20, where the copies are put.
        for (int i = 0; i < 400; ++i)
            items.push_back(marker("m" + std::to_string(i), 10 + i * 0.01, 20, 100));
        for (int i = 0; i < 40; ++i) {
            json l = line("l" + std::to_string(i), 100 + i);
            l["name"] = "L " + std::to_string(i);
            items.push_back(l);
        }
        for (const char *copy : {"m0-copy-b", "m0-copy-a"}) {
            // Made as m0 and only then given another id, so colour, place and time are those of
            // m0.
            json same = marker("m0", 10, 20, 100);
            same["id"] = copy;
            items.push_back(same);
        }
        std::vector<const json *> pointers;
        for (const json &item : items)
            pointers.push_back(&item);
        applyMapItems(d, pointers);
        // The copies carry their own names ("M m0-copy-…"): give them m0's.
        for (const char *copy : {"m0-copy-b", "m0-copy-a"}) {
            const auto at = findMapItem(d, copy);
            setFeatureText(at->layer->features.features[at->index], at->layer->features.fieldIndex("name"), "M m0");
        }
        // The rename and the removal go straight into the features without an announcement. The
        // listing itself has to find both: m7 through its hash, m9 because its layer is still
        // there and the feature is not.
        const auto renamed = findMapItem(d, "m7");
        setFeatureText(renamed->layer->features.features[renamed->index], renamed->layer->features.fieldIndex("name"), "Renamed");
        const auto gone = findMapItem(d, "m9");
        gone->layer->features.features.erase(gone->layer->features.features.begin() + std::ptrdiff_t(gone->index));
    };
    const auto describe = [](const std::vector<MapItemEntry> &entries) {
        std::vector<std::string> out;
        for (const MapItemEntry &e : entries)
            out.push_back(e.id + " " + itemCompactText(e.item) + " " + std::to_string(e.updatedAt));
        return out;
    };

    GisDocument whole{nullptr, clock};
    build(whole);
    const std::vector<std::string> expected = describe(listMapItems(whole));
    // Copied by value after the listing, since the ledger is shared and is emptied for the second
    // document.
    const std::map<std::string, MapItemLedger::Entry> expectedEntries = mapItemLedger().entries();
    const std::map<std::string, int64_t> expectedTombstones = mapItemLedger().tombstones();
    // Makes sure the reference really contains a user's deletion and a user's edit; otherwise the
    // comparison below could pass without testing either.
    ASSERT_EQ(expectedTombstones.count("m9"), 1u);
    ASSERT_EQ(expectedEntries.at("m7").time, now());

    SetUp();
    GisDocument sliced{nullptr, clock};
    build(sliced);
    MapItemListing listing(sliced, {true, true});
    int steps = 0;
    // Each call works for about the given time and returns true once the listing is finished. At
    // one microsecond it stops after very little work, so the state between slices is seen many
    // times.
    while (!listing.step(std::chrono::microseconds(1))) {
        ++steps;
        EXPECT_EQ(mapItemLedger().tombstones().count("m9"), 0u) << "step " << steps;
    }
    // Guards the test itself: a listing that finished in a few steps would hardly have checked
    // that no tombstone comes early.
    EXPECT_GT(steps, 5);
    EXPECT_TRUE(listing.complete());
    EXPECT_EQ(describe(listing.entries()), expected);
    ASSERT_EQ(listing.texts().size(), listing.entries().size());
    // The texts run parallel to the entries, so a caller can use them without serialising the
    // items again.
    for (std::size_t i = 0; i < listing.entries().size(); ++i)
        EXPECT_EQ(listing.texts()[i], itemCompactText(listing.entries()[i].item)) << i;
    EXPECT_EQ(mapItemLedger().tombstones(), expectedTombstones);
    ASSERT_EQ(mapItemLedger().entries().size(), expectedEntries.size());
    for (const auto &[id, entry] : expectedEntries) {
        EXPECT_EQ(ledgerEntry(id).hash, entry.hash) << id;
        EXPECT_EQ(ledgerEntry(id).time, entry.time) << id;
    }
    EXPECT_FALSE(mapItemLedger().changed()) << "the last step saves the ledger";
    // The smallest id, m0, is the one kept and so is not named. The others come in order of id,
    // although copy-b was applied before copy-a.
    EXPECT_EQ(listing.duplicateIds(), (std::vector<std::string>{"m0-copy-a", "m0-copy-b"}));
    // The first document still holds all three equal markers, so the direct removal can be
    // compared with the ids the sliced listing reported.
    EXPECT_EQ(removeDuplicateMapItems(whole), 2);
    EXPECT_TRUE(findMapItem(whole, "m0"));
    EXPECT_FALSE(findMapItem(whole, "m0-copy-a"));

    // A listing that starts over after the user's change lists the
    // document as it is then.
    MapItemListing again(sliced);
    // The listing must still be under way here, or the removal below would not fall in the middle
    // of it.
    ASSERT_FALSE(again.step(std::chrono::microseconds(1)));
    const auto removed = findMapItem(sliced, "m100");
    removed->layer->features.features.erase(removed->layer->features.features.begin() + std::ptrdiff_t(removed->index));
    // Starting over drops what has been gathered so far. The removal was not announced, and m100
    // may already have been listed or its index passed, so the partial result cannot be continued.
    again.restart();
    while (!again.step(std::chrono::microseconds(1))) {
    }
    const std::vector<std::string> relisted = describe(again.entries());
    EXPECT_EQ(relisted, describe(listMapItems(sliced)));
    // Only m100 is missing; the copies are still in this document, because the duplicates were
    // removed from the other one.
    EXPECT_EQ(relisted.size(), expected.size() - 1);
    // The earlier complete listing had recorded where m100 was, so its absence now counts as a
    // deletion by the user.
    EXPECT_EQ(ledgerTombstone("m100"), now());
}
