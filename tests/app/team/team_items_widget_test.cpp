// The user's map items over TAK in the team pane, on stand-in links and a
// clock the test moves (the item timers scaled down): the drawings and
// events made of items, what a document change sends and deletes, the
// paced nearby announcements, the direct pushes to copies of this program,
// the repeated deletes, and the items received under the ledger's rules.
#include "tests/app/team/TeamPaneFixture.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QSignalSpy>

#include "gis/document/MapItemLedger.h"
#include "gis/document/MapItemPayload.h"
#include "links/cot/CotDrawing.h"
#include "links/cot/CotEvent.h"
#include "links/cot/CotWriter.h"
#include "tests/geo/ReferenceTools.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestEnvironment.h"

using namespace vesk::app::team;
using namespace vesk::gis::document;
using namespace vesk::app::test;
using json = nlohmann::json;

namespace {

json marker(const std::string &id, double lat, double lng, int64_t updatedAt = 1000)
{
    return json{{"id", id},
                {"type", "marker"},
                {"name", "Item " + id},
                {"color", "#112233"},
                {"latlng", {{"lat", lat}, {"lng", lng}}},
                {"updatedAt", updatedAt}};
}

json line(const std::string &id, const std::string &type, int points)
{
    json latlngs = json::array();
    for (int i = 0; i < points; ++i)
        latlngs.push_back({{"lat", 46.0 + i * 0.01}, {"lng", 7.0 + i * 0.01}});
    return json{{"id", id}, {"type", type}, {"name", "Shape " + id}, {"latlngs", latlngs}, {"updatedAt", 5}};
}

// Runs the event loop for `ms` so that timers due by then have fired.
void settle(int ms)
{
    vesk::test::waitUntil([] { return false; }, ms);
}

// The deletes among the datagrams from `from` on, by uid.
std::vector<std::string> deletesIn(const std::vector<QByteArray> &datagrams, std::size_t from);

bool holds(const QByteArray &bytes, const std::string &part) { return bytes.contains(QByteArray::fromStdString(part)); }

std::optional<vesk::links::cot::Delete> deleteOf(const QByteArray &bytes)
{
    const auto event = vesk::links::cot::parse(std::string_view(bytes.constData(), std::size_t(bytes.size())), 0);
    if (event && std::holds_alternative<vesk::links::cot::Delete>(*event))
        return std::get<vesk::links::cot::Delete>(*event);
    return std::nullopt;
}

std::vector<std::string> deletesIn(const std::vector<QByteArray> &datagrams, std::size_t from)
{
    std::vector<std::string> uids;
    for (std::size_t i = from; i < datagrams.size(); ++i)
        if (const auto del = deleteOf(datagrams[i]))
            uids.push_back(del->uid);
    return uids;
}

} // namespace

class TeamItemsTest : public TeamPaneFixture {
protected:
    void SetUp() override
    {
        TeamPaneFixture::SetUp();
        vesk::gis::document::mapItemLedger() = vesk::gis::document::MapItemLedger{};
        watchHooks();
        hooks.listItems = [this] { return items; };
        hooks.applyItem = [this](const json &item) {
            applied.push_back(item);
            return applyAnswer;
        };
        hooks.deleteItem = [this](const std::string &id) {
            deleted.push_back(id);
            return deleteAnswer;
        };
    }
    void TearDown() override
    {
        TeamPaneFixture::TearDown();
        vesk::gis::document::mapItemLedger() = vesk::gis::document::MapItemLedger{};
    }
    void makeScaledPane()
    {
        TeamServices services;
        services.makeTakLink = [this](QObject *parent) { return server = new FakeTakLink(parent); };
        services.makeNearby = [this](QObject *parent) { return nearby = new FakeNearby(parent); };
        services.makeRadio = [this](QObject *parent) { return radio = new FakeRadio(parent); };
        services.clock = [this] { return nowMs; };
        services.itemTimerScale = 0.01;
        pane = std::make_unique<TeamPane>(hooks, nullptr, services);
        own = pane->localUid().toStdString();
        // The pane's first turn of the event loop (it leaves nearby TAK off)
        // before the test turns the stand-in links on by hand.
        QCoreApplication::processEvents();
    }
    // A contact heard over nearby TAK with an endpoint and a platform.
    void hearNearby(const std::string &uid, const std::string &endpoint, const std::string &platform)
    {
        vesk::links::cot::SelfReport r;
        r.uid = uid;
        r.callsign = uid;
        r.lat = 46;
        r.lon = 7;
        r.endpoint = endpoint;
        r.takv = vesk::links::cot::Takv{"Desktop", platform, "Linux", "1"};
        pane->handleNearbyBytes(QByteArray::fromStdString(vesk::links::cot::writeSelf(r, nowMs)));
    }
    std::vector<json> items;
    std::vector<json> applied;
    std::vector<std::string> deleted;
    bool applyAnswer = true;
    bool deleteAnswer = true;
    std::string own;
};

