// The team session with no widget built (a plain QCoreApplication): events
// in over each link, the state they leave and the payloads that go out;
// chat repeats, own and peers' verdicts, bad events, and the bounds of the
// tables with the counts they log.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>
#include <QSignalSpy>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/team/TeamSession.h"
#include "links/cot/CotEvent.h"
#include "links/cot/CotWriter.h"
#include "links/meshtastic/MeshEvent.h"
#include "links/meshtastic/TakOverMesh.h"
#include "tests/app/team/QuietTeamSettings.h"
#include "tests/app/team/TeamFakes.h"
#include "tests/support/EventLoopWait.h"

using namespace vesk::app::team;
using namespace vesk::app::test;
namespace cot = vesk::links::cot;
namespace mt = vesk::links::meshtastic;

namespace {

// Milliseconds, like every time in these tests. The session's clock reads nowMs, which starts here
// and moves only when a test adds to it, so ages, notice windows and log gaps do not depend on how
// fast the test runs.
constexpr qint64 kStart = 1'700'000'000'000;
constexpr uint32_t kNode = 0x1a2b3c4d;

// Writes a position report as event text. The callsign is derived from the uid ("NEAR-late"
// becomes "NEAR-late-call"), which is how a notice can be traced to its sender. Coordinates are
// passed on unchecked, so a case can ask for latitude 95.
std::string selfEvent(const std::string &uid, qint64 now, double lat = 46.5, double lon = 7.5,
                      const std::string &endpoint = "10.0.0.9:4242:tcp")
{
    cot::SelfReport r;
    r.uid = uid;
    r.callsign = uid + "-call";
    r.lat = lat;
    r.lon = lon;
    // The sweep in TheViewsHearOfChangesAndTexts moves the clock by 61000 ms, just past these 60
    // seconds. Raise this and that contact would no longer turn stale there.
    r.staleSeconds = 60;
    r.endpoint = endpoint;
    return cot::writeSelf(r, now);
}

// Writes a chat line as event text. With no recipient it stands for a group chat; with the
// session's own uid as recipient it is a direct one. The id is what the repeat filter goes by, so
// two calls with the same id make one chat heard twice.
std::string chatEvent(const std::string &senderUid, const std::string &text, const std::string &id, qint64 now,
                      const std::string &recipientUid = {})
{
    cot::OutgoingChat chat;
    chat.senderUid = senderUid;
    chat.senderCallsign = "Bo";
    chat.text = text;
    chat.recipientUid = recipientUid;
    return cot::writeChat(chat, now, id);
}

// A detection as a sensor's event reads, seen at `now`.
cot::Detection detection(const std::string &uid, qint64 now)
{
    // Built as a typed event, not as text, so it enters through Step::event or straight through
    // the server's signal. The position lies within bounds, which matters to the verdict tests: a
    // verdict can be sent to the team only for a detection heard with a place.
    cot::Detection d;
    d.uid = uid;
    d.callsign = "Person " + uid;
    d.lat = 46.1;
    d.lon = 7.2;
    d.score = 0.87;
    d.type = "a-h-G";
    d.how = "m-g";
    d.scoreOrigin = "vivu";
    d.affiliation = "hostile";
    d.receivedAt = now;
    return d;
}

// Runs a real TeamSession on fake links, a clock set by hand and hooks that write into lists. A
// test calls makeSession, usually joinAll, emits events from the fakes, and then compares the
// session's tables with what the fakes were told to send.
class TeamSessionTest : public QuietTeamSettings {
protected:
    void SetUp() override
    {
        QuietTeamSettings::SetUp();
        hooks.log = [this](const QString &line) { logLines << line; };
        hooks.notify = [this](const QString &title, const QString &text) { notices << title + " | " + text; };
        // Notices with a position land in the same list as those without, the position dropped, so
        // the limit on notices can be counted over both kinds.
        hooks.notifyAt = [this](const QString &title, const QString &text, double, double) { notices << title + " | " + text; };
        hooks.chatArrived = [this](const QString &from, const QString &text) { chats << from + ": " + text; };
        hooks.setTrayStatus = [this](const QString &text) { tray = text; };
    }
    void TearDown() override
    {
        // The session goes first because its destruction still stores waiting verdicts in the
        // settings and may call the hooks. Those write to logLines, notices and chats, which are
        // declared after the session and would otherwise be destroyed before it.
        session.reset();
        QuietTeamSettings::TearDown();
    }

