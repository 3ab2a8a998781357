// Received events in the team pane: contacts, detections, drawings, deletes
// and chat, fed as the codec's writers make them (and as @tak-ps/node-cot
// reads them), and the roster they build: rows, markers, ageing, the sweep
// and the team status line.
#include "tests/app/team/TeamPaneFixture.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeView>

#include <cmath>

#include "links/cot/CotDrawing.h"
#include "links/cot/CotEvent.h"
#include "links/cot/CotTime.h"
#include "links/cot/CotWriter.h"
#include "tests/geo/ReferenceTools.h"
#include "tests/support/TestEnvironment.h"

using namespace vesk::app::team;
using namespace vesk::app::test;

namespace {

// The defaults give a plain report: no heading, no device details and an empty endpoint. Tests add
// only the parts whose effect they check, such as a course for the bar symbol or a platform for
// the transport text.
std::string selfEvent(const std::string &uid, const std::string &callsign, double lat, double lon, qint64 now,
                      double staleSeconds = 60, std::optional<double> course = {}, const std::string &platform = {},
                      const std::string &endpoint = {})
{
    vesk::links::cot::SelfReport r;
    r.uid = uid;
    r.callsign = callsign;
    r.lat = lat;
    r.lon = lon;
    r.staleSeconds = staleSeconds;
    r.course = course;
    r.endpoint = endpoint;
    // The device block is left out altogether when no platform is given. That is why a contact
    // from a bare report shows its transport as "TAK server", with no platform after it.
    if (!platform.empty())
        r.takv = vesk::links::cot::Takv{"Phone", platform, "Android", "5.1"};
    return vesk::links::cot::writeSelf(r, now);
}

// Callsign, position and the 300 s stale time are fixed. Tests look the marker up by the label
// "Spot" and work out from the 300 s when a sweep must drop it, so a change here reaches their
// expectations.
std::string markerEvent(const std::string &uid, const std::string &type, const std::string &remarks, qint64 now)
{
    vesk::links::cot::MarkerReport m;
    m.uid = uid;
    m.callsign = "Spot";
    m.lat = 46.1;
    m.lon = 7.2;
    m.type = type;
    m.remarks = remarks;
    m.staleSeconds = 300;
    return vesk::links::cot::writeMarker(m, now);
}

// The name is built from the uid, so "mark-1" gives the label "Shape mark-1" in markers and
// notices. The sender is a foreign device, ANDROID-99, which keeps the drawing apart from the
// pane's own items unless the uid itself says otherwise.
std::string drawingEvent(const std::string &uid, vesk::links::cot::DrawingKind kind, std::vector<vesk::links::cot::LatLon> points,
                         double radius, qint64 now)
{
    vesk::links::cot::Drawing d;
    d.id = uid;
    d.kind = kind;
    d.name = "Shape " + uid;
    d.points = std::move(points);
    d.radius = radius;
    return vesk::links::cot::writeMapItem(d, "ANDROID-99", "Other", now);
}

// The id becomes the last part of the event uid: sender ANDROID-1 with id "m1" gives
// "GeoChat.ANDROID-1.All Chat Rooms.m1". Two calls with the same sender and id therefore make the
// same message as far as duplicates go.
std::string chatEvent(const std::string &sender, const std::string &callsign, const std::string &text, qint64 now,
                      const std::string &id)
{
    vesk::links::cot::OutgoingChat c;
    c.senderUid = sender;
    c.senderCallsign = callsign;
    c.text = text;
    return vesk::links::cot::writeChat(c, now, id);
}

// A failed parse is reported with EXPECT, because the fatal ASSERT macros cannot be used in a
// function that returns a value. The fallback is an empty control event, so the test runs on,
// already marked as failed.
vesk::links::cot::Event event(const std::string &xml, qint64 now)
{
    auto parsed = vesk::links::cot::parse(xml, now);
    EXPECT_TRUE(parsed) << xml;
    return parsed ? *parsed : vesk::links::cot::Event{vesk::links::cot::Control{}};
}

// Rows are found by the uid stored under Qt::UserRole in column 0, so the tree's sort order does
// not matter. A missing row gives "<no row>", which shows up as readable text in the failed
// comparison instead of an invalid index.
QString cell(QTreeView *tree, const QString &uid, int column)
{
    const QAbstractItemModel *rows = tree->model();
    for (int i = 0; i < rows->rowCount(); ++i)
        if (rows->index(i, 0).data(Qt::UserRole).toString() == uid)
            return rows->index(i, column).data().toString();
    return QStringLiteral("<no row>");
}

// The result points into the vector passed in, so it holds only until that vector is next changed.
// Look a marker up again after another event or sweep. Null means that no marker has the label;
// with equal labels the first wins.
const vesk::gis::document::LivePoint *mark(const std::vector<vesk::gis::document::LivePoint> &marks, const QString &label)
{
    for (const vesk::gis::document::LivePoint &p : marks)
        if (p.label == label)
            return &p;
    return nullptr;
}

} // namespace