TEST_F(TeamItemsTest, ItemsBecomeTakDrawings)
{
    makeScaledPane();
    using Kind = vesk::links::cot::DrawingKind;
    struct Case {
        const char *what;
        json item;
        std::optional<std::string> uidTail; // none: no drawing
        Kind kind;
        std::pair<double, double> first;
    };
    json noLat = marker("m2", 0, 8);
    noLat["latlng"].erase("lat");
    json noLatLng = marker("m3", 1, 1);
    noLatLng.erase("latlng");
    const Case cases[] = {
        {"an id with a blank and a slash", marker("a b/c", 46.5, 7.5), "a-b-c", Kind::Marker, {46.5, 7.5}},
        {"bytes of a two-byte character", marker("\xc3\xa9", 1, 2), "--", Kind::Marker, {1, 2}},
        {"an empty id", marker("", 1, 2), "", Kind::Marker, {1, 2}},
        {"a polygon", line("p", "polygon", 3), "p", Kind::Polygon, {46.0, 7.0}},
        {"\"Polygon\" is a line", line("P", "Polygon", 3), "P", Kind::Line, {46.0, 7.0}},
        {"an assignment area is a line", line("aa", "assignment-area", 3), "aa", Kind::Line, {46.0, 7.0}},
        {"a derived item", line("kq:3:17", "line", 2), "kq-3-17", Kind::Line, {46.0, 7.0}},
        {"a marker without lat", noLat, "m2", Kind::Marker, {0.0, 8}},
        {"a line of one point", line("l1", "line", 1), std::nullopt, Kind::Line, {}},
        {"a marker without latlng", noLatLng, std::nullopt, Kind::Marker, {}},
        {"an item from TAK", marker("tak:VESK.x.obj.1", 1, 1), std::nullopt, Kind::Marker, {}},
        {"no id", json{{"latlng", {{"lat", 1}, {"lng", 1}}}}, std::nullopt, Kind::Marker, {}},
        {"not an object", json::array({1, 2}), std::nullopt, Kind::Marker, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto d = pane->itemDrawing(c.item);
        EXPECT_EQ(pane->mapItemCot(c.item, true, nowMs).empty(), !c.uidTail);
        if (!c.uidTail) {
            EXPECT_FALSE(d);
            continue;
        }
        ASSERT_TRUE(d);
        EXPECT_EQ(d->id, own + ".obj." + *c.uidTail);
        EXPECT_EQ(d->kind, c.kind);
        ASSERT_FALSE(d->points.empty());
        EXPECT_EQ(d->points.front(), c.first);
    }
    // The event: a stored item carries its record, a derived one does not.
    const std::string full = pane->mapItemCot(marker("a b/c", 46.5, 7.5), false, nowMs);
    const auto payload = vesk::gis::document::readItemPayload(QByteArray::fromStdString(full));
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->kind, vesk::gis::document::ItemPayload::Item);
    EXPECT_EQ(payload->item, marker("a b/c", 46.5, 7.5));
    EXPECT_EQ(full.find("<__vesk"), full.rfind("<__vesk"));
    EXPECT_EQ(pane->mapItemCot(line("kq:3:17", "line", 2), false, nowMs).find("__vesk"), std::string::npos);
}

