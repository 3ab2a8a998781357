// Team Sync's model with no widget built: why a join is refused, the status
// texts of joining, what it sends on opening and on request, what every
// received text does to the members, the shared items, the hooks and the
// views' marks, the layers of shared items, chat with its rate, stale
// members, and leaving; with a relay on 127.0.0.1 carrying the session.
#include "app/sync/TeamSyncModel.h"
#include "tests/app/sync/SyncHooksRecord.h"
#include "tests/app/sync/SyncRelay.h"
#include "tests/app/sync/SyncRelayTexts.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>

#include <memory>

using namespace vesk::app::sync;
using namespace vesk::app::sync::test;
using vesk::app::test::RecordedHooks;
using vesk::test::SyncRelay;
using vesk::test::waitUntil;

namespace {

// The signal handlers and hooks refer to this fixture's members, so the model must be destroyed
// before them. The member order and TearDown() both see to that.
class TeamSyncModelTest : public vesk::app::test::SyncSettingsTest {
protected:
    void TearDown() override
    {
        // The model goes first, so nothing it does while closing happens after the base class has
        // torn down.
        model.reset();
        SyncSettingsTest::TearDown();
    }
    // A model over the recorded hooks whose signals are written down.
    TeamSyncModel &make(const QString &peerId = QStringLiteral("da0000001"))
    {
        TeamSyncServices services;
        // The model reads the fixture's clock at each call, so a test that adds to `clock` moves
        // the model's time at once, without waiting.
        services.clock = [this] { return clock; };
        services.positionMs = 60'000; // sent by hand here
        services.sweepMs = 60'000;
        // At 60 ms a scheduled send is due well within the settle(200) that follows each request
        // in the opening test.
        services.sendMs = 60;
        services.link.attemptMs = 2000;
        services.peerId = peerId;
        // `withChat` is read here, so a test must change it before calling make() or joined(). A
        // second call destroys the earlier model, and references to it no longer hold.
        model = std::make_unique<TeamSyncModel>(hooks.hooks(withChat), std::move(services));
        // All four signals write to one list, so a test can compare their order across signals as
        // well as their texts.
        QObject::connect(model.get(), &TeamSyncModel::statusText, [this](const QString &text) { reports << "status:" + text; });
        QObject::connect(model.get(), &TeamSyncModel::sessionStarted,
                         [this](const QString &address) { reports << "started:" + address; });
        QObject::connect(model.get(), &TeamSyncModel::sessionEnded, [this] { reports << "ended"; });
        QObject::connect(model.get(), &TeamSyncModel::chatLine,
                         [this](const QString &name, const QString &text) { reports << "chat:" + name + ":" + text; });
        return *model;
    }

    // In milliseconds, and it moves only when a test adds to it: however long a test really runs,
    // everything between two steps happens at the same instant for the model.
    qint64 clock = 1'734'600'000'000;
    RecordedHooks hooks;
    bool withChat = true; // the window's chat takes the lines
    QStringList reports;
    // Declared last so that it is destroyed first, while `reports`, `hooks` and `clock` still
    // exist for its callbacks.
    std::unique_ptr<TeamSyncModel> model;
};

// Adds a running relay to the model fixture. TearDown() resets the model before any member is
// destroyed, so the link closes while the relay object still exists.
class TeamSyncModelRelayTest : public TeamSyncModelTest {
protected:
    void SetUp() override
    {
        TeamSyncModelTest::SetUp();
        // With no relay to run, SetUp() returns without a failure and leaves the matter to
        // REQUIRE_RELAY(), which therefore has to be the first statement of each test here. A
        // relay that is available but does not start is a fatal failure, and the test body is not
        // run.
        if (!SyncRelay::available())
            return;
        ASSERT_TRUE(relay.start());
    }
    // Joined over the relay with the link open.
    TeamSyncModel &joined(const QString &code)
    {
        // Uses make()'s default peer id, the one sent() filters by. If one of the two changes, the
        // other must too, or heard() waits for messages it can't find.
        TeamSyncModel &m = make();
        EXPECT_TRUE(m.join(
            TeamSyncJoin{QStringLiteral("Ann"), QStringLiteral("Medic"), code, SyncLink::normalizeAddress(relay.address()), 1}));
        // join() only begins the connection, so the open link is waited for separately. This is
        // EXPECT because ASSERT can't be used in a function that returns a value; a test goes on
        // even when the link did not open.
        EXPECT_TRUE(waitUntil([&] { return m.linkOpen(); }, 10000));
        return m;
    }
    std::vector<SyncMessage> sent() { return sentBy(relay, "da0000001"); }
    // Waits until the relay heard `count` messages from the model.
    bool heard(std::size_t count)
    {
        // Counts from the start of the relay's record, not from this call, and is content with
        // more than `count`. To wait for new messages, take sent().size() first and add to it.
        return waitUntil([&] { return sent().size() >= count; }, 10000);
    }
    SyncRelay relay;
};

#define REQUIRE_RELAY() VESK_REQUIRE_TOOL(SyncRelay::available(), "node and the ws package in tests/reference/links")

// Lets the relay's reports come in.
void settle(int ms)
{
    // The condition never holds, so the whole time passes while events are handled. Tests use it
    // where no message is expected and there is nothing to wait for.
    waitUntil([] { return false; }, ms);
}

// Joins the ids in the order of the items, so a comparison checks order as well as content: x1
// followed by a2 gives "x1,a2", no items give an empty string, and an item without an id shows as
// "?".
std::string idsOf(const std::vector<nlohmann::json> &items)
{
    std::string out;
    for (const nlohmann::json &item : items)
        out += (out.empty() ? "" : ",") + item.value("id", std::string("?"));
    return out;
}

} // namespace

