// Bad events from every link the team hears: places that are none, text
// that is no UTF-8, clocks of 1970 and 9999, unreadable or passed stale
// times, a 10 kB callsign and one uid sent as two kinds of thing, through
// the TAK server link (stand-in and real, over a WebSocket on 127.0.0.1),
// nearby TAK's bytes and the mesh radio. Each is refused or shown as it
// should be, the next sound report is taken, and the log's counts are the
// true ones.
#include "tests/app/team/TeamPaneFixture.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QWebSocket>
#include <QWebSocketServer>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "links/cot/CotCheck.h"
#include "links/cot/CotEvent.h"
#include "links/cot/CotTime.h"
#include "links/cot/CotWriter.h"
#include "links/meshtastic/MeshEvent.h"
#include "tests/support/EventLoopWait.h"

using namespace vesk::app::test;
namespace cot = vesk::links::cot;
namespace mt = vesk::links::meshtastic;

namespace {

constexpr uint32_t kNode = 0x1a2b3c4d;
constexpr uint32_t kOwnNode = 0x11223344;

// NotLive: a team member's report shown grey; NotShown: any other report
// that is not live, not shown at all.
enum class Outcome { Shown, Position, Text, NotLive, NotShown };

struct BadEvent {
    const char *what;
    std::string uid;
    std::string xml;
    Outcome outcome;
};

struct Counts {
    long long total = 0, position = 0, text = 0, notLive = 0;
};

std::string report(const std::string &uid, const std::string &times, const std::string &lat, const std::string &lon,
                   const std::string &callsign = "Alpha", const std::string &type = "a-f-G-U-C")
{
    return "<event version=\"2.0\" uid=\"" + uid + "\" type=\"" + type + "\" how=\"m-g\" " + times + "><point lat=\"" + lat +
           "\" lon=\"" + lon + "\" hae=\"0\" ce=\"9\" le=\"9\"/><detail><contact callsign=\"" + callsign +
           "\"/></detail></event>";
}

std::string times(qint64 timeMs, qint64 staleMs)
{
    return "time=\"" + cot::formatTime(timeMs) + "\" start=\"" + cot::formatTime(timeMs) + "\" stale=\"" +
           cot::formatTime(staleMs) + "\"";
}

// The table, with uids that start with `prefix`.
std::vector<BadEvent> badEvents(const std::string &prefix, qint64 now)
{
    const std::string live = times(now, now + 300000);
    const std::string p = prefix + "-";
    return {
        {"a detection dated 1970", p + "det1970",
         report(p + "det1970", times(86400000, 86700000), "46.7", "8.7", "Drone", "a-h-G"), Outcome::NotShown},
        {"NaN latitude", p + "nan", report(p + "nan", live, "NaN", "8"), Outcome::Position},
        {"+inf latitude", p + "pinf", report(p + "pinf", live, "Infinity", "8"), Outcome::Position},
        {"-inf longitude", p + "minf", report(p + "minf", live, "46", "-Infinity"), Outcome::Position},
        {"91 degrees", p + "91", report(p + "91", live, "91", "8"), Outcome::Position},
        {"a 10 kB callsign", p + "long", report(p + "long", live, "46.1", "8.1", std::string(10240, 'W')), Outcome::Shown},
        {"dated 1970", p + "1970", report(p + "1970", times(0, 120000), "46.2", "8.2"), Outcome::NotLive},
        {"dated 9999", p + "9999", report(p + "9999", times(253370764800000, 253370765100000), "46.3", "8.3"), Outcome::NotLive},
        {"an unreadable time", p + "time",
         report(p + "time", "time=\"noon\" stale=\"" + cot::formatTime(now + 300000) + "\"", "46.4", "8.4"), Outcome::NotLive},
        {"stale before its time", p + "stale", report(p + "stale", times(now + 600000, now + 300000), "46.5", "8.5"),
         Outcome::NotLive},
        {"invalid UTF-8", p + "utf8", report(p + "utf8", live, "46.6", "8.6", "Br\xc3\x28vo"), Outcome::Text},
    };
}

Counts expected(const std::vector<BadEvent> &events)
{
    Counts c;
    for (const BadEvent &e : events) {
        c.position += e.outcome == Outcome::Position;
        c.text += e.outcome == Outcome::Text;
        c.notLive += e.outcome == Outcome::NotLive || e.outcome == Outcome::NotShown;
    }
    c.total = c.position + c.text + c.notLive;
    return c;
}

// The sum of every refusal line in the log.
Counts logged(const QStringList &lines)
{
    static const QRegularExpression line(
        QStringLiteral("^Team: (\\d+) events refused \\((\\d+) without a valid position, (\\d+) not UTF-8, (\\d+) not live"));
    Counts c;
    for (const QString &l : lines) {
        const QRegularExpressionMatch m = line.match(l);
        if (!m.hasMatch())
            continue;
        c.total += m.captured(1).toLongLong();
        c.position += m.captured(2).toLongLong();
        c.text += m.captured(3).toLongLong();
        c.notLive += m.captured(4).toLongLong();
    }
    return c;
}

void expectCounts(const Counts &got, const Counts &want, const char *path)
{
    EXPECT_EQ(got.total, want.total) << path;
    EXPECT_EQ(got.position, want.position) << path;
    EXPECT_EQ(got.text, want.text) << path;
    EXPECT_EQ(got.notLive, want.notLive) << path;
}

mt::PacketHeader header(uint32_t from)
{
    mt::PacketHeader h;
    h.from = from;
    h.id = 7;
    return h;
}

} // namespace