TEST_F(TeamItemsTest, ALargeItemGoesAsAReferenceExceptByTcp)
{
    makeScaledPane();
    QLineEdit *callsignEdit = pane->findChild<QLineEdit *>("callsignEdit");
    // A note that brings the full event to within 4 bytes under the limit
    // (Base64 grows in steps of 4), then a callsign that makes up the rest.
    json item = marker("big", 46, 7);
    std::size_t note = 16000;
    const auto sizeWith = [&](std::size_t n) {
        item["note"] = std::string(n, 'n');
        return pane->mapItemCot(item, true, nowMs).size();
    };
    while (sizeWith(note + 1) <= TeamPane::kFullItemEventBytes)
        ++note;
    const std::size_t gap = TeamPane::kFullItemEventBytes - sizeWith(note);
    ASSERT_LE(gap, 4u);
    callsignEdit->setText(QString(int(gap), QChar(u'C')));
    const std::string exact = pane->mapItemCot(item, false, nowMs);
    ASSERT_EQ(exact.size(), TeamPane::kFullItemEventBytes);
    EXPECT_EQ(vesk::gis::document::readItemPayload(QByteArray::fromStdString(exact))->kind,
              vesk::gis::document::ItemPayload::Item);

    callsignEdit->setText(QString(int(gap) + 1, QChar(u'C')));
    ASSERT_EQ(pane->mapItemCot(item, true, nowMs).size(), TeamPane::kFullItemEventBytes + 1);
    const std::string reference = pane->mapItemCot(item, false, nowMs);
    const auto ref = vesk::gis::document::readItemPayload(QByteArray::fromStdString(reference));
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->kind, vesk::gis::document::ItemPayload::Ref);
    EXPECT_EQ(ref->id, "big");

    // Shared: the reference to the server and the group, the whole by TCP.
    nearby->start();
    server->setTo(vesk::links::TakLink::Connected);
    hearNearby("VESK.dpeer0001", "10.0.0.8:4242:tcp", "VESKGIS");
    nearby->direct.clear();
    nearby->sa.clear();
    server->sent.clear();
    items = {item};
    pane->shareMapItems();
    ASSERT_EQ(server->sent.size(), 1);
    EXPECT_EQ(vesk::gis::document::readItemPayload(server->sent[0].toUtf8())->kind, vesk::gis::document::ItemPayload::Ref);
    ASSERT_EQ(nearby->sa.size(), 1u);
    EXPECT_EQ(vesk::gis::document::readItemPayload(nearby->sa[0])->kind, vesk::gis::document::ItemPayload::Ref);
    ASSERT_EQ(nearby->direct.size(), 1u);
    EXPECT_EQ(nearby->direct[0].first, "10.0.0.8:4242:tcp");
    EXPECT_EQ(vesk::gis::document::readItemPayload(nearby->direct[0].second)->kind, vesk::gis::document::ItemPayload::Item);
}