class TeamDispatchTest : public TeamPaneFixture {
protected:
    // The base fixture is set up first, then the hooks are watched, and both happen before a test
    // calls makePane(). The pane is left to each test, so that a test can change a hook before the
    // pane is built.
    void SetUp() override
    {
        TeamPaneFixture::SetUp();
        watchHooks();
    }
    // Every event a test feeds, for the node-cot check.
    std::vector<std::string> fed;
    // Goes straight to handleCot with an event parsed at the test's clock, past the entry points
    // injectCot and handleNearbyBytes. Tests of those two add to the list by hand. GoogleTest
    // builds a new fixture for each test, so the list holds the events of one test only.
    void feed(const std::string &xml, bool local)
    {
        fed.push_back(xml);
        pane->handleCot(event(xml, nowMs), local);
    }
};

// Two links and four reports cover the cases: Alpha over the server, Bravo and Charlie nearby, and
// a detection that gets a row and a marker but is not counted as team. That is why four contacts
// give "3 TAK contacts".
TEST_F(TeamDispatchTest, ContactsBuildTheRosterMarkersAndStatus)
{
    makePane();
    server->setTo(vesk::links::TakLink::Connected);
    nearby->start();
    feed(selfEvent("ANDROID-1", "Alpha", 47.5, 8.25, nowMs), false);
    feed(selfEvent("ANDROID-2", "Bravo", 47.6, 8.3, nowMs, 60, 90.0, "ATAK-CIV", "10.0.0.9:4242:tcp"), true);
    feed(selfEvent("WINTAK-3", "Charlie", 47.7, 8.4, nowMs, 60, 45.0, "WinTAK-CIV"), true);
    feed(markerEvent("viVU-9", "a-h-G", "Conf: 90%", nowMs), false);

    const auto &contacts = pane->contacts();
    ASSERT_EQ(contacts.size(), 4u);
    const TakContact &alpha = contacts.at("ANDROID-1");
    EXPECT_EQ(alpha.label, "Team member");
    EXPECT_EQ(alpha.colour, "#00ffff");
    EXPECT_TRUE(alpha.isTrack);
    EXPECT_TRUE(alpha.heardOverServer);
    EXPECT_FALSE(alpha.heardLocally);
    // Event times carry whole seconds, so the stale time counts from the clock rounded down. A
    // clock ending in 20,750 ms gives a start of 20,000 ms and a stale time of 80,000 ms, not
    // 80,750.
    EXPECT_EQ(alpha.staleAtMs, nowMs / 1000 * 1000 + 60000);
    const TakContact &detection = contacts.at("viVU-9");
    EXPECT_EQ(detection.colour, "#ef4444");
    EXPECT_EQ(detection.label, "Detection · 90%");
    // The percentage in the remarks is stored as a fraction: "Conf: 90%" becomes 0.9 here and is
    // turned back into 90% for the label.
    EXPECT_DOUBLE_EQ(detection.score, 0.9);

    EXPECT_EQ(tray, "Nearby TAK on · TAK server · 3 TAK contacts");
    EXPECT_EQ(pane->activeContactCount(), 3);
    EXPECT_GT(rosterChanges, 0);
    EXPECT_EQ(pane->contactTransport("ANDROID-2", contacts.at("ANDROID-2")), "Nearby TAK · ATAK-CIV");
    EXPECT_EQ(pane->contactTransport("ANDROID-1", alpha), "TAK server");
    const auto entries = pane->takContacts();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].uid, "ANDROID-1");

    // Markers: the team as "tak-ball", with a bar and heading when moving
    // (not for WinTAK); other reports as plain markers in their colour.
    ASSERT_EQ(contactMarks.size(), 4u);
    EXPECT_EQ(mark(contactMarks, "Alpha")->symbol, "tak-ball:#00ffff");
    EXPECT_FALSE(mark(contactMarks, "Alpha")->heading);
    EXPECT_EQ(mark(contactMarks, "Bravo")->symbol, "tak-ball-bar:#00ffff");
    EXPECT_EQ(mark(contactMarks, "Bravo")->heading, std::optional<double>(90.0));
    EXPECT_EQ(mark(contactMarks, "Charlie")->symbol, "tak-ball:#00ffff");
    EXPECT_EQ(mark(contactMarks, "Spot")->symbol, "");
    EXPECT_EQ(mark(contactMarks, "Spot")->colour, "#ef4444");

    QTreeView *tree = pane->contactTree();
    EXPECT_EQ(cell(tree, "ANDROID-1", 0), "Alpha");
    EXPECT_EQ(cell(tree, "ANDROID-1", 1), "Team member");
    EXPECT_EQ(cell(tree, "ANDROID-1", 2), "0 s");
    EXPECT_TRUE(logLines.contains("TAK: Alpha (Team member) at 47.50000, 8.25000"));
    EXPECT_TRUE(notices.contains("Bravo connected | Nearby TAK · ATAK-CIV @ 47.6,8.3")) << notices.join("\n").toStdString();
    EXPECT_FALSE(notices.contains("Alpha connected | TAK server @ 47.5,8.25")) << "only local contacts are announced";

    // The same contact heard the other way keeps both flags.
    feed(selfEvent("ANDROID-1", "Alpha", 47.5, 8.25, nowMs), true);
    // The two flags add up by uid instead of the later report replacing the earlier one. The
    // forgetLinkContacts check further down relies on this: Alpha survives because the server flag
    // is also set.
    EXPECT_TRUE(pane->contacts().at("ANDROID-1").heardOverServer);
    EXPECT_TRUE(pane->contacts().at("ANDROID-1").heardLocally);

    // Ages move with the clock; one contact gives "contact".
    nowMs += 59000;
    pane->sweepContacts();
    EXPECT_EQ(cell(tree, "ANDROID-1", 2), "59 s");
    EXPECT_FALSE(pane->contacts().at("ANDROID-1").isStale) << "its stale time has not passed";
    // Passing true forgets what was heard nearby. Bravo and Charlie were heard only there and go,
    // while Alpha stays. The status text is then rebuilt by refreshContacts(), and with one team
    // contact left it must use the singular.
    pane->forgetLinkContacts(true);
    pane->refreshContacts();
    EXPECT_EQ(tray, "Nearby TAK on · TAK server · 1 TAK contact");
    EXPECT_EQ(pane->contacts().count("ANDROID-2"), 0u);
    EXPECT_EQ(pane->contacts().count("ANDROID-1"), 1u) << "also heard over the server";
}