    // Builds the session with factories that hand it fakes and note each one in server, nearby or
    // radio. The fakes are created for the parent the session passes, so take these pointers as
    // dead after session.reset() until the next makeSession.
    void makeSession()
    {
        TeamServices services;
        services.makeTakLink = [this](QObject *parent) { return server = new FakeTakLink(parent); };
        services.makeNearby = [this](QObject *parent) { return nearby = new FakeNearby(parent); };
        services.makeRadio = [this](QObject *parent) { return radio = new FakeRadio(parent); };
        // Captures the fixture, not a value, so a later change to nowMs is seen by the session at
        // its next reading.
        services.clock = [this] { return nowMs; };
        session = std::make_unique<TeamSession>(hooks, services);
        // The spaces around the name are deliberate: later checks expect "Ana" in verdicts and in
        // the own report, which proves that the session trims it.
        session->setIdentity({QStringLiteral("  Ana "), QStringLiteral("Red"), QStringLiteral("Medic")});
    }

    // Every link joined, and what joining sent forgotten.
    void joinAll()
    {
        // Brings up nearby TAK, the server and the radio. The server has to be asked to connect
        // before its fake is set to Connected, as a user's click would do it.
        session->joinNearby(true);
        session->connectTakServer(QStringLiteral("wss://127.0.0.1:9/relay"), QString(), {});
        server->setTo(vesk::links::TakLink::Connected);
        radio->setTo(vesk::links::MeshRadio::Ready);
        // Lets queued work from joining run before the lists are emptied. Cleared earlier, a late
        // own report could land in them and be counted as a relay by the case that follows.
        QCoreApplication::processEvents();
        server->sent.clear();
        nearby->sa.clear();
        radio->packets.clear();
    }

    // How many sends on nearby TAK and the server hold `part`.
    int nearbyWith(const std::string &part) const
    {
        // Counts sends, not occurrences: a message holding the text twice adds 1. It searches
        // nearby->sa alone; group chats the user sends are kept apart in nearby->chat.
        int n = 0;
        for (const QByteArray &bytes : nearby->sa)
            n += bytes.contains(part.c_str()) ? 1 : 0;
        return n;
    }
    int serverWith(const std::string &part) const
    {
        int n = 0;
        for (const QString &text : server->sent)
            n += text.contains(QString::fromStdString(part)) ? 1 : 0;
        return n;
    }
    // The drop lines the session logs now.
    QStringList dropLines()
    {
        // Throws away everything logged so far, so check other log lines before calling this. A
        // second call in the same session needs nowMs moved on by TeamModel::kDropLogGapMs first,
        // as the table test does, for new drops to be logged.
        logLines.clear();
        session->logDrops();
        return logLines;
    }

    qint64 nowMs = kStart;
    TeamHooks hooks;
    std::unique_ptr<TeamSession> session;
    FakeTakLink *server = nullptr;
    FakeNearby *nearby = nullptr;
    FakeRadio *radio = nullptr;
    QStringList logLines, notices, chats;
    QString tray;
};

// The way an event comes in. It decides how far the event travels: a report from the radio goes on
// to nearby TAK and the server, while the same kind of report from the server goes nowhere.
enum class Path { Server, Nearby, Radio, Plugin };

// One event heard. The xml is used on every path, except that a server step with `event` set
// ignores it and may leave it empty.
struct Step {
    Path path;
    std::string xml;
    // Over the server: this event instead of the text's.
    std::optional<cot::Event> event = std::nullopt;
};

// One row of the table: the events heard in order and everything they must leave behind. The null
// fields differ in strictness: a null dropLine or verdict asserts that there is none, whereas a
// null `relayed` skips the relay counts.
struct EventCase {
    const char *what;
    std::vector<Step> steps;
    std::vector<QString> contacts;    // the contacts left, in uid order
    std::vector<std::string> objects; // the drawings left
    int chatLines;                    // chats shown
    int radioPackets;                 // packets sent on the radio
    const char *relayed;              // a part of what went on; null: nothing
    // Compared when `relayed` is set. To prove that something was not passed on, name its text and
    // expect 0 and 0, as the case of the verdict heard on the radio does.
    int nearbyRelays, serverRelays;   // sends holding `relayed`
    const char *dropLine;             // a part of the drop line logged; null: none
    const char *verdict;              // the verdict stored for "DET-1"; null: none
};

// Feeds one step in at the point where its link would. Nearby TAK, the radio and plugins hand the
// session raw text to parse, so broken text reaches it there.
void apply(TeamSession &session, FakeTakLink &server, FakeNearby &nearby, FakeRadio &radio, const Step &step, qint64 now)
{
    switch (step.path) {
    // The server link hands over parsed events, so the parsing is done here in its place. Text
    // that yields no event is reported through unplaced(), which lets the session count an event
    // it never sees.
    case Path::Server:
        if (step.event)
            emit server.received(*step.event);
        else if (const auto event = cot::parse(step.xml, now))
            emit server.received(*event);
        else
            emit server.unplaced();
        return;
    case Path::Nearby: emit nearby.received(QByteArray::fromStdString(step.xml)); return;
    case Path::Radio: radio.hear(mt::CotXmlEvent{mt::PacketHeader{kNode, mt::kBroadcast, 0, 7}, step.xml}); return;
    case Path::Plugin: session.injectCot(step.xml, QStringLiteral("plugin"), false); return;
    }
}

} // namespace