TEST_F(TeamItemsTest, ChangesAreFoundByTheirJsonTextAndGoneItemsAreDeleted)
{
    makeScaledPane();
    items = {marker("a", 1, 1), marker("b", 2, 2), line("kq:1:2", "line", 2)};
    pane->shareMapItems();
    EXPECT_EQ(pane->announcedItemCount(), 0u) << "no path is on";

    nearby->start();
    server->setTo(vesk::links::TakLink::Connected);
    // An announcement of nothing just now, so that the devices heard below
    // put theirs off and the first share finds every item new.
    const std::vector<json> listed = items;
    items.clear();
    pane->offerItemsNearby(true);
    items = listed;
    hearNearby("VESK.dpeer0001", "10.0.0.8:4242:tcp", "");
    hearNearby("ANDROID-1", "10.0.0.9:4242:tcp", "ATAK-CIV");
    // A copy of this program whose endpoint only the radio gave.
    radio->current = vesk::links::MeshRadio::Ready;
    vesk::links::cot::SelfReport overRadio;
    overRadio.uid = "VESK.dradio001";
    overRadio.lat = 1;
    overRadio.lon = 1;
    overRadio.endpoint = "192.0.2.1:4242:tcp";
    pane->handleMeshEvent(vesk::links::meshtastic::CotXmlEvent{{0x99, vesk::links::meshtastic::kBroadcast, 0, 1},
                                                               vesk::links::cot::writeSelf(overRadio, nowMs)});
    nearby->sa.clear();
    nearby->direct.clear();
    server->sent.clear();

    pane->shareMapItems();
    EXPECT_EQ(server->sent.size(), 3);
    EXPECT_EQ(nearby->sa.size(), 3u);
    ASSERT_EQ(nearby->direct.size(), 3u) << "the full form to the copy of this program heard nearby only";
    for (const auto &[endpoint, bytes] : nearby->direct)
        EXPECT_EQ(endpoint, "10.0.0.8:4242:tcp");
    EXPECT_EQ(pane->announcedItemCount(), 3u);

    // Unchanged: nothing; a change of "updatedAt" alone resends that item.
    nearby->sa.clear();
    server->sent.clear();
    pane->shareMapItems();
    EXPECT_TRUE(server->sent.isEmpty());
    items[1]["updatedAt"] = 1001;
    pane->shareMapItems();
    ASSERT_EQ(server->sent.size(), 1);
    EXPECT_TRUE(holds(server->sent[0].toUtf8(), own + ".obj.b"));

    // Gone, or no longer drawable: deleted on every path; a derived item's
    // delete names no item; each nearby endpoint gets one copy.
    server->sent.clear();
    nearby->sa.clear();
    nearby->direct.clear();
    items = {line("a", "line", 1)};
    pane->shareMapItems();
    ASSERT_EQ(server->sent.size(), 3);
    std::vector<std::string> uids;
    for (const QString &sent : server->sent) {
        const auto del = deleteOf(sent.toUtf8());
        ASSERT_TRUE(del) << sent.toStdString();
        uids.push_back(del->uid);
    }
    EXPECT_EQ(uids, (std::vector<std::string>{own + ".obj.a", own + ".obj.b", own + ".obj.kq-1-2"}));
    EXPECT_EQ(vesk::gis::document::readItemPayload(server->sent[0].toUtf8())->id, "a");
    EXPECT_EQ(vesk::gis::document::readItemPayload(server->sent[1].toUtf8())->id, "b");
    EXPECT_FALSE(vesk::gis::document::readItemPayload(server->sent[2].toUtf8())) << "no item id for a derived item";
    ASSERT_EQ(nearby->direct.size(), 6u) << "two nearby endpoints, three deletes";
    for (const auto &[endpoint, bytes] : nearby->direct)
        EXPECT_NE(endpoint, "192.0.2.1:4242:tcp") << "nothing to an endpoint only the radio gave";

    // Repeats to the group at 2 s and 8 s (scaled), unless shared again.
    const std::size_t before = nearby->sa.size();
    items = {marker("a", 1, 1)};
    pane->shareMapItems(); // "a" is back
    const std::size_t afterShare = nearby->sa.size();
    ASSERT_TRUE(vesk::test::waitUntil([&] { return deletesIn(nearby->sa, afterShare).size() >= 4; }, 5000));
    settle(150);
    EXPECT_EQ(before, 3u);
    EXPECT_EQ(deletesIn(nearby->sa, afterShare),
              (std::vector<std::string>{own + ".obj.b", own + ".obj.kq-1-2", own + ".obj.b", own + ".obj.kq-1-2"}));
}

// The features the listing leaves out past its bound are told in the log
// once per change of their count, on the shares that find it changed; none
// is told while no link is on or when all are shared.
TEST_F(TeamItemsTest, FeaturesLeftOutOfTheSharingAreLoggedOncePerCount)
{
    std::size_t unshared = 0;
    hooks.unsharedItems = [&unshared] { return unshared; };
    items = {marker("a", 1, 1)};
    makeScaledPane();
    const auto lineFor = [](std::size_t n) {
        return QStringLiteral("Team: %1 features of ordinary layers not shared (at most 2000 are)").arg(n);
    };
    unshared = 5;
    pane->shareMapItems();
    EXPECT_FALSE(logLines.join('\n').contains(QStringLiteral("not shared"))) << "no path is on";
    nearby->start();
    struct Step {
        std::size_t unshared;
        bool logged;
    };
    const Step steps[] = {{5, true}, {5, false}, {998000, true}, {998000, false}, {0, false}, {5, true}, {2000, true}};
    for (const Step &step : steps) {
        SCOPED_TRACE(step.unshared);
        unshared = step.unshared;
        logLines.clear();
        pane->shareMapItems();
        EXPECT_EQ(logLines.filter(QStringLiteral("not shared")), step.logged ? QStringList{lineFor(step.unshared)} : QStringList{});
    }
}

