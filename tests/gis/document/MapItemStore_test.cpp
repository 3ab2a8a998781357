// The document's item store against the ledger's stored file: each case
// runs adds, changes, deletions, tombstones and re-adds through the item
// operations, then the three stored parts must hold exactly the expected
// text, the store must give each id's place and ledger parts as stored,
// and the parts loaded back and written again must give the same bytes.
#include <gtest/gtest.h>

#include <QSettings>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gis/document/GisDocument.h"
#include "gis/document/MapItemLedger.h"
#include "gis/document/MapItemStore.h"
#include "gis/document/MapItemsLayer.h"

using namespace vesk::gis::document;

namespace {

constexpr int64_t kNow = 1'700'000'000'000;
// Versions and deletions a little before now: tombstones older than their
// lifetime would be dropped when the ledger is loaded back.
constexpr int64_t kThen = kNow - 1'000'000;
// Item times are small offsets from kThen, so at(100) is older than at(200) and both lie well
// before kNow. A time set from the clock can therefore be told from one that came with an item.
int64_t at(int64_t ms) { return kThen + ms; }
std::string ms(int64_t ms) { return std::to_string(at(ms)); }

// The values in extra are assigned last, so they can add keys or replace the ones given here.
json marker(const std::string &id, const std::string &name, int64_t updatedAt, json extra = json::object())
{
    json item = {{"id", id},
                 {"type", "marker"},
                 {"name", name},
                 {"color", "#ff0000"},
                 {"latlng", {{"lat", 1.5}, {"lng", 2.5}}},
                 {"updatedAt", updatedAt}};
    for (const auto &[key, value] : extra.items())
        item[key] = value;
    return item;
}

// The compact record the points layer gives for such a marker.
std::string record(const std::string &id, const std::string &name, const std::string &extra = {})
{
    // Written by hand in the order the record has, which is alphabetical. The extra text goes
    // first because a capital letter, as in Status, sorts before "color"; a key that sorts later
    // would need another place.
    return "{" + extra + R"("color":"#ff0000","id":")" + id + R"(","latlng":{"lat":1.5,"lng":2.5},"name":")" + name +
           R"(","type":"marker"})";
}

// The hash is taken over the expected compact record, so comparing the stored ledger also checks
// the item's name, colour, place and extras, not just its id and time.
std::string entryText(const std::string &id, const std::string &recordText, int64_t time)
{
    return "\"" + id + R"(":{"h":")" + itemContentHash(recordText) + R"(","t":)" + std::to_string(time) + "}";
}

struct Stored {
    QByteArray ledger, tombstones, extras;
};

Stored readStored()
{
    QSettings settings;
    return {settings.value("items/ledger").toByteArray(), settings.value("items/tombstones").toByteArray(),
            settings.value("items/extras").toByteArray()};
}

// Members are public because the functions in the case table get the fixture by reference and use
// its document, clock and helpers. With protected members those calls would not compile.
class MapItemStoreTest : public ::testing::Test {
public:
    // Runs before the test and again before each case. The clock is set back because one case
    // moves it, and the cleared ledger is saved so that parts a case does not touch read back as
    // "{}".
    void SetUp() override
    {
        clock.setWallMs(kNow);
        mapItemLedger(clock).clear();
        saveMapItemLedger();
    }

    // The user renames the item through the document, as the item panes do.
    void rename(const std::string &id, const std::string &name)
    {
        // The edit goes to the document directly and not through the item operations, so the
        // ledger still holds the old hash until the items are listed.
        const std::optional<MapItemLocation> at = findMapItem(doc, id);
        // Must stop here on failure, since the place is dereferenced next. It leaves this helper
        // but not the case that called it.
        ASSERT_TRUE(at);
        ASSERT_TRUE(doc.setValue(at->layer->id, at->index, at->layer->features.fieldIndex("name"), vesk::gis::Value(name)));
    }
    // The user removes the item's feature from its layer.
    void removeByUser(const std::string &id)
    {
        const std::optional<MapItemLocation> at = findMapItem(doc, id);
        ASSERT_TRUE(at);
        doc.removeFeatures(at->layer->id, {at->index});
    }

    // Declared before the document, which is constructed with it: members are built in this order.
    vesk::base::ManualClock clock{kNow};
    GisDocument doc{nullptr, clock};
};

} // namespace