class TeamBadEventsTest : public TeamPaneFixture {
protected:
    void SetUp() override
    {
        TeamPaneFixture::SetUp();
        watchHooks();
        hooks.goTo = [this](double lat, double lon) { flights.push_back({lat, lon}); };
    }

    // What the table left in the roster and on the map: only the shown
    // ones and the sound reports after each, nothing at a place that is
    // none, the long callsign cut.
    void expectRoster(const std::string &prefix, const std::vector<BadEvent> &events)
    {
        for (std::size_t i = 0; i < events.size(); ++i) {
            const BadEvent &e = events[i];
            const QString uid = QString::fromStdString(e.uid);
            // A team member's report that is not live is shown grey, never live.
            const bool kept = e.outcome == Outcome::Shown || e.outcome == Outcome::NotLive;
            EXPECT_EQ(pane->contacts().count(uid), kept ? 1u : 0u) << prefix << ": " << e.what;
            if (kept)
                EXPECT_EQ(pane->contacts().at(uid).isStale, e.outcome == Outcome::NotLive) << prefix << ": " << e.what;
            const QString good = QString::fromStdString(prefix + "-good-" + std::to_string(i));
            EXPECT_EQ(pane->contacts().count(good), 1u) << prefix << ": the report after " << e.what;
        }
        EXPECT_EQ(pane->activeContactCount(), int(events.size()) + 1) << prefix << ": the sound ones and the long callsign";
        const auto longOne = pane->contacts().find(QString::fromStdString(prefix + "-long"));
        ASSERT_NE(longOne, pane->contacts().end()) << prefix;
        EXPECT_EQ(longOne->second.name, QString(int(cot::kMaxShownNameBytes), QLatin1Char('W')));
        for (const auto &mark : contactMarks) {
            EXPECT_TRUE(std::isfinite(mark.lat) && std::isfinite(mark.lon)) << prefix;
            EXPECT_LE(std::fabs(mark.lat), 90.0) << prefix;
            EXPECT_LE(mark.label.size(), 64) << prefix;
        }
        for (const QString &l : logLines)
            EXPECT_LT(l.size(), 400) << "a log line carries a peer's text whole: " << l.left(80).toStdString();
    }

    // The log's refusal lines once the 10 s gap between them has passed.
    Counts flushedCounts()
    {
        nowMs += 11000;
        pane->flushViews();
        return logged(logLines);
    }