// Each row gets a session of its own, with its links joined and their lists emptied, then its
// steps in order, and is compared in full. State must not leak between rows, hence the resets at
// both ends of the loop.
TEST_F(TeamSessionTest, EventsInLeaveTheirStateAndSendWhatGoesOn)
{
    const qint64 t = kStart;
    // The uid the session will have once team/localId is set to "pfixed000" in the loop. It must
    // be known before any session exists, because the echo case writes an event under it.
    const std::string own = "VESK.pfixed000";
    // A peer's denial of DET-1, used in both orders: after the detection, where it removes the
    // contact, and before it, where the stored verdict keeps the later detection from becoming
    // one.
    const std::string review = reviewVerdictCot(QStringLiteral("DET-1"), QStringLiteral("denied"), QStringLiteral("Bo"),
                                                QStringLiteral("VESK.peer"), 46.1, 7.2, t);
    // Reading a row: chat "m1" arrives from the server and again over nearby TAK, so chatLines is
    // 1, and it goes to the radio as one packet. Chat "m2" comes from the radio, so radioPackets
    // is 0, with one relay each to nearby TAK and the server.
    const std::vector<EventCase> cases = {
        {"a report over the server is a contact and goes nowhere",
         {{Path::Server, selfEvent("ANDROID-1", t)}},
         {"ANDROID-1"},
         {},
         0,
         0,
         nullptr,
         0,
         0,
         nullptr,
         nullptr},
        {"a report heard on the radio goes on to nearby TAK and the server",
         {{Path::Radio, selfEvent("ANDROID-2", t)}},
         {"ANDROID-2"},
         {},
         0,
         0,
         "ANDROID-2",
         1,
         1,
         nullptr,
         nullptr},
        {"one chat over two paths is shown once and reaches the radio once",
         {{Path::Server, chatEvent("ANDROID-3", "hello", "m1", t)}, {Path::Nearby, chatEvent("ANDROID-3", "hello", "m1", t)}},
         {},
         {},
         1,
         1,
         nullptr,
         0,
         0,
         nullptr,
         nullptr},
        {"a chat heard on the radio goes on but not back to the radio",
         {{Path::Radio, chatEvent("ANDROID-4", "from lora", "m2", t)}},
         {},
         {},
         1,
         0,
         "from lora",
         1,
         1,
         nullptr,
         nullptr},
        {"a plugin's chat is not sent to the radio",
         {{Path::Plugin, chatEvent("ANDROID-5", "from a plugin", "m3", t)}},
         {},
         {},
         1,
         0,
         nullptr,
         0,
         0,
         nullptr,
         nullptr},
        {"a drawing is kept, and its delete takes it",
         {{Path::Server, routeEvent("ROUTE-1", t)},
          {Path::Server, routeEvent("ROUTE-2", t)},
          {Path::Nearby, cot::writeDelete("ROUTE-1", t, {})}},
         {},
         {"ROUTE-2"},
         0,
         0,
         nullptr,
         0,
         0,
         nullptr,
         nullptr},
        {"a contact that sends a drawing is that drawing",
         {{Path::Server, selfEvent("ONE", t)}, {Path::Server, routeEvent("ONE", t)}},
         {},
         {"ONE"},
         0,
         0,
         nullptr,
         0,
         0,
         nullptr,
         nullptr},
        {"a place off the earth is refused and counted",
         {{Path::Nearby, selfEvent("FAR", t, 95, 7)}, {Path::Server, selfEvent("FAR2", t, 46, 200)}},
         {},
         {},
         0,
         0,
         nullptr,
         0,
         0,
         "events refused (2 without a valid position",
         nullptr},
        {"the session's own echo over nearby TAK is dropped",
         {{Path::Nearby, selfEvent(own, t)}},
         {},
         {},
         0,
         0,
         nullptr,
         0,
         0,
         nullptr,
         nullptr},
        {"a uid over 1024 bytes is dropped and counted",
         {{Path::Server, selfEvent(std::string(1100, 'u'), t)}},
         {},
         {},
         0,
         0,
         nullptr,
         0,
         0,
         "1 events with a uid over 1024 bytes dropped",
         nullptr},
        {"a peer's denial takes the detection away",
         {{Path::Server, {}, detection("DET-1", t)}, {Path::Nearby, review}},
         {},
         {},
         0,
         0,
         nullptr,
         0,
         0,
         nullptr,
         "denied"},
        {"a verdict heard on the radio is applied and not passed on",
         {{Path::Radio, review}, {Path::Server, {}, detection("DET-1", t)}},
         {},
         {},
         0,
         0,
         "t-x-vesk-review",
         0,
         0,
         nullptr,
         "denied"},
        {"text that is no event changes nothing",
         {{Path::Nearby, "<event uid="}, {Path::Plugin, "not xml"}},
         {},
         {},
         0,
         0,
         nullptr,
         0,
         0,
         nullptr,
         nullptr},
    };
    for (const EventCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Set before makeSession, so the new session takes this id and the own uid matches the one
        // written into the echo case.
        QSettings().setValue(QStringLiteral("team/localId"), QStringLiteral("pfixed000"));
        chats.clear();
        nowMs = kStart;
        makeSession();
        // Stops the test here if the id was not taken up, since the echo case would then test a
        // stranger's report.
        ASSERT_EQ(session->localUid().toStdString(), own);
        joinAll();
        for (const Step &step : c.steps)
            apply(*session, *server, *nearby, *radio, step, nowMs);

        std::vector<QString> contacts;
        for (const auto &[uid, contact] : session->model().contacts())
            contacts.push_back(uid);
        EXPECT_EQ(contacts, c.contacts);
        std::vector<std::string> objects;
        for (const auto &[uid, drawing] : session->model().objects())
            objects.push_back(uid);
        EXPECT_EQ(objects, c.objects);
        EXPECT_EQ(chats.size(), c.chatLines) << chats.join('\n').toStdString();
        EXPECT_EQ(int(radio->packets.size()), c.radioPackets);
        if (c.relayed) {
            EXPECT_EQ(nearbyWith(c.relayed), c.nearbyRelays);
            EXPECT_EQ(serverWith(c.relayed), c.serverRelays);
        }
        // The clock stands still in this table, so the drop lines rely on the session being new:
        // its first logDrops has no earlier line to wait for.
        const QStringList drops = dropLines();
        if (c.dropLine)
            EXPECT_EQ(drops.filter(QLatin1String(c.dropLine)).size(), 1) << drops.join('\n').toStdString();
        else
            EXPECT_TRUE(drops.isEmpty()) << drops.join('\n').toStdString();
        const auto verdict = session->reviews().find(QStringLiteral("DET-1"));
        if (c.verdict) {
            ASSERT_NE(verdict, session->reviews().end());
            EXPECT_EQ(verdict->second.verdict, QLatin1String(c.verdict));
        } else {
            EXPECT_EQ(verdict, session->reviews().end());
        }
        // The order matters: the session stores waiting verdicts as it is destroyed. Removing the
        // key first would let DET-1's denial come back and be loaded by the next row's session.
        session.reset();
        QSettings().remove(QStringLiteral("detections/reviews"));
    }
}

