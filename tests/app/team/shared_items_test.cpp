// The model of the user's map items over TAK, without a pane: the drawing
// and event of one item, what a change of the document sends and deletes,
// the paced full announcements, the direct batches and the bounded tables
// of what is done once.
#include "app/team/SharedItems.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "links/cot/CotDrawing.h"

using nlohmann::json;
using vesk::app::team::SharedItems;

namespace {

// Exercises the shared-item model directly: the tests hand it JSON items and read back drawings,
// event text, deletions, queue lengths and counters. Where the model walks a list, it does so
// through a lister over a vector the test still owns, so an edit between two calls is what the
// next call sees. Times go in as milliseconds chosen by the test, which lets gaps be checked to
// the exact millisecond. Each test makes its own SharedItems, but the calls within a test build on
// one another, so their order matters.
const std::string kOwner = "VESK.p12345678";
const SharedItems::Identity kMe{kOwner, "Alpha"};

json marker(const std::string &id, double lat = 45.0, double lng = 7.0, const std::string &name = "Spot")
{
    return json{{"id", id}, {"type", "marker"}, {"name", name}, {"latlng", {{"lat", lat}, {"lng", lng}}}};
}

// A lister over a vector the test changes between calls.
SharedItems::Lister listerOf(const std::vector<json> &items)
{
    // The vector is captured by reference and must outlive the lister. `from` lets a caller resume
    // part way, a false from `visit` ends the walk, and a `from` past the end visits nothing.
    return [&items](std::size_t from, const SharedItems::Visit &visit) {
        for (std::size_t i = from; i < items.size(); ++i)
            if (!visit(i, items[i]))
                return;
    };
}

} // namespace

TEST(SharedItems, AnItemsDrawingFollowsItsShape)
{
    const json line = {{"id", "l/1 x"},
                       {"type", "line"},
                       {"latlngs", json::array({{{"lat", 1.0}, {"lng", 2.0}}, {{"lat", 3.0}, {"lng", 4.0}}})}};
    // A copy with the same id and points, so a different kind can come only from "type".
    json polygon = line;
    polygon["type"] = "polygon";
    const auto l = SharedItems::drawingOf(line, kOwner);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->id, kOwner + ".obj.l-1-x") << "unsafe bytes become '-'";
    EXPECT_EQ(l->kind, vesk::links::cot::DrawingKind::Line);
    EXPECT_EQ(l->points, (std::vector<vesk::links::cot::LatLon>{{1.0, 2.0}, {3.0, 4.0}}));
    EXPECT_EQ(SharedItems::drawingOf(polygon, kOwner)->kind, vesk::links::cot::DrawingKind::Polygon);
    const auto m = SharedItems::drawingOf(marker("m1", 10, 20), kOwner);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->kind, vesk::links::cot::DrawingKind::Marker);
    EXPECT_EQ(m->points.front(), (vesk::links::cot::LatLon{10.0, 20.0}));

    // Each row must yield no drawing. The "tak:" row has a valid position and is still refused: an
    // item that arrived from TAK would otherwise go out again as the user's own.
    const struct {
        const char *what;
        json item;
    } none[] = {
        {"not an object", json::array({1, 2})},
        {"no id", json{{"latlng", {{"lat", 1}, {"lng", 2}}}}},
        {"came from TAK", marker("tak:ANDROID-1.obj.x")},
        {"a line of one point", json{{"id", "l"}, {"latlngs", json::array({{{"lat", 1}, {"lng", 2}}})}}},
        {"no position at all", json{{"id", "x"}, {"name", "n"}}},
    };
    for (const auto &c : none)
        EXPECT_FALSE(SharedItems::drawingOf(c.item, kOwner)) << c.what;
}