    std::vector<std::pair<double, double>> flights;
};

TEST_F(TeamBadEventsTest, TheTakServerLinkRefusesEachBadEventAndTakesTheNext)
{
    makePane();
    server->setTo(vesk::links::TakLink::Connected);
    const std::vector<BadEvent> events = badEvents("TAK", nowMs);
    for (std::size_t i = 0; i < events.size(); ++i) {
        // As the link passes them up: an event, or word of one off the earth.
        bool offEarth = false;
        if (const auto parsed = cot::parse(events[i].xml, nowMs, offEarth))
            emit server->received(*parsed);
        else if (offEarth)
            emit server->unplaced();
        else
            ADD_FAILURE() << events[i].what << " is no event";
        emit server->received(
            *cot::parse(report("TAK-good-" + std::to_string(i), times(nowMs, nowMs + 300000), "47", "9", "Good"), nowMs));
    }
    // What the TAK protocol's doubles can carry: places that are no number.
    Counts want = expected(events);
    for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        cot::Detection d =
            std::get<cot::Detection>(*cot::parse(report("TAK-proto", times(nowMs, nowMs + 300000), "46", "8"), nowMs));
        d.lat = bad;
        emit server->received(cot::Event{d});
        ++want.position;
        ++want.total;
    }
    EXPECT_EQ(pane->contacts().count("TAK-proto"), 0u);
    // A text message that is not UTF-8, which the socket refused whole:
    // the link's word of it counts as text that is no UTF-8.
    emit server->notUtf8();
    ++want.text;
    ++want.total;
    expectRoster("TAK", events);
    expectCounts(flushedCounts(), want, "TAK");
    EXPECT_EQ(server->status(), vesk::links::TakLink::Connected);
    EXPECT_TRUE(flights.empty());
}

TEST_F(TeamBadEventsTest, NearbyBytesRefuseEachBadEventAndTakeTheNext)
{
    makePane();
    nearby->start();
    const std::vector<BadEvent> events = badEvents("NEAR", nowMs);
    for (std::size_t i = 0; i < events.size(); ++i) {
        pane->handleNearbyBytes(QByteArray::fromStdString(events[i].xml));
        pane->handleNearbyBytes(
            QByteArray::fromStdString(report("NEAR-good-" + std::to_string(i), times(nowMs, nowMs + 300000), "47", "9", "Good")));
    }
    expectRoster("NEAR", events);
    expectCounts(flushedCounts(), expected(events), "nearby");
    EXPECT_TRUE(nearby->isOn());
}

TEST_F(TeamBadEventsTest, TheRadioRefusesEachBadEventAndTakesTheNext)
{
    makePane();
    radio->ownNode = kOwnNode;
    radio->names = {{kOwnNode, "Base"}, {kNode, "Ridge"}};
    radio->target = "127.0.0.1:4403";
    radio->setTo(vesk::links::MeshRadio::Ready);
    const std::vector<BadEvent> events = badEvents("MESH", nowMs);
    for (std::size_t i = 0; i < events.size(); ++i) {
        pane->handleMeshEvent(mt::CotXmlEvent{header(kNode), events[i].xml});
        pane->handleMeshEvent(mt::CotXmlEvent{
            header(kNode), report("MESH-good-" + std::to_string(i), times(nowMs, nowMs + 300000), "47", "9", "Good")});
    }
    // The plugin's position report past the pole.
    mt::TakPli pli;
    pli.callsign = "Polar";
    pli.uid = "MESH-pli";
    pli.latitudeI = 910000000;
    pli.longitudeI = 81234567;
    pane->handleMeshEvent(mt::TakPliEvent{header(kNode), pli});
    EXPECT_EQ(pane->contacts().count("MESH-pli"), 0u);
    Counts want = expected(events);
    ++want.position;
    ++want.total;
    expectRoster("MESH", events);
    expectCounts(flushedCounts(), want, "radio");
    EXPECT_EQ(radio->state(), vesk::links::MeshRadio::Ready);
}