TEST_F(TeamSyncModelTest, JoinRefusalsSayWhyAndStartNothing)
{
    const struct {
        const char *name;
        int transport;
        const char *address;
        const char *status;
    } cases[] = {
        {"", 0, "", "Enter the name your team will see."},
        {"Ann", 1, "", "Enter the hub's address, or choose another way to carry the session."},
    };
    for (const auto &c : cases) {
        reports.clear();
        // A fresh model for each row, so a refusal can't be the result of what the row before left
        // behind.
        TeamSyncModel &m = make();
        EXPECT_FALSE(m.join(TeamSyncJoin{QString::fromUtf8(c.name), QStringLiteral("Member"), QStringLiteral("ABC"),
                                         QString::fromUtf8(c.address), c.transport}))
            << c.status;
        EXPECT_FALSE(m.inSession());
        EXPECT_EQ(m.link()->status(), SyncLink::Off);
        // Compares the whole list: one status and nothing else, so a "started" report before the
        // refusal would fail here too.
        EXPECT_EQ(reports, QStringList{QStringLiteral("status:") + QString::fromUtf8(c.status)});
        EXPECT_FALSE(m.sendChat(QStringLiteral("hello"))) << "no session, no chat";
    }
}

// Names match by case as well, and whatever is not known falls back to cyan: "dark blue" gives
// #00ffff although "Dark Blue" gives #00008b.
TEST_F(TeamSyncModelTest, TeamColoursByExactName)
{
    const std::pair<const char *, const char *> cases[] = {
        {"Cyan", "#00ffff"},      {"Dark Blue", "#00008b"}, {"Brown", "#a52a2a"},
        {"dark blue", "#00ffff"}, {"", "#00ffff"},          {"Pink", "#00ffff"},
    };
    for (const auto &[name, colour] : cases)
        EXPECT_EQ(TeamSyncModel::teamColour(QString::fromUtf8(name)), QString::fromUtf8(colour)) << name;
}