TEST_F(TeamItemsTest, NearbyAnnouncementsArePacedAndLimited)
{
    for (int i = 0; i < 20; ++i)
        items.push_back(marker("n" + std::to_string(i), 1, i));
    makeScaledPane();
    pane->findChild<QCheckBox *>("joinNearbyBox")->setChecked(true);
    EXPECT_TRUE(pane->nearbyItemsTimer().isActive());
    nearby->sa.clear();
    // The forced announcement 3 s (scaled) after joining, 8 a 5 ms tick.
    ASSERT_TRUE(vesk::test::waitUntil([&] { return pane->queuedItemDatagrams() > 0 || nearby->sa.size() >= 20; }, 5000));
    ASSERT_TRUE(vesk::test::waitUntil([&] { return nearby->sa.size() >= 20; }, 5000));
    EXPECT_FALSE(pane->drainTimer().isActive());
    EXPECT_EQ(pane->announcedItemCount(), 20u);

    // Within 20 s: put off until 20,050 ms after the last one.
    nowMs += 5000;
    pane->offerItemsNearby(false);
    EXPECT_TRUE(pane->announceTimer().isActive());
    EXPECT_EQ(pane->announceTimer().interval(), 15050);
    EXPECT_EQ(pane->queuedItemDatagrams(), 0u);
    // Forced: at once; drained by hand here, 8, 8 and 4.
    nearby->sa.clear();
    pane->offerItemsNearby(true);
    EXPECT_EQ(pane->queuedItemDatagrams(), 20u);
    for (const std::size_t expected : {8u, 16u, 20u}) {
        pane->drainNearbyQueue();
        EXPECT_EQ(nearby->sa.size(), expected);
    }
    EXPECT_FALSE(pane->drainTimer().isActive());
    EXPECT_TRUE(holds(nearby->sa[0], own + ".obj.n0"));

    // Leaving drops what is queued and stops the timers.
    nowMs += 30000;
    pane->offerItemsNearby(false);
    EXPECT_EQ(pane->queuedItemDatagrams(), 20u);
    pane->findChild<QCheckBox *>("joinNearbyBox")->setChecked(false);
    EXPECT_EQ(pane->queuedItemDatagrams(), 0u);
    EXPECT_FALSE(pane->drainTimer().isActive());
    EXPECT_FALSE(pane->announceTimer().isActive());
    EXPECT_FALSE(pane->nearbyItemsTimer().isActive());
}

// A queued announcement is a place in the item list: each tick writes only
// the datagrams it sends, from the items as they are then, under the time
// of the announcement; the items are never listed whole, and announcements
// made while one goes out keep at most one full pass waiting.
TEST_F(TeamItemsTest, AnnouncementsAreWrittenAsTheyGoOut)
{
    for (int i = 0; i < 20; ++i)
        items.push_back(marker("v" + std::to_string(i), 1, i));
    items.insert(items.begin() + 5, line("l1", "line", 1)); // no drawing: no datagram
    std::size_t built = 0;
    int listings = 0;
    hooks.listItems = [this, &listings] {
        ++listings;
        return items;
    };
    hooks.visitItems = [this, &built](std::size_t from, const TeamHooks::ItemVisitor &visit) {
        for (std::size_t i = from; i < items.size(); ++i) {
            ++built;
            if (!visit(i, items[i]))
                return;
        }
    };
    makeScaledPane();
    nearby->start();
    nearby->sa.clear();
    const qint64 announcedAt = nowMs;
    pane->offerItemsNearby(true);
    EXPECT_EQ(pane->queuedItemDatagrams(), 20u);
    EXPECT_EQ(pane->announcedItemCount(), 20u);

    nowMs += 7000;
    items[3]["name"] = "Renamed before it went out";
    for (const std::size_t expected : {8u, 16u, 20u}) {
        built = 0;
        pane->drainNearbyQueue();
        EXPECT_EQ(nearby->sa.size(), expected);
        EXPECT_LE(built, 9u) << "a tick reads the items it sends (and one without a drawing)";
    }
    EXPECT_EQ(pane->queuedItemDatagrams(), 0u);
    EXPECT_FALSE(pane->drainTimer().isActive());
    std::vector<QByteArray> expected;
    for (const json &item : items) {
        const std::string text = pane->mapItemCot(item, false, announcedAt);
        if (!text.empty())
            expected.push_back(QByteArray::fromStdString(text));
    }
    ASSERT_EQ(expected.size(), 20u);
    EXPECT_EQ(nearby->sa, expected);
    EXPECT_TRUE(holds(nearby->sa[3], "Renamed"));
    EXPECT_EQ(listings, 0) << "the items are never listed whole";

    // One going out (12 left) and one waiting: more announcements renew the
    // waiting one instead of queueing the same items again.
    nowMs += 30000;
    pane->offerItemsNearby(true);
    pane->drainNearbyQueue();
    for (int i = 0; i < 3; ++i) {
        nowMs += 30000;
        pane->offerItemsNearby(true);
    }
    EXPECT_EQ(pane->queuedItemDatagrams(), 32u);
    nearby->sa.clear();
    while (pane->queuedItemDatagrams() > 0)
        pane->drainNearbyQueue();
    ASSERT_EQ(nearby->sa.size(), 32u);
    EXPECT_EQ(nearby->sa[12], QByteArray::fromStdString(pane->mapItemCot(items[0], false, nowMs)))
        << "the waiting pass carries the time of the latest announcement";
    EXPECT_EQ(listings, 0);
}