// Follows the user's own verdict through all it touches: the stored review, the sends to the team,
// the contact and the settings. An accepted detection stays as a contact, a denied or dismissed
// one leaves, and a refused word changes nothing.
TEST_F(TeamSessionTest, TheUsersVerdictsAreKeptAndGoToTheTeamWithAPlace)
{
    struct VerdictCase {
        const char *what;
        QString uid;
        QString word;
        bool placed;      // the detection was heard with a position
        bool taken;       // applyVerdict's answer
        bool sent;        // a verdict event went to nearby TAK and the server
        bool contactKept; // the detection is still a contact
    };
    // DET-C shows that being kept and being sent are separate: "dismissed" is taken and removes
    // the contact, yet 0 events go out. DET-D is taken without ever having been heard, so it is
    // stored but has no position to send.
    const std::vector<VerdictCase> cases = {
        {"an acceptance is kept and marked", QStringLiteral("DET-A"), QStringLiteral("accepted"), true, true, true, true},
        {"a denial goes to the team and takes the contact", QStringLiteral("DET-B"), QStringLiteral("denied"), true, true, true,
         false},
        {"a dismissal stays on this computer", QStringLiteral("DET-C"), QStringLiteral("dismissed"), true, true, false, false},
        {"a verdict on an unheard detection has no place to send", QStringLiteral("DET-D"), QStringLiteral("denied"), false, true,
         false, false},
        {"another word is refused", QStringLiteral("DET-E"), QStringLiteral("maybe"), true, false, false, true},
        {"an empty uid is refused", QString(), QStringLiteral("accepted"), false, false, false, false},
    };
    for (const VerdictCase &c : cases) {
        SCOPED_TRACE(c.what);
        makeSession();
        joinAll();
        if (c.placed)
            emit server->received(detection(c.uid.toStdString(), nowMs));
        EXPECT_EQ(session->applyVerdict(c.uid, c.word), c.taken);
        EXPECT_EQ(session->reviews().count(c.uid), c.taken ? 1u : 0u);
        if (c.taken)
            EXPECT_EQ(session->reviews().at(c.uid).by, QStringLiteral("Ana")) << "the trimmed callsign";
        EXPECT_EQ(nearbyWith("t-x-vesk-review"), c.sent ? 1 : 0);
        EXPECT_EQ(serverWith("t-x-vesk-review"), c.sent ? 1 : 0);
        EXPECT_TRUE(radio->packets.empty()) << "the radio carries no verdicts";
        EXPECT_EQ(session->model().contacts().count(c.uid), c.contactKept ? 1u : 0u);
        if (c.contactKept && c.taken)
            EXPECT_TRUE(session->model().contacts().at(c.uid).label.endsWith(QStringLiteral("accepted by Ana")));
        // A taken verdict waits for a delayed save; a refused one must not start that delay.
        EXPECT_EQ(session->reviewSaveWaiting(), c.taken) << "stored within a second, not at once";
        session.reset();
        // No event loop has run since the verdict, so a timer cannot have written it. Finding it
        // in the settings proves that the session's destruction did.
        EXPECT_EQ(loadReviews().count(c.uid), c.taken ? 1u : 0u) << "stored when the session goes";
        QSettings().remove(QStringLiteral("detections/reviews"));
    }
}