TEST_F(TeamSyncModelRelayTest, JoiningReportsInOrderAndOpeningSendsEverything)
{
    REQUIRE_RELAY();
    // Given as m2, m1 but expected at the relay as m1, m2: the opening sends items in the order of
    // their ids, not in the workbench's order.
    hooks.items = {marker("m2", 1, 2), marker("m1", 3, 4)};
    // Two different positions, so the test can tell which one is sent. The latitude of 45.5
    // checked below is the team's own; the receiver's fix of 1, 1 must not appear.
    hooks.own = std::make_pair(45.5, -73.25);
    hooks.fix = std::make_pair(1.0, 1.0);
    // Has to be stored before joining, because the hello sent on opening already carries the
    // colour: "Red" arrives as #ff0000.
    QSettings().setValue(QStringLiteral("team/team"), QStringLiteral("Red"));
    TeamSyncModel &m = joined(QStringLiteral("open1"));
    const QString address = SyncLink::normalizeAddress(relay.address());
    // The code was typed as "open1" and shows in capitals in every status, as it does in the
    // session field of the messages.
    EXPECT_EQ(reports, (QStringList{"started:" + address, QStringLiteral("status:Joining OPEN1 over Hub / relay…"),
                                    QStringLiteral("status:Joining OPEN1…"),
                                    QStringLiteral("status:In session OPEN1. Your position and markers are shared.")}));
    // Fatal on failure, because the lines below index up to first[3].
    ASSERT_TRUE(heard(4));
    const std::vector<SyncMessage> first = sent();
    EXPECT_EQ(typesOf(first), (std::vector<std::string>{"hi", "obj:m1", "obj:m2", "pos"}));
    EXPECT_EQ(first[0].data["color"], "#ff0000");
    EXPECT_EQ(first[0].data["role"], "Medic");
    EXPECT_EQ(first[0].session, "OPEN1");
    EXPECT_EQ(first[3].data["lat"], 45.5);

    // What each request sends after that, in the order sent.
    const struct {
        const char *what;
        // `change` alters what the workbench holds and `request` asks the model to send. The rows
        // build on each other, since each is compared with what was sent before: m2 goes from 5, 6
        // to 5, 7 between the second and third rows. Reordering them changes what is expected.
        std::function<void()> change;
        std::function<void()> request;
        std::vector<std::string> sent;
    } cases[] = {
        {"unchanged items", [] {}, [&] { m.sendState(); }, {}},
        {"one item moved, one gone", [&] { hooks.items = {marker("m2", 5, 6)}; }, [&] { m.sendState(); }, {"obj:m2", "del:m1"}},
        {"a burst of schedules",
         [&] {
             hooks.items = {marker("m2", 5, 7), marker("m3", 1, 1)};
         },
         [&] {
             // Asked twice in a row, yet each changed item is expected once: m2 because it moved,
             // m3 because it is new.
             m.scheduleSend();
             m.scheduleSend();
         },
         {"obj:m2", "obj:m3"}},
        {"the team pane's position", [] {}, [&] { m.sendPosition(); }, {"pos"}},
        {"no team position: nothing, the receiver is not asked", [&] { hooks.own.reset(); }, [&] { m.sendPosition(); }, {}},
        {"a chat line", [] {}, [&] { EXPECT_TRUE(m.sendChat(QStringLiteral("  over here  "))); }, {"chat"}},
        {"a blank chat line", [] {}, [&] { EXPECT_FALSE(m.sendChat(QStringLiteral("   "))); }, {}},
    };
    for (const auto &c : cases) {
        // Taken before the request, so that only messages caused by this row are compared. With 4
        // messages from the opening, the second row waits for 6 and compares the last two.
        const std::size_t before = sent().size();
        c.change();
        c.request();
        if (!c.sent.empty())
            ASSERT_TRUE(heard(before + c.sent.size())) << c.what;
        // Also run after the expected messages have come, to give a surplus one time to arrive and
        // fail the comparison.
        settle(200);
        const std::vector<SyncMessage> now = sent();
        const std::vector<std::string> all = typesOf(now);
        EXPECT_EQ(std::vector<std::string>(all.begin() + std::ptrdiff_t(before), all.end()), c.sent) << c.what;
    }
    // The blank line after it sent nothing, so the last message is still the chat line, with the
    // spaces around its text removed.
    const SyncMessage chat = sent().back();
    EXPECT_EQ(chat.data["content"], "over here");
    EXPECT_EQ(chat.data["name"], "Ann");
}