// The type and remarks alone would make this a detection, as for viVU-9 in the test above. The
// endpoint outweighs both, and the report is counted and listed as a team contact.
TEST_F(TeamDispatchTest, AReportWithAnEndpointCountsAsTeam)
{
    makePane();
    vesk::links::cot::MarkerReport m;
    m.uid = "viVU-77";
    m.lat = 3;
    m.lon = 4;
    m.type = "a-h-G";
    m.remarks = "Conf: 95%";
    std::string xml = vesk::links::cot::writeMarker(m, nowMs);
    const std::string detail = "<detail>";
    // The contact element goes in directly after the opening tag, found by the exact text
    // "<detail>". This depends on the marker writer giving that tag no attributes.
    xml.insert(xml.find(detail) + detail.size(), R"(<contact endpoint="10.0.0.3:4242:tcp" callsign="Cam"/>)");
    feed(xml, true);
    ASSERT_EQ(pane->contacts().count("viVU-77"), 1u);
    EXPECT_EQ(pane->contacts().at("viVU-77").endpoint, "10.0.0.3:4242:tcp");
    EXPECT_EQ(pane->activeContactCount(), 1);
    // No link has been started in this test, so the status consists of the contact count alone.
    EXPECT_EQ(tray, "1 TAK contact");
    EXPECT_EQ(pane->takContacts().size(), 1u);
}

// The two kinds age differently. A team contact turns grey and stays until it is cleared or
// reports again; a detection is removed by the first sweep after its stale time. Nothing ages by
// itself here: the test moves the clock and calls the sweep.
TEST_F(TeamDispatchTest, SweepGreysTracksAndDropsDetections)
{
    makePane();
    feed(selfEvent("ANDROID-1", "Alpha", 47.5, 8.25, nowMs, 30), false);
    feed(markerEvent("viVU-9", "a-h-G", "Conf: 90%", nowMs), false);
    ASSERT_TRUE(pane->rosterTimerActive());
    // 31 s is past Alpha's 30 s stale time but well within the marker's 300 s, so one sweep shows
    // both states side by side.
    nowMs += 31000;
    pane->sweepContacts();
    const TakContact &alpha = pane->contacts().at("ANDROID-1");
    EXPECT_TRUE(alpha.isStale);
    ASSERT_EQ(pane->contacts().count("viVU-9"), 1u) << "stale after 300 s";
    const vesk::gis::document::LivePoint *grey = mark(contactMarks, "Alpha");
    ASSERT_NE(grey, nullptr);
    EXPECT_EQ(grey->symbol, "tak-ball:#8a8f98");
    EXPECT_EQ(grey->colour, "#8a8f98");
    // A stale contact keeps its last known position; only the look of its marker changes.
    EXPECT_DOUBLE_EQ(grey->lat, 47.5);
    EXPECT_TRUE(cell(pane->contactTree(), "ANDROID-1", 2).startsWith("last seen "));
    // isHidden() reads the button's own flag, so the answer does not depend on whether the pane
    // itself is on screen, as isVisible() would.
    EXPECT_FALSE(pane->clearStaleButton()->isHidden());
    EXPECT_EQ(pane->activeContactCount(), 0);

    // The clock is now 331 s past the marker's report, beyond its 300 s. Alpha has been stale all
    // along and is still in the roster for the next report to revive.
    nowMs += 300000;
    pane->sweepContacts();
    EXPECT_EQ(pane->contacts().count("viVU-9"), 0u) << "a detection goes without a grey phase";

    feed(selfEvent("ANDROID-1", "Alpha", 47.51, 8.25, nowMs, 30), false);
    EXPECT_FALSE(pane->contacts().at("ANDROID-1").isStale);
    EXPECT_EQ(mark(contactMarks, "Alpha")->symbol, "tak-ball:#00ffff");
    EXPECT_TRUE(pane->clearStaleButton()->isHidden());

    // The revived contact has to go stale a second time, since clearStaleContacts() removes stale
    // contacts only. Its return value is the number removed.
    nowMs += 31000;
    pane->sweepContacts();
    EXPECT_EQ(pane->clearStaleContacts(), 1);
    EXPECT_TRUE(pane->contacts().empty());
    EXPECT_FALSE(pane->rosterTimerActive()) << "no link and no contact";
}