TEST(SharedItems, ALongItemGoesAsAReferenceUnlessInFull)
{
    json item = marker("big");
    // The description alone is as long as the limit, so the full event must exceed it whatever
    // value the constant has.
    item["desc"] = std::string(SharedItems::kFullItemEventBytes, 'x');
    const std::string full = SharedItems::itemCot(item, true, 1'700'000'000'000, kMe);
    const std::string shortForm = SharedItems::itemCot(item, false, 1'700'000'000'000, kMe);
    EXPECT_GT(full.size(), SharedItems::kFullItemEventBytes);
    EXPECT_LT(shortForm.size(), full.size());
    EXPECT_NE(full.find("<__vesk"), std::string::npos);
    EXPECT_NE(shortForm.find("<__vesk"), std::string::npos) << "the reference names the item";

    // This item is short, so its missing <__vesk element comes from the kind of id and not from
    // the length. The colons turn into '-' in the uid as well.
    const std::string derived = SharedItems::itemCot(marker("kq:3:4"), false, 1'700'000'000'000, kMe);
    EXPECT_NE(derived.find(kOwner + ".obj.kq-3-4"), std::string::npos);
    EXPECT_EQ(derived.find("<__vesk"), std::string::npos) << "a layer's feature is a plain drawing";
    // An item that has no drawing gives an empty string, not an event without a place.
    EXPECT_TRUE(SharedItems::itemCot(json{{"id", "x"}}, true, 0, kMe).empty());
}

TEST(SharedItems, AChangeOfTheDocumentSendsWhatChangedAndDeletesWhatWent)
{
    // The last item has no position, so it is neither sent nor counted: four items, three
    // announced.
    std::vector<json> items = {marker("a"), marker("b"), marker("kq:1:2"), json{{"id", "nothing"}}};
    SharedItems shared;
    std::vector<std::string> sent;
    const auto collect = [&sent](const json &item) { sent.push_back(item["id"].get<std::string>()); };

    // share passes new or changed items to the callback and returns the drawings to delete as
    // pairs of uid and item id. On the first call everything is new and nothing can have gone.
    EXPECT_TRUE(shared.share(listerOf(items), kOwner, collect).empty());
    EXPECT_EQ(sent, (std::vector<std::string>{"a", "b", "kq:1:2"})) << "every item with a drawing, once";
    EXPECT_EQ(shared.announcedCount(), 3u);
    EXPECT_TRUE(shared.isAnnounced(kOwner + ".obj.a"));
    EXPECT_FALSE(shared.isAnnounced("VESK.other.obj.a"));

    sent.clear();
    EXPECT_TRUE(shared.share(listerOf(items), kOwner, collect).empty());
    EXPECT_TRUE(sent.empty()) << "nothing changed";

    items[1]["name"] = "Moved";
    items.erase(items.begin());     // "a" goes
    // With "a" already erased, "b" is at index 0 and "kq:1:2" at index 1. The order of the two
    // erases decides which item this removes.
    items.erase(items.begin() + 1); // "kq:1:2" goes
    const auto gone = shared.share(listerOf(items), kOwner, collect);
    EXPECT_EQ(sent, (std::vector<std::string>{"b"}));
    using Gone = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(gone, (Gone{{kOwner + ".obj.a", "a"}, {kOwner + ".obj.kq-1-2", ""}}))
        << "in uid order; a layer's feature has no item id to delete";

    // The user's uid changed (Team Sync joined): every old drawing goes.
    sent.clear();
    // "b" itself is unchanged, but its uid is built from the owner, so it is sent under the new
    // uid and the old one is returned for deletion. "a" was reported gone before and is not
    // repeated.
    const auto moved = shared.share(listerOf(items), "VESK.d0000beef", collect);
    EXPECT_EQ(sent, (std::vector<std::string>{"b"}));
    EXPECT_EQ(moved, (Gone{{kOwner + ".obj.b", "b"}}));
}