TEST_F(TeamSessionTest, ChatRepeatsAreShownOnceWithinTheFilterBound)
{
    makeSession();
    joinAll();
    // The text follows from the id and the time stands still, so two calls with one id give the
    // same event.
    const auto hear = [this](const std::string &id) {
        emit server->received(*cot::parse(chatEvent("ANDROID-9", "line " + id, id, nowMs), nowMs));
    };
    hear("first");
    hear("first");
    EXPECT_EQ(chats.size(), 1);
    // The filter remembers the last kRecentChats ids: once the first has
    // left it, the same id is new again.
    for (std::size_t i = 0; i < ChatState::kRecentChats; ++i)
        hear("other-" + std::to_string(i));
    // The repeat of "first" added nothing: 1 for it plus one for each other id. Exactly
    // kRecentChats new ids are needed to push "first" out; with one fewer it would still be
    // remembered.
    EXPECT_EQ(chats.size(), 1 + int(ChatState::kRecentChats));
    hear("first");
    EXPECT_EQ(chats.size(), 2 + int(ChatState::kRecentChats));
    // Nothing was cleared since joinAll, so this covers the whole run: "first" twice, as it was
    // shown twice, plus the kRecentChats others. The suppressed repeat sent no packet.
    EXPECT_EQ(radio->packets.size(), 2 + ChatState::kRecentChats) << "each group chat heard went on to the radio once";
    radio->packets.clear();
    // The user's own group chat comes back from the server: not shown.
    ASSERT_TRUE(session->sendChat(QStringLiteral("  to all  ")));
    ASSERT_EQ(serverWith("to all"), 1);
    // The assertion above guarantees that the list is not empty. The text is taken as it was sent,
    // since the echo must carry the id the session gave it.
    const QString sent = server->sent.back();
    // Compared with the count after sending, so the check holds whether or not sending itself adds
    // a line.
    const int chatsBefore = int(chats.size());
    emit server->received(*cot::parse(sent.toStdString(), nowMs));
    EXPECT_EQ(chats.size(), chatsBefore) << "the echo of the own chat";
    EXPECT_EQ(nearby->chat.size(), 1u) << "the group copy on nearby TAK";
    // One packet for the user's own chat; a second would mean that the echo from the server had
    // been relayed.
    EXPECT_EQ(radio->packets.size(), 1u);
    EXPECT_FALSE(session->sendChat(QStringLiteral("   "))) << "nothing to send";
}