TEST_F(TeamSyncModelRelayTest, ReceivedTextsChangeStateAndMarkViews)
{
    REQUIRE_RELAY();
    TeamSyncModel &m = joined(QStringLiteral("RECV1"));
    ASSERT_TRUE(heard(1));
    // Taking the marks also clears them, so this drops whatever joining marked and the first row
    // sees only its own.
    m.takeDirty();
    clock += 5000; // newcomers are answered only 2 s after the opening's hello
    const nlohmann::json sar{{"Status", "Acknowledged"}};
    const struct {
        const char *what;
        QByteArray text;
        // What the workbench hook answers when it is offered an item's "sar" status. On true the
        // item stays off the board and marks nothing; on false it is kept like any other shared
        // item.
        bool applies;
        // The rows run on one model without a reset, so members, items, hellos, applied and chats
        // are running totals. Only the dirty marks and the log lines belong to a single row.
        std::size_t members;
        std::string items;
        // The first mark stands for members, the second for shared items: a newcomer gives {true,
        // false}, a marker or a delete {false, true}, and chat marks neither.
        std::pair<bool, bool> dirty;
        std::size_t hellos; // own "hi" heard by the relay so far
        std::size_t applied;
        std::size_t chats;
        const char *log;
    } cases[] = {
        {"a newcomer's hello", say("hi", {{"name", "Bob"}}, "db0000001", "RECV1"), false, 1, "", {true, false}, 2, 0, 0, ""},
        {"a second newcomer within 2 s",
         say("pos", {{"lat", 10.0}, {"lng", 20.0}}, "dc0000001", "RECV1"),
         false,
         2,
         "",
         {true, false},
         2,
         0,
         0,
         ""},
        {"a marker", say("obj", marker("x1", 1, 2), "db0000001", "RECV1"), false, 2, "x1", {false, true}, 2, 0, 0, ""},
        {"the same id again replaces it",
         say("obj", marker("x1", 3, 4), "db0000001", "RECV1"),
         false,
         2,
         "x1",
         {false, true},
         2,
         0,
         0,
         ""},
        {"an own assignment's status",
         say("obj", nlohmann::json{{"id", "a1"}, {"type", "marker"}, {"latlng", {{"lat", 1}, {"lng", 1}}}, {"sar", sar}},
             "db0000001", "RECV1"),
         true,
         2,
         "x1",
         {false, false},
         2,
         1,
         0,
         ""},
        {"a status the workbench does not take",
         say("obj", nlohmann::json{{"id", "a2"}, {"type", "marker"}, {"latlng", {{"lat", 1}, {"lng", 1}}}, {"sar", sar}},
             "db0000001", "RECV1"),
         false,
         2,
         "x1,a2",
         {false, true},
         2,
         2,
         0,
         ""},
        {"a delete", say("del", {{"id", "x1"}}, "db0000001", "RECV1"), false, 2, "a2", {false, true}, 2, 2, 0, ""},
        {"chat",
         say("chat", {{"id", "db0000001:1"}, {"type", "text"}, {"content", "hello"}, {"name", "Bob"}}, "db0000001", "RECV1"),
         false,
         2,
         "a2",
         {false, false},
         2,
         2,
         1,
         ""},
        {"a detection",
         say("cot", {{"uid", "x"}}, "db0000001", "RECV1"),
         false,
         2,
         "a2",
         {false, false},
         2,
         2,
         1,
         "[sync] detection from db0000001"},
        {"another session's hello",
         say("hi", {{"name", "Eve"}}, "de0000001", "OTHER"),
         false,
         2,
         "a2",
         {false, false},
         2,
         2,
         1,
         ""},
        {"an echo of the own peer id",
         say("hi", {{"name", "Me"}}, "da0000001", "RECV1"),
         false,
         2,
         "a2",
         {false, false},
         2,
         2,
         1,
         ""},
        {"text that is no message", QByteArray("{not json"), false, 2, "a2", {false, false}, 2, 2, 1, ""},
    };
    for (const auto &c : cases) {
        hooks.logLines.clear();
        hooks.applies = c.applies;
        // Handed straight to the model rather than sent through the relay, so its effects can be
        // checked on the next line. Only the model's own answers travel over the link.
        m.handleText(QString::fromUtf8(c.text));
        EXPECT_EQ(m.session()->members().all().size(), c.members) << c.what;
        EXPECT_EQ(idsOf(m.board().items()), c.items) << c.what;
        EXPECT_EQ(m.takeDirty(), c.dirty) << c.what;
        EXPECT_EQ(hooks.applied.size(), c.applied) << c.what;
        EXPECT_EQ(hooks.chats.size(), c.chats) << c.what;
        EXPECT_EQ(hooks.logLines.join('\n'), QString::fromUtf8(c.log)) << c.what;
        // An answering hello has to reach the relay before it is counted. The count starts at 1
        // from the opening; Bob's arrival makes it 2, and the second newcomer, at the same clock
        // time, adds none.
        settle(50);
        std::size_t hellos = 0;
        for (const SyncMessage &message : sent())
            hellos += message.type == "hi" ? 1 : 0;
        EXPECT_EQ(hellos, c.hellos) << c.what;
    }
    ASSERT_FALSE(hooks.chats.empty());
    ASSERT_FALSE(hooks.applied.empty());
    EXPECT_EQ(hooks.chats.back(), std::make_pair(QStringLiteral("Bob"), QStringLiteral("hello")));
    EXPECT_EQ(hooks.applied.front().first, "a1");
    EXPECT_EQ(hooks.applied.front().second, sar);
    // These are peer ids despite the method's name: Bob gave a name and is still listed as
    // db0000001. The own id and the peer from the other session are absent.
    EXPECT_EQ(m.peerNames(), (std::vector<QString>{QStringLiteral("db0000001"), QStringLiteral("dc0000001")}));
}