TEST_F(MapItemStoreTest, OperationsAgainstTheStoredLedger)
{
    struct Case {
        const char *what;
        std::function<void(MapItemStoreTest &)> run;
        std::string ledger, tombstones, extras;
        // The ids the layers hold afterwards, and ids they must not hold.
        std::vector<std::string> present, absent;
    };
    // The backslashes are meant literally: extras are stored as JSON text inside a JSON string, so
    // their quotes appear escaped in the stored bytes.
    const std::string type = R"(\"type\":\"marker\")";
    // The extras every marker carries: its type.
    const std::string extrasOfA = R"({"a":"{)" + type + R"(}"})";
    const std::vector<Case> cases = {
        {"add",
         [](MapItemStoreTest &t) { ASSERT_TRUE(applyMapItem(t.doc, marker("a", "A", at(100)))); },
         "{" + entryText("a", record("a", "A"), at(100)) + "}",
         "{}",
         extrasOfA,
         {"a"},
         {}},
        {"an item without a time is added at time 1",
         [](MapItemStoreTest &t) {
             // Without updatedAt the item's time reads as 0, yet the ledger records 1 and does not
             // take the clock's time.
             json item = marker("a", "A", at(0));
             item.erase("updatedAt");
             ASSERT_TRUE(applyMapItem(t.doc, item));
         },
         "{" + entryText("a", record("a", "A"), 1) + "}",
         "{}",
         extrasOfA,
         {"a"},
         {}},
        {"a newer version changes the item",
         [](MapItemStoreTest &t) {
             ASSERT_TRUE(applyMapItem(t.doc, marker("a", "A", at(100))));
             ASSERT_TRUE(applyMapItem(t.doc, marker("a", "B", at(200))));
         },
         "{" + entryText("a", record("a", "B"), at(200)) + "}",
         "{}",
         extrasOfA,
         {"a"},
         {}},
        {"a version not newer is refused",
         [](MapItemStoreTest &t) {
             ASSERT_TRUE(applyMapItem(t.doc, marker("a", "A", at(200))));
             // An equal time is refused like an older one: a change needs a strictly later time.
             EXPECT_FALSE(applyMapItem(t.doc, marker("a", "B", at(200))));
             EXPECT_FALSE(applyMapItem(t.doc, marker("a", "B", at(150))));
         },
         "{" + entryText("a", record("a", "A"), at(200)) + "}",
         "{}",
         extrasOfA,
         {"a"},
         {}},
        {"the user's change moves the time to now",
         [](MapItemStoreTest &t) {
             ASSERT_TRUE(applyMapItem(t.doc, marker("a", "A", at(100))));
             t.rename("a", "Mine");
             // The listing is what notices the rename: the entry gets the new record's hash and
             // the clock's time in place of at(100).
             listMapItems(t.doc);
         },
         "{" + entryText("a", record("a", "Mine"), kNow) + "}",
         "{}",
         extrasOfA,
         {"a"},
         {}},
        {"extras come and go with the versions",
         [](MapItemStoreTest &t) {
             ASSERT_TRUE(applyMapItem(t.doc, marker("a", "A", at(100), {{"Status", "open"}})));
             ASSERT_TRUE(applyMapItem(t.doc, marker("b", "B", at(100), {{"Status", "open"}})));
             // The newer version has no Status, and the stored extras lose it: extras are replaced
             // as a whole, not merged.
             ASSERT_TRUE(applyMapItem(t.doc, marker("b", "B", at(200))));
         },
         "{" + entryText("a", record("a", "A", R"("Status":"open",)"), at(100)) + "," +
             entryText("b", record("b", "B"), at(200)) + "}",
         "{}",
         R"({"a":"{\"Status\":\"open\",)" + type + R"(}","b":"{)" + type + R"(}"})",
         {"a", "b"},
         {}},
        {"delete",
         [](MapItemStoreTest &t) {
             ASSERT_TRUE(applyMapItem(t.doc, marker("a", "A", at(100))));
             ASSERT_TRUE(applyMapItem(t.doc, marker("b", "B", at(100))));
             // Deleting through the operations takes the entry and the extras away together and
             // leaves a tombstone at the time given, not at the clock's time.
             EXPECT_TRUE(deleteMapItem(t.doc, "a", at(300)));
         },
         "{" + entryText("b", record("b", "B"), at(100)) + "}",
         R"({"a":)" + ms(300) + "}",
         R"({"b":"{)" + type + R"(}"})",
         {"b"},
         {"a"}},
        {"a deletion of an id not here still leaves a tombstone, at now when untimed",
         [](MapItemStoreTest &t) {
             // The result says whether an item was removed, not whether a tombstone was left. For
             // "older", the later of the two times stays: at(400) does not move the tombstone back
             // from at(500).
             EXPECT_FALSE(deleteMapItem(t.doc, "gone", 0));
             EXPECT_FALSE(deleteMapItem(t.doc, "older", at(500)));
             EXPECT_FALSE(deleteMapItem(t.doc, "older", at(400)));
         },
         "{}",
         R"({"gone":)" + std::to_string(kNow) + R"(,"older":)" + ms(500) + "}",
         "{}",
         {},
         {"gone", "older"}},
        {"the user's removal becomes a tombstone at the next listing",
         [](MapItemStoreTest &t) {
             ASSERT_TRUE(applyMapItem(t.doc, marker("a", "A", at(100))));
             ASSERT_TRUE(applyMapItem(t.doc, marker("b", "B", at(100))));
             listMapItems(t.doc);
             t.removeByUser("a");
             // The clock moves between the removal and the listing, so the expected kNow + 10
             // shows that the tombstone carries the time of the listing that found the item gone.
             t.clock.advanceMs(10);
             listMapItems(t.doc);
         },
         "{" + entryText("b", record("b", "B"), at(100)) + "}",
         R"({"a":)" + std::to_string(kNow + 10) + "}",
         // The extras of an item the user removed stay until it is deleted
         // through the operations.
         R"({"a":"{)" + type + R"(}","b":"{)" + type + R"(}"})",
         {"b"},
         {"a"}},
        {"a version at or before the tombstone is refused",
         [](MapItemStoreTest &t) {
             ASSERT_TRUE(applyMapItem(t.doc, marker("a", "A", at(100))));
             EXPECT_TRUE(deleteMapItem(t.doc, "a", at(300)));
             // An item exactly as old as its deletion stays deleted; a tie goes to the tombstone.
             EXPECT_FALSE(applyMapItem(t.doc, marker("a", "A", at(300))));
             EXPECT_FALSE(applyMapItem(t.doc, marker("a", "A", at(250))));
         },
         "{}",
         R"({"a":)" + ms(300) + "}",
         "{}",
         {},
         {"a"}},
        {"re-added after its deletion",
         [](MapItemStoreTest &t) {
             ASSERT_TRUE(applyMapItem(t.doc, marker("a", "A", at(100))));
             EXPECT_TRUE(deleteMapItem(t.doc, "a", at(300)));
             // One millisecond after the tombstone is enough. The item comes back and its
             // tombstone goes, as an id is not kept in both parts.
             ASSERT_TRUE(applyMapItem(t.doc, marker("a", "Back", at(301))));
         },
         "{" + entryText("a", record("a", "Back"), at(301)) + "}",
         "{}",
         extrasOfA,
         {"a"},
         {}},
        {"re-added after the user removed it",
         [](MapItemStoreTest &t) {
             ASSERT_TRUE(applyMapItem(t.doc, marker("a", "A", at(100))));
             listMapItems(t.doc);
             t.removeByUser("a");
             listMapItems(t.doc);
             // The clock has not moved, so the tombstone stands at kNow: a version at kNow is
             // refused, and one at kNow + 1 is accepted although it lies ahead of the clock.
             EXPECT_FALSE(applyMapItem(t.doc, marker("a", "A", kNow)));
             ASSERT_TRUE(applyMapItem(t.doc, marker("a", "Back", kNow + 1)));
         },
         "{" + entryText("a", record("a", "Back"), kNow + 1) + "}",
         "{}",
         extrasOfA,
         {"a"},
         {}},
        {"deleted in a run, the same id twice and one not here",
         [](MapItemStoreTest &t) {
             for (const char *id : {"a", "b", "c"})
                 ASSERT_TRUE(applyMapItem(t.doc, marker(id, id, at(100))));
             // Two items are removed, c and a. The second a finds nothing to remove but moves the
             // tombstone from at(300) to at(350), and the unknown id gets a tombstone without
             // being counted.
             EXPECT_EQ(deleteMapItems(t.doc, {{"c", at(400)}, {"a", at(300)}, {"a", at(350)}, {"none", at(10)}}), 2);
         },
         "{" + entryText("b", record("b", "b"), at(100)) + "}",
         R"({"a":)" + ms(350) + R"(,"c":)" + ms(400) + R"(,"none":)" + ms(10) + "}",
         R"({"b":"{)" + type + R"(}"})",
         {"b"},
         {"a", "c", "none"}},
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // The document is shared by the cases, so features of the previous one have to go as well
        // as the ledger's parts.
        doc.clear();
        c.run(*this);
        // The operations change the ledger in memory; without this the settings would still hold
        // the empty parts from SetUp.
        saveMapItemLedger();
        const Stored stored = readStored();
        EXPECT_EQ(stored.ledger.toStdString(), c.ledger);
        EXPECT_EQ(stored.tombstones.toStdString(), c.tombstones);
        EXPECT_EQ(stored.extras.toStdString(), c.extras);

        // The store gives each id's place and its ledger parts as stored.
        MapItemStore &store = doc.mapItems();
        const MapItemLedger &ledger = mapItemLedger();
        for (const std::string &id : c.present) {
            const MapItemStore::Item item = store.item(id);
            ASSERT_TRUE(item.place) << id;
            // Reads the id back from the layer at the place given, which would expose an index
            // left stale by a removal.
            EXPECT_EQ(featureSyncId(*item.place->layer, item.place->index), std::optional<std::string>(id));
            ASSERT_TRUE(item.entry) << id;
            EXPECT_EQ(item.entry->hash, ledger.entry(id)->hash);
            EXPECT_FALSE(item.tombstone) << id;
            ASSERT_TRUE(item.extras) << id;
            EXPECT_EQ(*item.extras, *ledger.extrasText(id));
        }
        for (const std::string &id : c.absent) {
            const MapItemStore::Item item = store.item(id);
            EXPECT_FALSE(item.place) << id;
            EXPECT_FALSE(item.entry) << id;
            // Compared with the ledger instead of a fixed time, as the stored text above has
            // already settled the times.
            EXPECT_EQ(item.tombstone, ledger.tombstone(id)) << id;
        }

        // Loaded back, the parts are what was written, and written again
        // they give the same bytes.
        const auto entries = ledger.entries();
        const auto tombstones = ledger.tombstones();
        const auto extras = ledger.extras();
        MapItemLedger &live = mapItemLedger();
        // The oldest tombstone is about 1,000 seconds old, far below the lifetime, so loading
        // drops none and leaves no part marked as changed.
        live.load(clock.wallMs());
        EXPECT_FALSE(live.changed());
        ASSERT_EQ(live.entries().size(), entries.size());
        for (const auto &[id, entry] : entries) {
            ASSERT_TRUE(live.entry(id)) << id;
            EXPECT_EQ(live.entry(id)->hash, entry.hash) << id;
            EXPECT_EQ(live.entry(id)->time, entry.time) << id;
        }
        EXPECT_EQ(live.tombstones(), tombstones);
        EXPECT_EQ(live.extras(), extras);
        // A freshly loaded ledger has nothing to write, as saving skips unchanged parts. Putting
        // the same values back marks the parts for writing without altering them.
        for (const auto &[id, entry] : entries)
            live.setEntry(id, entry);
        for (const auto &[id, time] : tombstones)
            live.addTombstone(id, time);
        for (const auto &[id, text] : extras)
            live.setExtrasText(id, text);
        // For an empty part the loops above do nothing, so it is marked by erasing an id that is
        // not there. For tombstones one is added and taken out again. The part stays empty and is
        // still written, as "{}".
        if (entries.empty())
            live.eraseEntry("nothing");
        if (tombstones.empty()) {
            live.addTombstone("nothing", kNow);
            live.eraseTombstone("nothing");
        }
        if (extras.empty())
            live.eraseExtras("nothing");
        {
            // With the keys gone, what is read below can only come from the new save. Otherwise
            // the earlier bytes would still be there and match even if nothing had been written.
            QSettings settings;
            for (const char *key : {"items/ledger", "items/tombstones", "items/extras"})
                settings.remove(key);
        }
        live.save();
        const Stored again = readStored();
        EXPECT_EQ(again.ledger, stored.ledger);
        EXPECT_EQ(again.tombstones, stored.tombstones);
        EXPECT_EQ(again.extras, stored.extras);

        // One feature per present id: no copy was left behind or added.
        std::vector<std::string> listed;
        // Done after the stored parts are compared, because listing can itself change the ledger,
        // as the rename and removal cases show.
        for (const MapItemEntry &entry : listMapItems(doc))
            listed.push_back(entry.id);
        // The ids in the case table are in alphabetical order, so the listing's own order does not
        // matter here. A duplicate would make the lists differ in length.
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, c.present);
    }
}