TEST_F(TeamBadEventsTest, OneUidSentAsAnotherKindOfThingIsThatThingAlone)
{
    makePane();
    const std::string live = times(nowMs, nowMs + 300000);
    pane->handleNearbyBytes(QByteArray::fromStdString(report("DUP-1", live, "46", "8", "Dup")));
    ASSERT_EQ(pane->contacts().count("DUP-1"), 1u);
    // The same uid as a drawn marker: the contact goes, the marker stays.
    pane->handleNearbyBytes(QByteArray::fromStdString(report("DUP-1", live, "46", "8", "Dup marker", "b-m-p-s-m")));
    EXPECT_EQ(pane->contacts().count("DUP-1"), 0u);
    ASSERT_EQ(objectMarks.size(), 1u);
    EXPECT_EQ(objectMarks.front().label, "Dup marker");
    // And back: the marker goes, the contact is there again.
    pane->handleNearbyBytes(QByteArray::fromStdString(report("DUP-1", live, "46.5", "8.5", "Dup")));
    EXPECT_EQ(pane->contacts().count("DUP-1"), 1u);
    EXPECT_TRUE(objectMarks.empty());
    // A contact that changes its type stays one contact, as the newest says.
    pane->handleNearbyBytes(QByteArray::fromStdString(report("DUP-1", live, "46.5", "8.5", "Dup", "a-h-G")));
    ASSERT_EQ(pane->contacts().count("DUP-1"), 1u);
    EXPECT_EQ(pane->contacts().at("DUP-1").label, "Marker") << "no longer a team member";

    // A drawn marker's 10 kB name is shown cut, as a callsign is.
    pane->handleNearbyBytes(
        QByteArray::fromStdString(report("LONG-MARK", live, "46.2", "8.2", std::string(10240, 'M'), "b-m-p-s-m")));
    ASSERT_EQ(objectMarks.size(), 1u);
    EXPECT_EQ(objectMarks.front().label, QString(int(cot::kMaxShownNameBytes), QLatin1Char('M')));
}

TEST_F(TeamBadEventsTest, TheRealTakLinkKeepsItsConnectionThroughBadMessages)
{
    QWebSocketServer peer(QStringLiteral("peer"), QWebSocketServer::NonSecureMode);
    QList<QWebSocket *> sockets;
    ASSERT_TRUE(listenAsOwnServer(peer, sockets)) << peer.errorString().toStdString();
    realServerLink = true;
    makePane();
    pane->findChild<QPushButton *>(QStringLiteral("serverConnectButton"))->click();
    ASSERT_TRUE(vesk::test::waitUntil([&] { return pane->takServerConnected() && !sockets.isEmpty(); }, 10000));

    // The link reads with the system clock.
    const qint64 wall = QDateTime::currentMSecsSinceEpoch();
    const std::vector<BadEvent> events = badEvents("WS", wall);
    for (std::size_t i = 0; i < events.size(); ++i) {
        const QByteArray bytes = QByteArray::fromStdString(events[i].xml);
        // Bytes that are no UTF-8 can only travel as a binary message.
        if (events[i].outcome == Outcome::Text)
            sockets.first()->sendBinaryMessage(bytes);
        else
            sockets.first()->sendTextMessage(QString::fromStdString(events[i].xml));
        sockets.first()->sendBinaryMessage(
            QByteArray::fromStdString(report("WS-good-" + std::to_string(i), times(wall, wall + 300000), "47", "9", "Good")));
    }
    ASSERT_TRUE(vesk::test::waitUntil(
        [&] { return pane->contacts().count(QString::fromStdString("WS-good-" + std::to_string(events.size() - 1))) > 0; },
        10000));
    expectRoster("WS", events);
    expectCounts(flushedCounts(), expected(events), "TAK over a WebSocket");
    EXPECT_TRUE(pane->takServerConnected());
    EXPECT_EQ(sockets.size(), 1) << "the link was not dropped";
    qDeleteAll(sockets);
}