TEST_F(TeamSyncModelRelayTest, SharedItemsReachTheLayersUnlessTheWorkbenchHoldsThem)
{
    REQUIRE_RELAY();
    // In place before joining, so that the "own1" received later meets an item the workbench
    // already holds.
    hooks.items = {marker("own1", 0, 0)};
    TeamSyncModel &m = joined(QStringLiteral("LAYER1"));
    const auto line = [](const std::string &id, const std::string &type, std::vector<std::pair<double, double>> points) {
        nlohmann::json latlngs = nlohmann::json::array();
        for (const auto &[lat, lng] : points)
            latlngs.push_back({{"lat", lat}, {"lng", lng}});
        return nlohmann::json{{"id", id}, {"type", type}, {"name", id}, {"latlngs", latlngs}};
    };
    nlohmann::json described = marker("p1", 10, 20);
    described["desc"] = "by the gate";
    described["color"] = "#ff0000";
    const nlohmann::json items[] = {
        described,
        marker("own1", 5, 5), // the workbench shows its own copy
        line("l1", "line", {{1, 2}, {3, 4}}),
        line("l2", "line", {{1, 2}}), // one point: no line
        line("a1", "polygon", {{0, 0}, {0, 1}, {1, 1}}),
    };
    for (const nlohmann::json &item : items)
        m.handleText(QString::fromUtf8(say("obj", item, "db0000001", "LAYER1")));
    m.showTeamObjects();
    ASSERT_FALSE(hooks.objects.empty());
    // Only p1 is left: own1 is held back as the workbench's own, and the lines and the area go to
    // the other layer.
    ASSERT_EQ(hooks.objects.back().size(), 1u);
    const vesk::gis::document::LivePoint &point = hooks.objects.back().front();
    EXPECT_EQ(point.label, "p1");
    EXPECT_EQ(point.detail, "by the gate");
    EXPECT_EQ(point.colour, "#ff0000");
    EXPECT_DOUBLE_EQ(point.lat, 10);
    EXPECT_DOUBLE_EQ(point.lon, 20);
    ASSERT_FALSE(hooks.lines.empty());
    const struct {
        const char *name;
        // Items carry latitude first and the layer takes longitude first, so l1's {1, 2}, {3, 4}
        // becomes {2, 1}, {4, 3}. The area's three points become four, the last equal to the
        // first.
        std::vector<std::pair<double, double>> points; // (lng, lat)
    } lines[] = {
        {"l1", {{2, 1}, {4, 3}}}, {"a1", {{0, 0}, {1, 0}, {1, 1}, {0, 0}}}, // an area closes on its first point
    };
    ASSERT_EQ(hooks.lines.back().size(), std::size(lines));
    for (std::size_t i = 0; i < std::size(lines); ++i) {
        EXPECT_EQ(hooks.lines.back()[i].label, QString::fromUtf8(lines[i].name));
        ASSERT_EQ(hooks.lines.back()[i].paths.size(), 1u);
        EXPECT_EQ(hooks.lines.back()[i].paths[0], lines[i].points) << lines[i].name;
    }
}

TEST_F(TeamSyncModelRelayTest, ChatBeyondTheRateIsDroppedAndLogged)
{
    REQUIRE_RELAY();
    TeamSyncModel &m = joined(QStringLiteral("RATE1"));
    // Five more than one second allows. The clock stands still during the loop, so all of them
    // fall into the same second.
    const int burst = SyncBoard::kMaxChatLinesPerSecond + 5;
    for (int i = 0; i < burst; ++i)
        m.handleText(QString::fromUtf8(
            say("chat", {{"id", "db0000001:" + std::to_string(i)}, {"type", "text"}, {"content", "line"}, {"name", "Bob"}},
                "db0000001", "RATE1")));
    EXPECT_EQ(hooks.chats.size(), std::size_t(SyncBoard::kMaxChatLinesPerSecond));
    m.logDropped();
    // The limit is spelled out in this text, so a change to kMaxChatLinesPerSecond needs a change
    // here as well.
    EXPECT_EQ(hooks.logLines, QStringList{QStringLiteral("[sync] chat faster than 20 lines a second: 5 lines dropped")});
    clock += 1000; // the next second takes lines again
    m.handleText(QString::fromUtf8(
        say("chat", {{"id", "db0000001:x"}, {"type", "text"}, {"content", "later"}, {"name", "Bob"}}, "db0000001", "RATE1")));
    EXPECT_EQ(hooks.chats.back().second, "later");
}