TEST(SharedItems, AnnouncementsArePacedAndSentFromTheItemsAsTheyAreNow)
{
    std::vector<json> items;
    for (int i = 0; i < 20; ++i)
        items.push_back(marker("m" + std::to_string(i)));
    SharedItems shared;
    const qint64 t0 = 1'700'000'000'000;
    // An empty result means the announcement was queued; a value is the number of milliseconds to
    // wait before offering again.
    EXPECT_FALSE(shared.offer(listerOf(items), kOwner, t0, false)) << "the first is never put off";
    EXPECT_EQ(shared.queuedDatagrams(), 20u);
    const auto wait = shared.offer(listerOf(items), kOwner, t0 + 5000, false);
    ASSERT_TRUE(wait);
    // The wait runs from the last accepted offer: 5000 ms of the gap have passed, the rest
    // remains, and a retry after this wait lands 50 ms beyond the gap.
    EXPECT_EQ(*wait, SharedItems::kAnnounceGapMs - 5000 + 50);
    EXPECT_EQ(shared.queuedDatagrams(), 20u);
    // Forced ones queue; a third renews the waiting one instead of adding.
    EXPECT_FALSE(shared.offer(listerOf(items), kOwner, t0 + 6000, true));
    EXPECT_FALSE(shared.offer(listerOf(items), kOwner, t0 + 7000, true));
    // 20 from the first offer and 20 from the first forced one. Had the third been added too, this
    // would be 60.
    EXPECT_EQ(shared.queuedDatagrams(), 40u);

    std::vector<std::string> datagrams;
    const auto send = [&datagrams](const std::string &text) { datagrams.push_back(text); };
    // drain sends at most one tick's worth and returns true while more is queued, which is what
    // ends the loop below.
    EXPECT_TRUE(shared.drain(listerOf(items), kMe, send));
    EXPECT_EQ(datagrams.size(), std::size_t(SharedItems::kDatagramsPerTick));
    // Item 10 must still be unsent here, so the check on datagrams[10] needs kDatagramsPerTick to
    // be 10 or less.
    items[10]["name"] = "Renamed"; // read when its turn comes
    while (shared.drain(listerOf(items), kMe, send)) {
    }
    EXPECT_EQ(datagrams.size(), 40u);
    EXPECT_EQ(shared.queuedDatagrams(), 0u);
    EXPECT_NE(datagrams[10].find("Renamed"), std::string::npos);
    EXPECT_FALSE(shared.hasAnnouncements());

    // The list shrank under a queued announcement: it ends with the list.
    EXPECT_FALSE(shared.offer(listerOf(items), kOwner, t0 + 30000, false));
    items.resize(3);
    datagrams.clear();
    EXPECT_FALSE(shared.drain(listerOf(items), kMe, send));
    EXPECT_EQ(datagrams.size(), 3u);
}

TEST(SharedItems, DirectBatchesStayBelowTheirSize)
{
    std::vector<json> items;
    for (int i = 0; i < 40; ++i) {
        json item = marker("m" + std::to_string(i));
        // 40 descriptions of 20000 bytes make at least 800000 bytes, which has to exceed
        // kDirectBatchBytes for the split into two or more batches expected below.
        item["desc"] = std::string(20000, 'd');
        items.push_back(item);
    }
    std::vector<std::string> batches;
    SharedItems::batches(listerOf(items), kMe, 1'700'000'000'000,
                         [&batches](const std::string &batch) { batches.push_back(batch); });
    ASSERT_GE(batches.size(), 2u);
    std::size_t events = 0;
    for (const std::string &batch : batches) {
        EXPECT_LE(batch.size(), SharedItems::kDirectBatchBytes);
        for (std::size_t at = batch.find("<event"); at != std::string::npos; at = batch.find("<event", at + 1))
            ++events;
    }
    EXPECT_EQ(events, items.size()) << "every item in full, none twice";
}