TEST_F(TeamDispatchTest, DetectionLabels)
{
    makePane();
    // Each row gives the type and remarks of a report and the label and colour expected from them.
    // Values are shown as percentages by multiplying by 100, so ArcFace 0.81 reads "AF:81%" and
    // Thermal 36.6 reads "T:3660%". The thermal value comes before the face match whatever their
    // order in the remarks.
    struct Case {
        const char *what;
        std::string type, remarks;
        const char *label;
        const char *colour;
    };
    const std::vector<Case> cases = {
        {"hostile marker without remarks", "a-h-G", "", "Marker", "#ef4444"},
        {"remarks without detection values", "a-h-G", "seen at the bridge", "Detection · 100%", "#ef4444"},
        {"a review score", "a-n-G", "Conf: 70%", "Detection · 70%", "#f59e0b"},
        {"a low score", "a-u-G", "Conf: 12%", "Detection · 12%", "#64748b"},
        {"thermal and face match", "a-h-G", "Conf: 87% ArcFace: 0.81 Thermal: 36.6", "Detection · 87% · T:3660% · AF:81%",
         "#ef4444"},
    };
    int n = 0;
    for (const Case &c : cases) {
        // A fresh uid for each case keeps the contacts apart; a shared one would make every later
        // case an update of the first.
        const std::string uid = "obj-" + std::to_string(n++);
        vesk::links::cot::MarkerReport m;
        m.uid = uid;
        m.lat = 10;
        m.lon = 10;
        m.type = c.type;
        m.remarks = c.remarks;
        const std::string xml = vesk::links::cot::writeMarker(m, nowMs);
        const auto parsed = vesk::links::cot::parse(xml, nowMs);
        ASSERT_TRUE(parsed);
        // A hand-placed marker is a drawing; these are machine reports.
        auto detection = std::get<vesk::links::cot::Detection>(*parsed);
        // The field is changed on the parsed copy, and the check below confirms that the report no
        // longer reads as a drawing before the pane gets it. The changed report exists only as a
        // struct, so it goes to handleCot directly and not through feed().
        detection.how = "m-g";
        ASSERT_FALSE(vesk::links::cot::readDrawing(detection)) << c.what;
        pane->handleCot(detection, false);
        ASSERT_EQ(pane->contacts().count(QString::fromStdString(uid)), 1u) << c.what;
        EXPECT_EQ(pane->contacts().at(QString::fromStdString(uid)).label, c.label) << c.what;
        EXPECT_EQ(pane->contacts().at(QString::fromStdString(uid)).colour, c.colour) << c.what;
    }
}