TEST_F(TeamSyncModelRelayTest, WithoutTheWindowsChatLinesGoToThePanesOwnBox)
{
    REQUIRE_RELAY();
    // Set before joined(), because the hooks are handed over when the model is made.
    withChat = false;
    TeamSyncModel &m = joined(QStringLiteral("OWN1"));
    reports.clear();
    const struct {
        nlohmann::json chat;
        const char *line;
        const char *status;
    } cases[] = {
        {{{"id", "db0000001:1"}, {"type", "text"}, {"content", "hello"}, {"name", "Bob"}}, "chat:Bob:hello", "Bob: hello"},
        {{{"id", "db0000001:2"}, {"type", "text"}, {"content", "who"}},
         "chat:Unknown:who",
         "Unknown: who"}, // a chat without a name is read as Unknown,
    };
    for (const auto &c : cases) {
        m.handleText(QString::fromUtf8(say("chat", c.chat, "db0000001", "OWN1")));
        EXPECT_EQ(reports.last(), c.line);
        EXPECT_EQ(hooks.statuses.last(), c.status);
    }
    // Each line also raises a notice, besides the chat signal and the status checked above.
    EXPECT_EQ(hooks.notices.size(), std::size(cases));
}

TEST_F(TeamSyncModelRelayTest, StaleMembersLeaveTheNamesAndGoWhenCleared)
{
    REQUIRE_RELAY();
    TeamSyncModel &m = joined(QStringLiteral("STALE1"));
    // One member with a position and one with only a hello, because only the first can go stale.
    m.handleText(QString::fromUtf8(say("pos", {{"lat", 10.0}, {"lng", 20.0}}, "dc0000001", "STALE1")));
    m.handleText(QString::fromUtf8(say("hi", {{"name", "Nowhere"}}, "dd0000001", "STALE1")));
    EXPECT_FALSE(m.sweepStale()) << "just heard";
    EXPECT_EQ(m.memberPosition("dc0000001"), std::make_optional(std::make_pair(10.0, 20.0)));
    EXPECT_EQ(m.memberPosition("dd0000001"), std::nullopt) << "no position yet";
    // After 46 s of silence the placed member counts as stale, and sweepStale() turns from false
    // to true.
    clock += 46'000;
    EXPECT_TRUE(m.sweepStale());
    EXPECT_EQ(m.peerNames(), std::vector<QString>{QStringLiteral("dd0000001")}) << "never placed, never stale";
    EXPECT_EQ(m.memberPosition("dc0000001"), std::make_optional(std::make_pair(10.0, 20.0))) << "kept grey where last seen";
    m.clearStaleMembers();
    EXPECT_EQ(hooks.staleContactsCleared, 1);
    EXPECT_EQ(m.memberPosition("dc0000001"), std::nullopt);
    // Clearing removes only the stale member; dd0000001, which never had a position, remains.
    EXPECT_EQ(m.session()->members().all().size(), 1u);
}

TEST_F(TeamSyncModelRelayTest, LeavingEmptiesTheLayersAndEndsTheSession)
{
    REQUIRE_RELAY();
    TeamSyncModel &m = joined(QStringLiteral("LEAVE1"));
    // Puts an item on the board first, so that finding it empty after leave() shows that leaving
    // cleared it.
    m.handleText(QString::fromUtf8(say("obj", marker("x1", 1, 2), "db0000001", "LEAVE1")));
    reports.clear();
    m.leave();
    EXPECT_EQ(reports, QStringList{QStringLiteral("ended")});
    EXPECT_FALSE(m.inSession());
    EXPECT_EQ(m.link()->status(), SyncLink::Off);
    EXPECT_TRUE(m.board().items().empty());
    ASSERT_FALSE(hooks.team.empty());
    // Leaving hands each layer an empty list. The last list recorded is the one that counts, since
    // earlier ones may hold items.
    EXPECT_TRUE(hooks.team.back().empty());
    EXPECT_TRUE(hooks.objects.back().empty());
    EXPECT_TRUE(hooks.lines.back().empty());
    EXPECT_FALSE(m.sendChat(QStringLiteral("hello")));
    m.handleText(QString::fromUtf8(say("obj", marker("x2", 1, 2), "db0000001", "LEAVE1")));
    EXPECT_TRUE(m.board().items().empty()) << "out of a session nothing is taken";
}