TEST_F(TeamItemsTest, NewDevicesGetEveryItemInBatches)
{
    // Two items whose full forms are about 200,000 and 100,000 bytes.
    json big = marker("big", 1, 1);
    big["note"] = std::string(150000, 'x');
    json half = marker("half", 2, 2);
    half["note"] = std::string(75000, 'y');
    items = {big, half, marker("small", 3, 3)};
    makeScaledPane();
    nearby->start();
    ASSERT_GT(pane->mapItemCot(big, true, nowMs).size(), 190000u);
    nearby->direct.clear();
    hearNearby("ANDROID-5", "10.0.0.5:4242:tcp", "ATAK-CIV");
    ASSERT_EQ(nearby->direct.size(), 2u) << "a new batch before passing 262,144 bytes";
    EXPECT_EQ(nearby->direct[0].first, "10.0.0.5:4242:tcp");
    EXPECT_TRUE(holds(nearby->direct[0].second, own + ".obj.big"));
    EXPECT_TRUE(holds(nearby->direct[1].second, own + ".obj.half"));
    EXPECT_TRUE(holds(nearby->direct[1].second, own + ".obj.small"));
    EXPECT_LE(nearby->direct[1].second.size(), qsizetype(TeamPane::kDirectBatchBytes));
    // Only once per contact while nearby TAK stays on.
    hearNearby("ANDROID-5", "10.0.0.5:4242:tcp", "ATAK-CIV");
    EXPECT_EQ(nearby->direct.size(), 2u);
    // A device that shows only a platform is offered the items nearby.
    nearby->sa.clear();
    hearNearby("ANDROID-6", "", "ATAK-CIV");
    EXPECT_EQ(pane->queuedItemDatagrams(), 3u);
}