TEST(SharedItems, WhatIsDoneOnceIsBoundedAndCounted)
{
    SharedItems shared;
    for (std::size_t i = 0; i < SharedItems::kMaxServedDevices; ++i)
        ASSERT_TRUE(shared.firstServe(QStringLiteral("ANDROID-%1").arg(i)));
    // A device already in the table is refused without being counted. NEW-1 and NEW-2 are refused
    // for lack of room, which gives the 2 below; taking the count resets it.
    EXPECT_FALSE(shared.firstServe(QStringLiteral("ANDROID-7"))) << "served already";
    EXPECT_FALSE(shared.firstServe(QStringLiteral("NEW-1")));
    EXPECT_FALSE(shared.firstServe(QStringLiteral("NEW-2")));
    EXPECT_EQ(shared.takeUnservedDevices(), 2u);
    EXPECT_EQ(shared.takeUnservedDevices(), 0u);
    shared.forgetServed();
    EXPECT_TRUE(shared.firstServe(QStringLiteral("NEW-1")));

    for (std::size_t i = 0; i < SharedItems::kMaxNotices; ++i)
        ASSERT_TRUE(shared.firstNotice(QStringLiteral("item:%1").arg(i)));
    // As with devices, the repeated "item:3" is not counted as dropped and "item:new" is, hence 1.
    EXPECT_FALSE(shared.firstNotice(QStringLiteral("item:3")));
    EXPECT_FALSE(shared.firstNotice(QStringLiteral("item:new")));
    EXPECT_EQ(shared.takeDroppedNotices(), 1u);
}

TEST(SharedItems, DeleteRepeatsKeepTheirGapWithinABoundedTable)
{
    SharedItems shared;
    const qint64 t0 = 1'700'000'000'000;
    EXPECT_TRUE(shared.deleteRepeatAllowed("a", t0));
    // The gap includes its end: one millisecond short is refused, the exact gap is allowed. The
    // refused try does not start the gap anew, or the next line would fail.
    EXPECT_FALSE(shared.deleteRepeatAllowed("a", t0 + SharedItems::kDeleteReannounceGapMs - 1));
    EXPECT_TRUE(shared.deleteRepeatAllowed("a", t0 + SharedItems::kDeleteReannounceGapMs));
    EXPECT_FALSE(SharedItems().deleteRepeatAllowed("b", 1000)) << "as if repeated at time 0";

    // A flood of deletes under new ids fills the table: the next new id is
    // refused until the oldest may be repeated again, then takes its place.
    SharedItems flooded;
    // Entry i is stamped t0 + i, so id-0 is the oldest and the first to make room. At t0 + gap
    // "late" takes its place; one millisecond later id-1 has expired too and makes room for id-0.
    for (std::size_t i = 0; i < SharedItems::kMaxDeleteRepeats; ++i)
        ASSERT_TRUE(flooded.deleteRepeatAllowed("id-" + std::to_string(i), t0 + qint64(i)));
    EXPECT_FALSE(flooded.deleteRepeatAllowed("late", t0 + 10000));
    EXPECT_EQ(flooded.takeDroppedDeleteRepeats(), 1u);
    EXPECT_TRUE(flooded.deleteRepeatAllowed("late", t0 + SharedItems::kDeleteReannounceGapMs));
    EXPECT_FALSE(flooded.deleteRepeatAllowed("late", t0 + SharedItems::kDeleteReannounceGapMs + 1));
    EXPECT_TRUE(flooded.deleteRepeatAllowed("id-0", t0 + SharedItems::kDeleteReannounceGapMs + 1))
        << "the id that made room is new again";
    EXPECT_EQ(flooded.takeDroppedDeleteRepeats(), 0u);
}

TEST(SharedItems, AnItemsUpdateTimeIsReadWithinRange)
{
    // Fractions are cut off, so 1500.7 gives 1500. Values beyond the 64-bit range are held at its
    // ends, since converting such a double directly is undefined in C++. NaN, text, a missing key
    // and a non-object all give 0.
    const struct {
        json item;
        std::int64_t expected;
    } cases[] = {
        {json{{"id", "x"}}, 0},
        {json{{"updatedAt", "soon"}}, 0},
        {json{{"updatedAt", 1500.7}}, 1500},
        {json{{"updatedAt", 1e300}}, std::numeric_limits<std::int64_t>::max()},
        {json{{"updatedAt", -1e300}}, std::numeric_limits<std::int64_t>::min()},
        {json{{"updatedAt", std::nan("")}}, 0},
        {json::array({1}), 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SharedItems::updatedAt(c.item), c.expected) << c.item.dump();
}