TEST_F(TeamDispatchTest, DrawingsAppearOnTheMap)
{
    // The hook captures this list by reference, so the test can add an item later and have the
    // pane see it on the next refresh.
    std::vector<nlohmann::json> items;
    hooks.listItems = [&] { return items; };
    makePane();
    server->setTo(vesk::links::TakLink::Connected); // connected "now": replays raise no notice for 10 s

    feed(drawingEvent("circle-1", vesk::links::cot::DrawingKind::Circle, {{60.0, 10.0}}, 100, nowMs), false);
    ASSERT_EQ(objectLines.size(), 1u);
    // The circle is drawn as 48 segments: 49 points, with the first repeated at the end to close
    // the ring. Path points are (lon, lat), the reverse of the (lat, lon) order used for the
    // drawing's own points.
    const auto &ring = objectLines[0].paths.at(0);
    ASSERT_EQ(ring.size(), 49u);
    double widest = 0;
    for (const auto &[lon, lat] : ring)
        widest = std::max(widest, std::fabs(lon - 10.0));
    // A degree of longitude is about 111,320 m at the equator and half of that at 60° north,
    // 55,660 m. A radius of 100 m therefore spans 100 / 55,660 = 0.0017966 degrees, twice what it
    // would be without the latitude correction.
    EXPECT_NEAR(widest, 0.0017966, 5e-7);
    EXPECT_DOUBLE_EQ(ring.front().first, ring.back().first);
    EXPECT_DOUBLE_EQ(ring.front().second, ring.back().second);
    EXPECT_TRUE(notices.isEmpty()) << "replayed by the server within 10 s of connecting";

    // Exactly 10 s after connecting, the quiet period is over: the next server event raises a
    // notice, so the limit itself no longer counts as a replay.
    nowMs += 10000;
    feed(drawingEvent("area-1", vesk::links::cot::DrawingKind::Polygon, {{1, 1}, {1, 2}, {2, 2}}, 0, nowMs), false);
    ASSERT_EQ(objectLines.size(), 2u);
    // Three vertices become four points. The area now stands at index 0 although the circle came
    // first, so entries in this list are not in order of arrival.
    EXPECT_EQ(objectLines[0].paths[0].size(), 4u) << "the ring closed";
    EXPECT_EQ(notices.size(), 1);
    EXPECT_EQ(notices.value(0), "New shape on the map | Shape area-1 @ 1,1");

    feed(drawingEvent("mark-1", vesk::links::cot::DrawingKind::Marker, {{5, 6}}, 0, nowMs), true);
    ASSERT_EQ(objectMarks.size(), 1u);
    EXPECT_EQ(objectMarks[0].label, "Shape mark-1");
    EXPECT_EQ(notices.value(1), "New marker on the map | Shape mark-1 @ 5,6");
    feed(drawingEvent("mark-1", vesk::links::cot::DrawingKind::Marker, {{5.5, 6}}, 0, nowMs), true);
    EXPECT_EQ(notices.size(), 2) << "an update raises nothing";
    EXPECT_DOUBLE_EQ(objectMarks[0].lat, 5.5);

    // The user's own shared items coming back, and Team Sync members' items, are skipped.
    const std::string own = pane->localUid().toStdString();
    feed(drawingEvent(own + ".obj.x1", vesk::links::cot::DrawingKind::Marker, {{1, 1}}, 0, nowMs), true);
    peers = {QStringLiteral("d0000beef")};
    feed(drawingEvent("VESK.d0000beef.obj.y", vesk::links::cot::DrawingKind::Marker, {{1, 1}}, 0, nowMs), true);
    // The three are circle-1, area-1 and mark-1. Both skipped items were refused before being
    // stored, not just hidden from the map.
    EXPECT_EQ(pane->mapObjects().size(), 3u);

    // Another station's shared item that is also one of the user's map
    // items is drawn by the Map Items layer, not twice.
    feed(drawingEvent("VESK.p1234abcd.obj.team-1-obj-7", vesk::links::cot::DrawingKind::Marker, {{3, 3}}, 0, nowMs), true);
    EXPECT_EQ(objectMarks.size(), 2u);
    // The shared uid ends in the item's id with ':' and '.' replaced by '-': "team-1:obj.7"
    // becomes "team-1-obj-7". The two forms must match for the duplicate marker to disappear.
    items = {nlohmann::json{{"id", "team-1:obj.7"}}};
    pane->refreshTakObjects();
    EXPECT_EQ(objectMarks.size(), 1u);

    // Deletes: of a drawing, of a contact, of something unknown.
    feed(selfEvent("ANDROID-1", "Alpha", 1, 1, nowMs), false);
    // The counters are read after the contact has been fed, so that only the deletes move them.
    // Each delete may redraw just the layer it touches, and an unknown uid must redraw neither.
    const int linesBefore = lineShows, contactsBefore = contactShows;
    feed(vesk::links::cot::writeDelete("area-1", nowMs, ""), false);
    EXPECT_EQ(lineShows, linesBefore + 1);
    EXPECT_EQ(objectLines.size(), 1u);
    feed(vesk::links::cot::writeDelete("ANDROID-1", nowMs, ""), false);
    EXPECT_EQ(contactShows, contactsBefore + 1);
    EXPECT_TRUE(pane->contacts().empty());
    feed(vesk::links::cot::writeDelete("nobody", nowMs, "item-1"), false);
    EXPECT_EQ(lineShows, linesBefore + 1);
    EXPECT_EQ(contactShows, contactsBefore + 1);
}

TEST_F(TeamDispatchTest, ChatIsShownOnceAndLogged)
{
    makePane();
    const std::string first = chatEvent("ANDROID-1", "Alpha", "hello team", nowMs, "m1");
    feed(first, false);
    feed(first, true);
    EXPECT_EQ(chats, QStringList{"Alpha: hello team"}) << "the same message over the server and nearby";
    EXPECT_TRUE(logLines.contains("TAK chat from Alpha: hello team"));
    // Built by hand with no sender callsign. The chat shows "TAK" as the name in its place, while
    // the log line keeps the empty name.
    vesk::links::cot::Chat nameless;
    nameless.uid = "GeoChat.ANDROID-2.All Chat Rooms.m2";
    nameless.text = "no name";
    nameless.chatRoom = "All Chat Rooms";
    pane->handleCot(nameless, true);
    EXPECT_EQ(chats.value(1), "TAK: no name");
    EXPECT_TRUE(logLines.contains("TAK chat from : no name"));

    // The window of 256: the first message is shown again after 256 newer ones.
    for (int i = 0; i < 256; ++i)
        EXPECT_TRUE(pane->isNewChat("filler-" + std::to_string(i)));
    // isNewChat() also records the id it is asked about, so the 256 calls above push the first
    // message out of the window. Fed again, it is shown as the third chat, after the original and
    // the nameless one.
    feed(first, false);
    EXPECT_EQ(chats.size(), 3);
    // An empty id is never taken for a duplicate. Otherwise only the first of several messages
    // without an id would be shown.
    EXPECT_TRUE(pane->isNewChat(""));
    EXPECT_TRUE(pane->isNewChat(""));

    // Without the window's chat, the pane's own log and a notification.
    hooks.chatArrived = nullptr;
    // The old pane is destroyed and a new one built with the hook already cleared, so the new pane
    // has no outside chat to hand messages to.
    pane.reset();
    makePane();
    // The text holds a bare percent sign and "%1", which QString::arg would treat as a place
    // marker. It has to reach both the log and the notice unchanged.
    feed(chatEvent("ANDROID-3", "Delta", "50% done, %1 left", nowMs, "m3"), true);
    EXPECT_TRUE(pane->chatLog()->toPlainText().endsWith("  Delta: 50% done, %1 left"))
        << pane->chatLog()->toPlainText().toStdString();
    EXPECT_TRUE(notices.contains("Delta | 50% done, %1 left"));
}