// Fills each table past its bound in one session and checks both what stays and what is logged.
// The steps build on each other: the contacts left by the notice part count towards the contact
// bound.
TEST_F(TeamSessionTest, TablesAreBoundedAndTheirDropsCounted)
{
    makeSession();
    joinAll();
    const auto hearLocal = [this](const std::string &uid) {
        emit nearby->received(QByteArray::fromStdString(selfEvent(uid, nowMs)));
    };
    // New nearby devices: ten notices within 10 s, the rest counted.
    for (int i = 0; i < 50; ++i)
        hearLocal("NEAR-" + std::to_string(i));
    // The clock does not move during the loop, so all 50 devices fall into one window: 10 are
    // announced and 40 counted as dropped.
    EXPECT_EQ(notices.filter(QStringLiteral(" connected | ")).size(), 10);
    EXPECT_TRUE(dropLines().contains(QStringLiteral("Team: notifications limited to 10 per 10 s: 40 dropped")));
    // A full window later the limit starts afresh, so the next new device is announced again.
    nowMs += TeamDrops::kNoticeWindowMs;
    hearLocal("NEAR-late");
    EXPECT_TRUE(notices.last().startsWith(QStringLiteral("NEAR-late-call connected"))) << notices.last().toStdString();

    // Past the contact bound, new uids are dropped; known ones still report.
    for (std::size_t i = session->model().contacts().size(); i < TeamModel::kMaxContacts + 3; ++i)
        emit server->received(*cot::parse(selfEvent("FLOOD-" + std::to_string(i), nowMs), nowMs));
    // The loop starts at the current size and ends at the bound plus 3. With the 51 nearby devices
    // already there it sends 19952 reports: 19949 fill the table to 20000 and 3 are dropped.
    EXPECT_EQ(session->model().contacts().size(), TeamModel::kMaxContacts);
    // dropLines has already been called in this session, so the gap between drop lines must pass
    // before the next is due.
    nowMs += TeamModel::kDropLogGapMs;
    EXPECT_TRUE(dropLines().contains(QStringLiteral("Team: contact table full (20000): 3 new contacts dropped")));
    emit nearby->received(QByteArray::fromStdString(selfEvent("NEAR-3", nowMs, 12, 13)));
    // A full table refuses new uids, not updates: NEAR-3 was already in it and moves to its new
    // latitude.
    EXPECT_EQ(session->model().contacts().at(QStringLiteral("NEAR-3")).latitude, 12);

    // Direct chats to the user from more senders than the partner table holds.
    const std::string own = session->localUid().toStdString();
    for (std::size_t i = 0; i < ChatState::kMaxPartners + 2; ++i)
        emit nearby->received(
            QByteArray::fromStdString(chatEvent("SENDER-" + std::to_string(i), "hi", "d" + std::to_string(i), nowMs, own)));
    // Two senders more than the table holds; the two left over are the number in the drop line
    // checked below.
    EXPECT_EQ(session->chat().partners().size(), ChatState::kMaxPartners);
    nowMs += TeamModel::kDropLogGapMs;
    EXPECT_TRUE(
        dropLines().contains(QStringLiteral("Team: chat partner table full (1000): 2 new senders not answered directly")));

    // Peers' verdicts past the review bound: the oldest make room, logged once.
    logLines.clear();
    // Records DET-0 to DET-5004, that is 5005 verdicts for 5000 places, so the five oldest have to
    // go.
    for (std::size_t i = 0; i < TeamSession::kMaxReviews + 5; ++i) {
        // One millisecond apart, so that each verdict has its own time and "oldest" is
        // unambiguous.
        nowMs += 1;
        session->recordVerdict(QStringLiteral("DET-%1").arg(i), QStringLiteral("dismissed"), QStringLiteral("bo"), false);
    }
    EXPECT_EQ(session->reviews().size(), TeamSession::kMaxReviews);
    EXPECT_EQ(session->reviews().count(QStringLiteral("DET-0")), 0u);
    EXPECT_EQ(session->reviews().count(QStringLiteral("DET-5004")), 1u);
    // Five verdicts went past the bound within a few milliseconds of the session's clock, yet one
    // line is logged.
    EXPECT_EQ(logLines.filter(QStringLiteral("review table full (5000)")).size(), 1);
    EXPECT_FALSE(QSettings().contains(QStringLiteral("detections/reviews")));
    // waitUntil runs the event loop, which lets the delayed save fire. That delay passes in real
    // time, so moving nowMs would not bring it on.
    ASSERT_TRUE(vesk::test::waitUntil([] { return QSettings().contains(QStringLiteral("detections/reviews")); }, 3000));
}