TEST_F(TeamItemsTest, ReceivedItemsFollowTheLedger)
{
    peers = {QStringLiteral("dsync0001")};
    makeScaledPane();
    nearby->start();
    vesk::links::cot::Drawing d;
    d.kind = vesk::links::cot::DrawingKind::Marker;
    d.points = {{46, 7}};
    const auto from = [&](const std::string &sender, const json &item) {
        d.id = sender + ".obj." + vesk::gis::document::cotUidSafe(item.value("id", ""));
        d.extraDetail = vesk::gis::document::writeItemPayload(item);
        return QByteArray::fromStdString(vesk::links::cot::writeMapItem(d, sender, "Other", nowMs));
    };
    QSignalSpy received(pane.get(), &TeamPane::cotReceived);

    // A new item from another copy, arriving twice: applied twice, one notice.
    const json item = marker("r1", 46, 7, 5000);
    pane->handleNearbyBytes(from("VESK.dother001", item));
    pane->handleNearbyBytes(from("VESK.dother001", item));
    ASSERT_EQ(applied.size(), 2u);
    EXPECT_EQ(applied[0], item);
    EXPECT_EQ(notices, QStringList{"New item on the map | Item r1"});
    EXPECT_EQ(received.count(), 0) << "a handled item is not an ordinary event";
    EXPECT_TRUE(pane->mapObjects().empty());
    json untitled = marker("r2", 1, 1);
    untitled.erase("name");
    pane->handleNearbyBytes(from("VESK.dother001", untitled));
    EXPECT_EQ(notices.back(), "New item on the map | Untitled");

    // The own items and a Team Sync member's are consumed without effect.
    applied.clear();
    pane->handleNearbyBytes(from("VESK.dsync0001", marker("s1", 1, 1)));
    EXPECT_TRUE(applied.empty());

    // Under a tombstone at or after its time: not applied, the delete
    // re-announced once (and again only after 30 s).
    const int64_t deletedAt = nowMs - 1000;
    vesk::gis::document::mapItemLedger().addTombstone("t1", deletedAt);
    nearby->sa.clear();
    struct Case {
        int64_t updatedAt;
        bool applies;
    };
    for (const Case &c : {Case{deletedAt - 1, false}, Case{deletedAt, false}, Case{deletedAt + 1, true}}) {
        applied.clear();
        pane->handleNearbyBytes(from("VESK.dother001", marker("t1", 1, 1, c.updatedAt)));
        EXPECT_EQ(applied.size(), c.applies ? 1u : 0u) << c.updatedAt;
    }
    // One delete (the second refusal came within 30 s), repeated at 2 s and
    // 8 s (scaled).
    ASSERT_TRUE(vesk::test::waitUntil([&] { return deletesIn(nearby->sa, 0).size() >= 3; }, 5000));
    settle(150);
    EXPECT_EQ(deletesIn(nearby->sa, 0), std::vector<std::string>(3, own + ".obj.t1"));

    // Received deletes: repeated only when one was removed here.
    nearby->sa.clear();
    deleteAnswer = false;
    pane->handleNearbyBytes(QByteArray::fromStdString(vesk::links::cot::writeDelete("VESK.dother001.obj.x", nowMs, "x")));
    deleteAnswer = true;
    pane->handleNearbyBytes(QByteArray::fromStdString(vesk::links::cot::writeDelete("VESK.dother001.obj.y", nowMs, "y")));
    pane->handleNearbyBytes(QByteArray::fromStdString(vesk::links::cot::writeDelete("VESK.dother001.obj.y", nowMs, "y")));
    nowMs += 30000;
    pane->handleNearbyBytes(QByteArray::fromStdString(vesk::links::cot::writeDelete("VESK.dother001.obj.y", nowMs, "y")));
    EXPECT_EQ(deleted, (std::vector<std::string>{"x", "y", "y", "y"}));
    // Two deletes (the first and the one after 30 s), each sent and repeated twice.
    ASSERT_TRUE(vesk::test::waitUntil([&] { return deletesIn(nearby->sa, 0).size() >= 6; }, 5000));
    settle(150);
    EXPECT_EQ(deletesIn(nearby->sa, 0), std::vector<std::string>(6, own + ".obj.y"));

    // A reference applies nothing; a malformed element is an ordinary event.
    applied.clear();
    pane->handleNearbyBytes(QByteArray::fromStdString(
        "<event version=\"2.0\" uid=\"VESK.dother001.obj.z\" type=\"b-m-p-s-m\" how=\"h-g-i-g-o\"><point lat=\"1\" "
        "lon=\"1\" hae=\"0\" ce=\"1\" le=\"1\"/><detail><__vesk v=\"1\" ref=\"z\"/></detail></event>"));
    EXPECT_TRUE(applied.empty());
    pane->handleNearbyBytes("<event uid=\"A-1\"><detail><__vesk v=\"1\" d=\"!!!\"/></detail></event>");
    EXPECT_EQ(received.count(), 1);
}

TEST_F(TeamItemsTest, ANearbyFloodSendsNothingBack)
{
    makeScaledPane();
    nearby->start();
    deleteAnswer = false;
    vesk::gis::document::mapItemLedger().addTombstone("gone", nowMs);
    vesk::links::cot::Drawing d;
    d.id = "VESK.dother001.obj.gone";
    d.points = {{1, 1}};
    d.extraDetail = vesk::gis::document::writeItemPayload(marker("gone", 1, 1, nowMs - 5));
    const QByteArray tombstoned = QByteArray::fromStdString(vesk::links::cot::writeMapItem(d, "VESK.dother001", "O", nowMs));
    for (int i = 0; i < 5000; ++i) {
        const std::string id = "x" + std::to_string(i);
        pane->handleNearbyBytes(QByteArray::fromStdString(vesk::links::cot::writeDelete("VESK.dother001.obj." + id, nowMs, id)));
        pane->handleNearbyBytes(tombstoned);
    }
    EXPECT_EQ(deleted.size(), 5000u);
    EXPECT_TRUE(applied.empty());
    ASSERT_TRUE(vesk::test::waitUntil([&] { return deletesIn(nearby->sa, 0).size() >= 3; }, 5000));
    settle(150);
    EXPECT_EQ(deletesIn(nearby->sa, 0), std::vector<std::string>(3, own + ".obj.gone"))
        << "one re-announcement of the tombstoned item, nothing for deletes of unknown items";
}