TEST_F(TeamDispatchTest, InjectedEventsAndNearbyBytes)
{
    makePane();
    QSignalSpy received(pane.get(), &TeamPane::cotReceived);
    // An empty payload is turned away before the signal, while text that is not an event is
    // signalled and then refused. The count of 0 and then 1 pins that order.
    EXPECT_FALSE(pane->injectCot("", "Mesh Plugin", false));
    EXPECT_EQ(received.count(), 0);
    EXPECT_FALSE(pane->injectCot("<not an event/>", "Mesh Plugin", false));
    EXPECT_EQ(received.count(), 1) << "emitted before parsing";
    // Positions that are not numbers are refused by the reader: no contact, no crash.
    const std::string nan = R"(<event version="2.0" uid="NAN-1" type="a-f-G-U-C" how="m-g" time="2023-11-14T22:13:20Z" )"
                            R"(start="2023-11-14T22:13:20Z" stale="2023-11-14T22:15:20Z"><point lat="NaN" lon="nan" hae="0" )"
                            R"(ce="9999999" le="9999999"/><detail/></event>)";
    // The rest of the event is well formed, so the position is what gets it refused. Common
    // text-to-number functions accept "nan" in either spelling and return a value, so a successful
    // conversion alone does not make a coordinate.
    EXPECT_FALSE(pane->injectCot(nan, "Mesh Plugin", false));
    EXPECT_TRUE(pane->contacts().empty());

    // Both links are brought up first so that the relay of the injected report can be seen on each
    // of them.
    nearby->start();
    server->setTo(vesk::links::TakLink::Connected);
    const std::string report = selfEvent("MESH-1", "Echo", 47, 8, nowMs);
    EXPECT_TRUE(pane->injectCot(report, "Mesh Plugin", true));
    fed.push_back(report);
    ASSERT_EQ(pane->contacts().count("MESH-1"), 1u);
    EXPECT_TRUE(pane->contacts().at("MESH-1").heardLocally);
    // The source's name is added to the contact's type and also takes the place of "Nearby TAK" as
    // the transport, even though the contact counts as heard locally.
    EXPECT_EQ(cell(pane->contactTree(), "MESH-1", 1), "Team member · Mesh Plugin");
    EXPECT_EQ(pane->contactTransport("MESH-1", pane->contacts().at("MESH-1")), "Mesh Plugin");
    EXPECT_EQ(received.last()[1].toString(), "Mesh Plugin");
    ASSERT_EQ(nearby->sa.size(), 1u);
    EXPECT_EQ(nearby->sa.back().toStdString(), report) << "relayed unchanged";
    EXPECT_EQ(server->sent.back().toStdString(), report);

    // Nearby bytes: own echoes change nothing; others are local events.
    const std::string own = pane->localUid().toStdString();
    // The count is taken just before the echo. An event carrying the pane's own uid has to be
    // dropped before the signal, not only kept out of the roster.
    const auto before = received.count();
    pane->handleNearbyBytes(QByteArray::fromStdString(selfEvent(own, "Me", 1, 1, nowMs)));
    EXPECT_EQ(received.count(), before);
    const std::string other = selfEvent("ANDROID-7", "Golf", 2, 2, nowMs, 60, {}, "ATAK-CIV", "10.0.0.7:4242:tcp");
    fed.push_back(other);
    pane->handleNearbyBytes(QByteArray::fromStdString(other));
    EXPECT_EQ(received.last()[1].toString(), "nearby");
    EXPECT_TRUE(pane->contacts().at("ANDROID-7").heardLocally);
    // For chat, the pane's own uid is the sender's and only one part of the event uid, yet the
    // echo still has to be recognised.
    pane->handleNearbyBytes(QByteArray::fromStdString(chatEvent(own, "Me", "my own", nowMs, "z9")));
    EXPECT_TRUE(chats.isEmpty());

    // Deletes from nearby: of the user's own item dropped, of a Team Sync
    // member's item dropped, of another device's item applied.
    peers = {QStringLiteral("d0000beef")};
    for (const char *uid : {"ANDROID-8.obj.a", "VESK.d0000beef.obj.b", "ANDROID-8.obj.c"})
        pane->handleNearbyBytes(
            QByteArray::fromStdString(drawingEvent(uid, vesk::links::cot::DrawingKind::Marker, {{1, 1}}, 0, nowMs)));
    EXPECT_EQ(pane->mapObjects().size(), 2u) << "the member's item was never stored";
    pane->handleNearbyBytes(QByteArray::fromStdString(vesk::links::cot::writeDelete(own + ".obj.x", nowMs, "x")));
    // The two items from ANDROID-8 differ only in their last letter. Deleting one must leave the
    // other, so the match is on the whole uid and not on the device.
    pane->handleNearbyBytes(QByteArray::fromStdString(vesk::links::cot::writeDelete("ANDROID-8.obj.a", nowMs, "a")));
    EXPECT_EQ(pane->mapObjects().count("ANDROID-8.obj.a"), 0u);
    EXPECT_EQ(pane->mapObjects().count("ANDROID-8.obj.c"), 1u);
}