// Checks the signals and texts the views are built on, through one connection from joining to
// leaving. The spies are set up before connecting because a spy records nothing emitted before it
// exists.
TEST_F(TeamSessionTest, TheViewsHearOfChangesAndTexts)
{
    makeSession();
    QSignalSpy changed(session.get(), &TeamSession::changed);
    QSignalSpy serverLine(session.get(), &TeamSession::serverLineChanged);
    QSignalSpy sendable(session.get(), &TeamSession::sendableChanged);
    QSignalSpy position(session.get(), &TeamSession::positionLineChanged);
    session->connectTakServer(QStringLiteral("wss://127.0.0.1:9/relay"), QString(), {});
    ASSERT_FALSE(serverLine.isEmpty());
    server->setTo(vesk::links::TakLink::Connected);
    EXPECT_TRUE(sendable.last().at(0).toBool());
    EXPECT_TRUE(session->selfTimerActive());
    emit server->received(*cot::parse(selfEvent("ANDROID-1", nowMs), nowMs));
    EXPECT_FALSE(changed.isEmpty());
    session->setManualPosition(LatLon{46.5, 7.25});
    ASSERT_FALSE(position.isEmpty());
    EXPECT_EQ(position.last().at(0).toString(), QStringLiteral("46.50000, 7.25000 · set on the map"));
    // server->sent is never cleared in this test, so 1 covers everything since connecting: no own
    // report before a position was set, and one after it.
    EXPECT_EQ(serverWith("callsign=\"Ana\""), 1) << "the own report under the trimmed callsign";
    EXPECT_EQ(serverWith("Medic"), 1);
    // Stale contacts: a team member turns grey at the sweep, the views follow.
    QSignalSpy now(session.get(), &TeamSession::refreshNow);
    // One second past the 60 the report was valid for.
    nowMs += 61000;
    session->sweepContacts();
    EXPECT_EQ(now.size(), 1);
    // Stale is not gone: the contact stays in the table, marked, but no longer counts as active.
    EXPECT_TRUE(session->model().contacts().at(QStringLiteral("ANDROID-1")).isStale);
    EXPECT_EQ(session->activeContactCount(), 0);
    session->disconnectTakServer();
    EXPECT_TRUE(session->model().contacts().empty()) << "heard over the server only";
    // The timer for own reports ran while the server was connected and must stop with it, as no
    // other link was joined here.
    EXPECT_FALSE(session->selfTimerActive());
}