TEST_F(TeamDispatchTest, FedEventsReadAsTheOutsideLibraryReadsThem)
{
    // Each event with what its case sets: the outside library and our reader
    // must both find it there. A drawing's `points` are its vertices as the
    // event lists them (a circle has none, only its radius).
    using Points = std::vector<std::pair<double, double>>;
    // Cases are filled in by position, so a new field needs a value in every case. An empty radius
    // or course means that the event must not contain one, while empty remarks are simply not
    // compared. The `deletes` field holds the uid being removed, which differs from the delete
    // event's own uid: "circle-1" against "circle-1.delete".
    struct Case {
        std::string xml;
        bool local;
        std::string uid;
        std::string type;
        double lat, lon;
        std::string callsign;
        std::optional<std::string> remarks;
        Points points;
        std::optional<double> radius;
        std::optional<double> course;
        std::string platform, endpoint;
        std::string deletes;
    };
    // The position is the event's own point. For the line it lies midway between the vertices,
    // (1,1) and (2,2) giving (1.5,1.5); chat and delete events carry 0,0. The chat text contains
    // markup characters and quotes to show that escaping survives both readers.
    const Case cases[] = {
        {selfEvent("ANDROID-1", "Alpha", 47.5, 8.25, nowMs, 60, 90.0, "ATAK-CIV", "10.0.0.9:4242:tcp"),
         true,
         "ANDROID-1",
         "a-f-G-U-C-I",
         47.5,
         8.25,
         "Alpha",
         {},
         {},
         {},
         90.0,
         "ATAK-CIV",
         "10.0.0.9:4242:tcp",
         ""},
        {markerEvent("viVU-9", "a-h-G", "Conf: 90%", nowMs),
         false,
         "viVU-9",
         "a-h-G",
         46.1,
         7.2,
         "Spot",
         "Conf: 90%",
         {},
         {},
         {},
         "",
         "",
         ""},
        {drawingEvent("circle-1", vesk::links::cot::DrawingKind::Circle, {{60.0, 10.0}}, 100, nowMs),
         false,
         "circle-1",
         "u-d-c-c",
         60.0,
         10.0,
         "Shape circle-1",
         {},
         {},
         100.0,
         {},
         "",
         "",
         ""},
        {drawingEvent("line-1", vesk::links::cot::DrawingKind::Line, {{1, 1}, {2, 2}}, 0, nowMs),
         false,
         "line-1",
         "u-d-f",
         1.5,
         1.5,
         "Shape line-1",
         {},
         {{1, 1}, {2, 2}},
         {},
         {},
         "",
         "",
         ""},
        {chatEvent("ANDROID-1", "Alpha", "hello <team> & \"all\"", nowMs, "m1"),
         false,
         "GeoChat.ANDROID-1.All Chat Rooms.m1",
         "b-t-f",
         0,
         0,
         "Alpha",
         "hello <team> & \"all\"",
         {},
         {},
         {},
         "",
         "",
         ""},
        {vesk::links::cot::writeDelete("circle-1", nowMs, "item-1"),
         false,
         "circle-1.delete",
         "t-x-d-d",
         0,
         0,
         "",
         {},
         {},
         {},
         {},
         "",
         "",
         "circle-1"},
    };
    // Feeding comes before the tool check, so our parser and the pane handle every case even where
    // node is not installed.
    makePane();
    for (const Case &c : cases)
        feed(c.xml, c.local);
    VESK_REQUIRE_TOOL(
        vesk::test::haveProgram("node") &&
            std::filesystem::exists(vesk::test::sourceDir() / "tests/reference/links/node_modules/@tak-ps/node-cot/package.json"),
        "node with @tak-ps/node-cot (tests/reference/links)");
    const auto answers = vesk::geo::test::runWithInput(
        "node " + vesk::test::shellQuote((vesk::test::sourceDir() / "tests/reference/links/read-events.mjs").string()), fed);
    ASSERT_TRUE(answers);
    ASSERT_EQ(answers->size(), fed.size());
    // Answers are matched to cases by index alone. The two size checks make that pairing valid and
    // keep the indexing in the loop within range.
    ASSERT_EQ(fed.size(), std::size(cases));

    // node-cot keeps attributes as they stand, numbers as numbers or texts.
    const auto number = [](const nlohmann::json &v) {
        return v.is_number() ? v.get<double>() : QString::fromStdString(v.get<std::string>()).toDouble();
    };
    // The member at `path` below `node`, or an empty object.
    const auto at = [](const nlohmann::json &node, std::initializer_list<const char *> path) {
        // Works on a copy and puts an empty object in place of any missing level. For an event
        // without a shape, the path shape, ellipse, _attributes ends in {}, so later lookups find
        // nothing instead of throwing.
        nlohmann::json found = node;
        for (const char *name : path) {
            nlohmann::json next = found.is_object() ? found.value(name, nlohmann::json::object()) : nlohmann::json::object();
            found = std::move(next);
        }
        return found;
    };
    // An absent member and one that is not a string both give an empty text, which is how the
    // cases write "not there" for callsign, endpoint and platform.
    const auto text = [](const nlohmann::json &node, const char *name) {
        const auto it = node.find(name);
        return it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    // In degrees this is about 1 cm on the ground, enough to absorb the rounding of numbers
    // written as text. The same tolerance serves the radius and the course.
    constexpr double close = 1e-7;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.uid);
        const auto answer = nlohmann::json::parse((*answers)[i]);
        ASSERT_TRUE(answer.value("ok", false)) << (*answers)[i];
        const nlohmann::json &event = answer["raw"]["event"];
        const nlohmann::json detail = at(event, {"detail"});
        EXPECT_EQ(text(event["_attributes"], "uid"), c.uid);
        EXPECT_EQ(text(event["_attributes"], "type"), c.type);
        EXPECT_NEAR(number(event["point"]["_attributes"]["lat"]), c.lat, close);
        EXPECT_NEAR(number(event["point"]["_attributes"]["lon"]), c.lon, close);
        const nlohmann::json contact = at(detail, {"contact", "_attributes"});
        EXPECT_EQ(text(contact, "callsign"), c.callsign);
        EXPECT_EQ(text(contact, "endpoint"), c.endpoint);
        if (c.remarks)
            EXPECT_EQ(text(at(detail, {"remarks"}), "_text"), *c.remarks);
        // Links: one a vertex of the drawing ("lat,lon"), or the thing a delete removes.
        nlohmann::json links = detail.contains("link") ? detail["link"] : nlohmann::json::array();
        // A single child element arrives as an object and repeated ones as an array. Wrapping the
        // single one lets the loop treat both alike; looping over the object itself would visit
        // its members instead of the link.
        if (!links.is_array())
            links = nlohmann::json::array({links});
        Points theirPoints;
        std::string theirDelete;
        for (const auto &link : links) {
            const nlohmann::json attributes = at(link, {"_attributes"});
            // A link with a point is a vertex, and one with the relation "none" names what a
            // delete removes. Links of other kinds are passed over.
            if (const std::string point = text(attributes, "point"); !point.empty()) {
                const QStringList parts = QString::fromStdString(point).split(',');
                ASSERT_EQ(parts.size(), 2) << point;
                theirPoints.emplace_back(parts[0].toDouble(), parts[1].toDouble());
            } else if (text(attributes, "relation") == "none") {
                theirDelete = text(attributes, "uid");
            }
        }
        // Compared exactly, without a tolerance. This works because the vertices used are small
        // whole numbers, which a double holds exactly.
        EXPECT_EQ(theirPoints, c.points);
        EXPECT_EQ(theirDelete, c.deletes);
        const nlohmann::json ellipse = at(detail, {"shape", "ellipse", "_attributes"});
        // Presence is compared for every case, so an ellipse in an event that is not a circle
        // fails too. A circle is written as an ellipse whose two axes both equal the radius.
        EXPECT_EQ(ellipse.contains("major"), c.radius.has_value());
        if (c.radius) {
            EXPECT_NEAR(number(ellipse["major"]), *c.radius, close);
            EXPECT_NEAR(number(ellipse["minor"]), *c.radius, close);
        }
        const nlohmann::json track = at(detail, {"track", "_attributes"});
        EXPECT_EQ(track.contains("course"), c.course.has_value());
        if (c.course)
            EXPECT_NEAR(number(track["course"]), *c.course, close);
        EXPECT_EQ(text(at(detail, {"takv", "_attributes"}), "platform"), c.platform);

        // Our reader finds the same.
        const auto ours = vesk::links::cot::parse(c.xml, nowMs);
        ASSERT_TRUE(ours);
        // The kind our reader chose decides what is compared. The chat and delete branches also
        // check the case's type, so an event read as the wrong one of these kinds fails instead of
        // passing with fewer checks.
        if (const auto *d = std::get_if<vesk::links::cot::Detection>(&*ours)) {
            EXPECT_EQ(d->uid, c.uid);
            EXPECT_EQ(d->type, c.type);
            EXPECT_NEAR(d->lat, c.lat, close);
            EXPECT_NEAR(d->lon, c.lon, close);
            EXPECT_EQ(d->callsign, c.callsign);
            EXPECT_EQ(d->endpoint, c.endpoint);
            EXPECT_EQ(d->platform, c.platform);
            if (c.remarks)
                EXPECT_EQ(d->remarks, *c.remarks);
            if (!c.points.empty())
                EXPECT_EQ(d->points, c.points); // (lat, lon) pairs
            EXPECT_EQ(d->radius.has_value(), c.radius.has_value());
            // A failed EXPECT above does not stop the test, so both values are tested again before
            // they are read.
            if (c.radius && d->radius)
                EXPECT_NEAR(*d->radius, *c.radius, close);
            EXPECT_EQ(d->course.has_value(), c.course.has_value());
            if (c.course && d->course)
                EXPECT_NEAR(*d->course, *c.course, close);
        } else if (const auto *chat = std::get_if<vesk::links::cot::Chat>(&*ours)) {
            EXPECT_EQ(c.type, "b-t-f");
            EXPECT_EQ(chat->uid, c.uid);
            EXPECT_EQ(chat->senderCallsign, c.callsign);
            EXPECT_EQ(chat->text, c.remarks.value_or(""));
        } else if (const auto *removal = std::get_if<vesk::links::cot::Delete>(&*ours)) {
            EXPECT_EQ(c.type, "t-x-d-d");
            EXPECT_EQ(removal->uid, c.deletes);
        } else {
            // Control is the remaining kind, and none of the cases should be read as one. The
            // failure is not fatal, so the cases after it are still checked.
            ADD_FAILURE() << "read as a control message";
        }
    }
}
