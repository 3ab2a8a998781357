// The Team Sync pane: its form and settings, joining and leaving with their
// status texts, the code buttons, the member list and the live layers, and
// what it sends and takes in, with a relay on 127.0.0.1 carrying the
// session between two panes and scripted members.
#include "tests/app/sync/SyncPaneFixture.h"
#include "tests/app/sync/SyncRelay.h"
#include "tests/app/sync/SyncRelayTexts.h"
#include "tests/links/LinkTestTools.h"
#include "tests/support/TestEnvironment.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QRegularExpression>
#include <QTreeWidget>

using vesk::app::kit::QrDialog;
using vesk::app::kit::qrImage;

using namespace vesk::app::sync;
using namespace vesk::app::sync::ui;
using vesk::app::test::RecordedHooks;
using vesk::app::test::SyncPaneTest;
using vesk::links::test::waitUntil;
using namespace vesk::app::sync::test;
using vesk::test::SyncRelay;

TEST_F(SyncPaneTest, FormFromEmptySettings)
{
    RecordedHooks h;
    TeamSyncPane *p = pane(h, "da0000001");
    EXPECT_EQ(p->transportBox()->currentText(), "Local network");
    EXPECT_EQ(p->transportBox()->count(), 3);
    EXPECT_EQ(p->transportBox()->itemData(2).toString(), "p2p");
    // isHidden() reads the widget's own flag, so the result does not depend on whether the pane
    // around it is on screen.
    EXPECT_TRUE(p->addressEdit()->isHidden());
    EXPECT_TRUE(p->addressCaption()->isHidden());
    EXPECT_EQ(p->codeEdit()->placeholderText(), "Session code");
    EXPECT_TRUE(p->nameEdit()->text().isEmpty());
    // The suggested name is a capitalised word, a hyphen and a number from 10 to 99. It is only a
    // placeholder; the field itself stays empty until a join needs a name.
    EXPECT_TRUE(QRegularExpression("^[A-Z][a-z]+-[1-9][0-9]$").match(p->nameEdit()->placeholderText()).hasMatch())
        << p->nameEdit()->placeholderText().toStdString();
    EXPECT_EQ(p->roleBox()->currentText(), "Member");
    EXPECT_EQ(p->roleBox()->count(), 6);
    EXPECT_EQ(p->joinButton()->text(), "Join Session");
    EXPECT_EQ(p->joinButton()->property("role").toString(), "primary");
    EXPECT_EQ(p->statusLabel()->text(), "Not in a session.");
    EXPECT_EQ(p->countLabel()->text(), "Nobody connected yet. Join a session, or turn on nearby TAK on the TAK Server page.");
    EXPECT_EQ(p->memberTree()->topLevelItemCount(), 0);
    EXPECT_TRUE(p->clearButton()->isHidden());
    EXPECT_TRUE(h.team.empty()); // out of a session "Team" is left alone
    EXPECT_FALSE(p->chatInput()->isEnabled());
    EXPECT_EQ(p->chatInput()->placeholderText(), "Join a session, or turn on nearby TAK, to message people");
}

TEST_F(SyncPaneTest, TransportChoiceIsSavedAtOnce)
{
    RecordedHooks h;
    TeamSyncPane *p = pane(h, "da0000001");
    // The saved keys do not follow the labels: index 0, shown as "Local network", is stored as
    // "mesh", while "lan" is index 1, the one that needs an address. The pane starts at index 0,
    // so beginning with 1 makes every row a real change of the box, which is when Qt signals it.
    const struct {
        int index;
        const char *key;
        bool addressShown;
    } rows[] = {{1, "lan", true}, {2, "p2p", false}, {0, "mesh", false}};
    for (const auto &r : rows) {
        p->transportBox()->setCurrentIndex(r.index);
        EXPECT_EQ(QSettings().value("sync/transport").toString(), r.key);
        EXPECT_EQ(!p->addressEdit()->isHidden(), r.addressShown) << r.key;
        EXPECT_EQ(!p->addressCaption()->isHidden(), r.addressShown) << r.key;
    }
    // "ws" is not a key the box saves, yet it is read as index 1. A role that is not in the list
    // falls back to the first entry. Both are seen on a new pane built after the settings were
    // written.
    QSettings().setValue("sync/transport", "ws");
    QSettings().setValue("sync/role", "Astronaut");
    TeamSyncPane *again = pane(h, "da0000001");
    EXPECT_EQ(again->transportBox()->currentIndex(), 1);
    EXPECT_EQ(again->roleBox()->currentIndex(), 0);
}

TEST_F(SyncPaneTest, JoinRefusalsKeepTheFormOpen)
{
    RecordedHooks h;
    TeamSyncPane *p = pane(h, "da0000001");
    p->transportBox()->setCurrentIndex(1);
    // An address of spaces alone counts as missing. The refusal comes with the name already filled
    // in, so the next try has one.
    p->addressEdit()->setText("   ");
    p->nameEdit()->clear();
    EXPECT_FALSE(p->joinSession());
    EXPECT_EQ(p->statusLabel()->text(), "Enter the hub's address, or choose another way to carry the session.");
    EXPECT_FALSE(p->nameEdit()->text().isEmpty()); // a random name was put in
    EXPECT_TRUE(p->codeEdit()->isEnabled());
    // "Unknown" is refused as a name in any mix of upper and lower case, with the same text as a
    // missing name.
    p->nameEdit()->setText("uNkNoWn");
    EXPECT_FALSE(p->joinSession());
    EXPECT_EQ(p->statusLabel()->text(), "Enter the name your team will see.");
    EXPECT_FALSE(p->inSession());
    EXPECT_EQ(p->joinButton()->text(), "Join Session");
}

TEST_F(SyncPaneTest, ARefusedRelayEndsTheJoinWithItsReason)
{
    RecordedHooks h;
    TeamSyncPane *p = pane(h, "da0000001");
    // Nothing listens on a free port, so the connection is refused by the system itself and no
    // relay is needed.
    const int port = vesk::links::test::freePort();
    p->transportBox()->setCurrentIndex(1);
    p->addressEdit()->setText(QStringLiteral("127.0.0.1:%1").arg(port));
    // Blanks are removed inside the code as well as around it, and letters are raised: " ab cd "
    // becomes "ABCD".
    p->codeEdit()->setText(" ab cd ");
    p->nameEdit()->setText("Ann");
    // True means only that the join has begun. The refusal arrives later through the event loop,
    // which is why the joining state can be checked first.
    ASSERT_TRUE(p->joinSession());
    EXPECT_EQ(p->statusLabel()->text(), "Joining ABCD…");
    EXPECT_EQ(p->codeEdit()->text(), "ABCD");
    EXPECT_EQ(p->addressEdit()->text(), QStringLiteral("ws://127.0.0.1:%1").arg(port));
    EXPECT_EQ(QSettings().value("sync/address").toString(), QStringLiteral("ws://127.0.0.1:%1").arg(port));
    EXPECT_FALSE(p->codeEdit()->isEnabled());
    EXPECT_EQ(p->joinButton()->text(), "Leave Session");
    ASSERT_TRUE(waitUntil([&] { return !p->inSession(); }, 10000));
    EXPECT_EQ(p->statusLabel()->text(), "Could not join: Connection refused");
    ASSERT_FALSE(h.logLines.isEmpty());
    EXPECT_EQ(h.logLines.last(), "[sync] join failed: Connection refused");
    EXPECT_TRUE(p->codeEdit()->isEnabled());
    EXPECT_EQ(p->joinButton()->text(), "Join Session");
    // The failed join also clears the map: the last call to each of the three layers carries an
    // empty list.
    EXPECT_TRUE(h.team.back().empty());
    EXPECT_TRUE(h.objects.back().empty());
    EXPECT_TRUE(h.lines.back().empty());
}

TEST_F(SyncPaneTest, CodeButtonsAndSharedLinks)
{
    RecordedHooks h;
    TeamSyncPane *p = pane(h, "da0000001");
    // A code of blanks counts as none, for the QR dialog and for copying alike, and no dialog is
    // opened.
    p->codeEdit()->setText("  ");
    p->showCodeQr();
    EXPECT_EQ(p->statusLabel()->text(), "There is no code yet. Press New to start a session.");
    EXPECT_TRUE(p->findChildren<QrDialog *>().isEmpty());
    p->copyCode();
    EXPECT_EQ(p->statusLabel()->text(), "There is no code yet. Press New to start a session.");
    p->codeEdit()->setText("ABCD");
    p->copyCode();
    EXPECT_EQ(QApplication::clipboard()->text(), "ABCD");
    EXPECT_EQ(p->statusLabel()->text(), "Code ABCD copied. Read it out or send it to your team.");
    p->showCodeQr();
    const auto dialogs = p->findChildren<QrDialog *>();
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_EQ(dialogs[0]->windowTitle(), "Session Code");
    // Two null images would compare equal, so the image must be shown to exist before it is
    // compared.
    ASSERT_FALSE(dialogs[0]->image().isNull());
    EXPECT_EQ(dialogs[0]->image(), qrImage("ABCD", 260, true)); // the bare code, nothing else
    dialogs[0]->close();
    // A new code has ten characters and is saved at once, without a join.
    p->newCode();
    EXPECT_EQ(p->codeEdit()->text().size(), 10);
    EXPECT_EQ(QSettings().value("sync/code").toString(), p->codeEdit()->text());
    p->readyText("", "ws://10.0.0.5:8787");
    EXPECT_EQ(p->transportBox()->currentIndex(), 0); // an empty code does nothing
    // A code that comes without an address leaves the transport as it is. One with an address, as
    // below, also switches to index 1 and fills the address field.
    p->readyText("QRST", "");
    EXPECT_EQ(p->codeEdit()->text(), "QRST");
    EXPECT_EQ(p->transportBox()->currentIndex(), 0);
    EXPECT_EQ(p->statusLabel()->text(), "Session QRST is ready to join.");
    p->readyText("WXYZ", "ws://10.0.0.5:8787");
    EXPECT_EQ(p->transportBox()->currentIndex(), 1);
    EXPECT_FALSE(p->addressEdit()->isHidden());
    EXPECT_EQ(p->addressEdit()->text(), "ws://10.0.0.5:8787");
    EXPECT_EQ(QSettings().value("sync/code").toString(), "WXYZ");
    // readyText() only prepares the form; joining stays a separate step.
    EXPECT_FALSE(p->inSession());
}

// There is no pane fixture here, so the test names the settings store itself. It removes the key
// at the start, to see the id being made, and again at the end, to leave none behind.
TEST(SyncPeerId, MadeOnceAndKept)
{
    QCoreApplication::setOrganizationName(QStringLiteral("QUORVALE"));
    QCoreApplication::setApplicationName(QStringLiteral("VESKGIS"));
    QSettings().remove("sync/peerId");
    // The id is a "d" followed by eight hex digits, such as d1a2b3c4d.
    const QString id = syncPeerId();
    EXPECT_TRUE(QRegularExpression("^d[0-9a-f]{8}$").match(id).hasMatch()) << id.toStdString();
    EXPECT_EQ(syncPeerId(), id);
    EXPECT_EQ(QSettings().value("sync/peerId").toString(), id);
    QSettings().remove("sync/peerId");
}

TEST(SyncAgeTextTest, Steps)
{
    const struct {
        long long ms;
        const char *text;
    } cases[] = {{59900, "59 s"}, {60000, "1 min"}, {3599000, "59 min"}, {3600000, "1 h"}, {-5000, "0 s"}, {0, "0 s"}};
    for (const auto &c : cases)
        EXPECT_EQ(syncAgeText(c.ms), c.text) << c.ms;
}

// Gives each test its own relay and panes that reach it through the address transport. What a pane
// sent can then be read at the relay, and scripted members can speak to it without a pane of their
// own.
class SyncPaneRelayTest : public SyncPaneTest {
protected:
    void SetUp() override
    {
        SyncPaneTest::SetUp();
        // Without the tools the relay stays unstarted and SetUp still succeeds, so it is up to
        // each test to check for them before it uses the relay.
        if (!SyncRelay::available())
            return;
        ASSERT_TRUE(relay.start());
    }
    // Returns with the link open, so a test can go straight on to what is sent. With `withChat`
    // false the window's chat hooks are left out and the pane falls back on its own chat box.
    TeamSyncPane *joined(RecordedHooks &h, const QString &peerId, const QString &name, const QString &code, bool withChat = true)
    {
        TeamSyncPane *p = pane(h, peerId, withChat);
        p->transportBox()->setCurrentIndex(1);
        p->addressEdit()->setText(relay.address());
        p->codeEdit()->setText(code);
        p->nameEdit()->setText(name);
        EXPECT_TRUE(p->joinSession());
        EXPECT_TRUE(waitUntil([&] { return p->link()->status() == SyncLink::Open; }, 10000));
        return p;
    }
    SyncRelay relay;
};

// Stands first in every test of this fixture, because SetUp does not start the relay when node or
// ws is missing.
#define REQUIRE_RELAY() VESK_REQUIRE_TOOL(SyncRelay::available(), "node and the ws package in tests/reference/links")

TEST_F(SyncPaneRelayTest, OpeningSendsHelloItemsInIdOrderThenPosition)
{
    REQUIRE_RELAY();
    RecordedHooks h;
    // The items are given out of order on purpose: m1 must go out before m2. The third has a
    // number as its id and is not sent at all.
    h.items = {marker("m2", 1, 2), marker("m1", 3, 4), nlohmann::json{{"id", 5}, {"latlng", {{"lat", 1}, {"lng", 1}}}}};
    h.own = std::make_pair(45.5, -73.25);
    // Differs from `own`, so the position that goes out tells which of the two hooks was used.
    h.fix = std::make_pair(1.0, 1.0);
    TeamSyncPane *p = joined(h, "da0000001", "Ann", "OPEN1");
    EXPECT_EQ(p->statusLabel()->text(), "In session OPEN1. Your position and markers are shared.");
    EXPECT_TRUE(p->chatInput()->isEnabled());
    // One hello, two items and one position make the four messages of an opening.
    ASSERT_TRUE(waitUntil([&] { return sentBy(relay, "da0000001").size() >= 4; }, 10000));
    auto sent = sentBy(relay, "da0000001");
    EXPECT_EQ(typesOf(sent), (std::vector<std::string>{"hi", "obj:m1", "obj:m2", "pos"}));
    EXPECT_EQ(sent[0].data["color"], "#00ffff"); // the default TAK team, Cyan
    EXPECT_EQ(sent[0].session, "OPEN1");
    EXPECT_EQ(sent[3].data["lat"], 45.5); // the team pane's position, not the receiver's
    EXPECT_FALSE(sent[3].data.contains("heading"));
    // A change of one marker and then of the other within the send delay: one send, two items.
    relay.command("drop"); // nothing else happens until the link is back
    // Eight is the four messages of the first opening and the four of the second. The status alone
    // would not do, as it may still read Open from before the drop was noticed.
    ASSERT_TRUE(
        waitUntil([&] { return p->link()->status() == SyncLink::Open && sentBy(relay, "da0000001").size() >= 8; }, 15000));
    EXPECT_EQ(p->statusLabel()->text(), "In session OPEN1. Your position and markers are shared.");
    sent = sentBy(relay, "da0000001");
    EXPECT_EQ(typesOf(sent)[4], "hi"); // every opening sends everything again
    EXPECT_EQ(typesOf(sent)[5], "obj:m1");
    h.own.reset(); // the receiver's fix is not asked while the team pane's hook is set
    const std::size_t before = sentBy(relay, "da0000001").size();
    // Only m2 differs at the first call and m1 too at the second. Sending at each call would give
    // m2 before m1; one delayed send reads the items as they are by then and gives both in id
    // order.
    h.items = {marker("m2", 1.5, 2), marker("m1", 3, 4)};
    p->scheduleSend();
    h.items = {marker("m2", 1.5, 2), marker("m1", 3.5, 4)};
    p->scheduleSend();
    // Longer than the send delay, with room for the messages to reach the relay.
    QTest::qWait(400);
    sent = sentBy(relay, "da0000001");
    std::vector<std::string> later;
    for (std::size_t i = before; i < sent.size(); ++i)
        later.push_back(typesOf(sent)[i]);
    EXPECT_EQ(later, (std::vector<std::string>{"obj:m1", "obj:m2"}));
    // The same items again send nothing; a deleted one sends its "del".
    p->sendState();
    h.items = {marker("m1", 3.5, 4)};
    p->sendState();
    QTest::qWait(200);
    sent = sentBy(relay, "da0000001");
    EXPECT_EQ(typesOf(sent).back(), "del:m2");
    // The three are the two changed items and one delete, so the repeated sendState() in between
    // added nothing.
    EXPECT_EQ(sent.size(), before + 3);
}

TEST_F(SyncPaneRelayTest, NewcomersAreAnsweredAtMostOnceInTwoSeconds)
{
    REQUIRE_RELAY();
    RecordedHooks h;
    // The pane reads this clock instead of real time, so the two-second limit is tested by setting
    // numbers, not by waiting. The opening hello goes out at 100000.
    clock = 100'000;
    TeamSyncPane *p = joined(h, "da0000001", "Ann", "NEW1");
    ASSERT_TRUE(waitUntil([&] { return sentBy(relay, "da0000001").size() >= 1; }, 10000));
    auto hellos = [&] {
        int n = 0;
        for (const SyncMessage &m : sentBy(relay, "da0000001"))
            n += m.type == "hi" ? 1 : 0;
        return n;
    };
    // Lets a new scripted member say hello at clock time `at`. The clock is set before the hello
    // is sent, and the new row in the list proves that the pane has taken it in; the extra 150 ms
    // leave time for an answer to reach the relay.
    auto hearFrom = [&](const QString &name, const std::string &peer, qint64 at) {
        EXPECT_TRUE(relay.member(name, "NEW1"));
        clock = at;
        const int before = p->memberTree()->topLevelItemCount();
        relay.say(name, say("hi", nlohmann::json{{"name", name.toStdString()}}, peer, "NEW1"));
        EXPECT_TRUE(waitUntil([&] { return p->memberTree()->topLevelItemCount() > before; }, 10000));
        QTest::qWait(150);
    };
    // 1.5 s after the opening hello, which counts towards the limit, so Bob gets no answer.
    hearFrom("bob", "db0000001", 101'500);
    EXPECT_EQ(hellos(), 1);
    // 2.5 s after the opening hello, so this one is answered and the two seconds start again at
    // 102500.
    hearFrom("carl", "dc0000001", 102'500);
    EXPECT_EQ(hellos(), 2);
    // Only 1 s after the answer to Carl, so the count stays at 2.
    hearFrom("dave", "dd0000001", 103'500);
    EXPECT_EQ(hellos(), 2);
    // The answer goes to everyone, the scripted members included.
    EXPECT_TRUE(waitUntil([&] { return relay.heard("bob").size() >= 1; }, 5000));
    (void)p;
}

TEST_F(SyncPaneRelayTest, TwoPanesShareMembersItemsDeletesAndChat)
{
    REQUIRE_RELAY();
    RecordedHooks ha;
    RecordedHooks hb;
    ha.items = {marker("a1", 10, 20), nlohmann::json{{"id", "a2"},
                                                     {"type", "line"},
                                                     {"name", "Path"},
                                                     {"latlngs", {{{"lat", 1}, {"lng", 2}}, {{"lat", 3}, {"lng", 4}}}}}};
    ha.own = std::make_pair(10.5, 20.5);
    // Bob first: Ann's opening sends her items to whoever is there (a
    // newcomer is answered with a "hi" only).
    TeamSyncPane *b = joined(hb, "db0000001", "Bob", "PAIR1");
    TeamSyncPane *a = joined(ha, "da0000001", "Ann", "PAIR1");
    // Last heard 3000 ms before the clock, which gives the "3 s" in the row below. The contact is
    // not a session member, so it counts as "over TAK" and is left out of peerNames().
    b->setTakContacts({TakContactRow{"ANDROID-1", "Tak One", "Nearby TAK", clock - 3000, 1.0, 2.0, false}});
    // Bob hears Ann's position (her 4 s send, shortened here) and her items.
    ASSERT_TRUE(waitUntil([&] { return !hb.team.empty() && !hb.team.back().empty(); }, 10000));
    ASSERT_TRUE(waitUntil([&] { return !hb.objects.empty() && hb.objects.back().size() == 1; }, 10000));
    ASSERT_TRUE(waitUntil([&] { return !hb.lines.empty() && hb.lines.back().size() == 1; }, 10000));
    EXPECT_EQ(hb.team.back()[0].label, "Ann");
    EXPECT_EQ(hb.team.back()[0].detail, "Ann · Member");
    EXPECT_EQ(hb.team.back()[0].symbol, "tak-ball:#00ffff");
    EXPECT_EQ(hb.objects.back()[0].label, "a1");
    EXPECT_EQ(hb.lines.back()[0].label, "Path");
    // Items carry latitude and longitude, but layer paths hold longitude first: lat 1, lng 2
    // becomes {2, 1}.
    EXPECT_EQ(hb.lines.back()[0].paths[0], (std::vector<std::pair<double, double>>{{2, 1}, {4, 3}}));
    EXPECT_EQ(b->countLabel()->text(), "2 connected: 1 in this session, 1 over TAK");
    EXPECT_EQ(b->peerNames(), std::vector<QString>{"da0000001"});
    // The row count must hold before rows are taken by index, since topLevelItem() gives null past
    // the end.
    ASSERT_EQ(b->memberTree()->topLevelItemCount(), 2);
    EXPECT_EQ(b->memberTree()->topLevelItem(0)->text(0), "Ann");
    EXPECT_EQ(b->memberTree()->topLevelItem(0)->text(2), "0 s");
    EXPECT_EQ(b->memberTree()->topLevelItem(1)->text(1), "Nearby TAK");
    EXPECT_EQ(b->memberTree()->topLevelItem(1)->text(2), "3 s");
    // Ages follow the clock when the list is rebuilt.
    clock += 75'000;
    // Moving the clock does not redraw anything by itself. After 75 s Ann's age reads "1 min", as
    // whole minutes are shown.
    b->refreshMembers();
    EXPECT_EQ(b->memberTree()->topLevelItem(0)->text(2), "1 min");
    // Deleting an item on Ann's side removes it at Bob's.
    ha.items.pop_back();
    // The pane compares the current items with those it sent before, finds a2 gone and sends a
    // delete for it. The marker a1 stays at Bob's.
    a->scheduleSend();
    ASSERT_TRUE(waitUntil([&] { return !hb.lines.empty() && hb.lines.back().empty(); }, 10000));
    ASSERT_EQ(b->sharedItems().size(), 1u);
    // Chat goes both ways, to the window's chat.
    EXPECT_TRUE(a->sendChat("  hello Bob  "));
    ASSERT_TRUE(waitUntil([&] { return !hb.chats.empty(); }, 10000));
    // The text is trimmed before it is sent; one with nothing left after trimming is refused.
    EXPECT_EQ(hb.chats[0], std::make_pair(QString("Ann"), QString("hello Bob")));
    EXPECT_FALSE(a->sendChat("   "));
    // Ann leaves: Bob keeps her until she turns stale, then greys her.
    a->leaveSession();
    // Leaving empties the own list and layer at once, while the others learn of it only through
    // the silence.
    EXPECT_TRUE(ha.team.back().empty());
    EXPECT_TRUE(a->memberTree()->topLevelItemCount() == 0);
    // Makes Ann stale without waiting. The TAK contact is 3 + 75 + 46 = 124 s old by now and still
    // counts as connected, so this limit applies to session members only.
    clock += 46'000;
    // A report of hers still on its way when she left may refresh her for
    // one sweep; she greys again on the next.
    ASSERT_TRUE(waitUntil(
        [&] {
            // All three must hold together: the button for clearing is offered, no member is live,
            // and no redraw is pending, so the layer checked below is the current one.
            return (b->clearButton()->isVisible() || !b->clearButton()->isHidden()) && b->peerNames().empty() &&
                   !b->refreshPending();
        },
        5000));
    EXPECT_EQ(b->countLabel()->text(), "1 connected: 1 over TAK");
    EXPECT_TRUE(b->peerNames().empty());
    EXPECT_EQ(hb.team.back()[0].colour, "#8a8f98");
    EXPECT_TRUE(b->memberTree()->topLevelItem(0)->text(2).startsWith("last seen "));
    // Drops Ann's grey row and calls the window's hook once so that it can clear its own contacts;
    // the TAK row stays.
    b->clearStaleMembers();
    EXPECT_EQ(hb.staleContactsCleared, 1);
    EXPECT_EQ(b->memberTree()->topLevelItemCount(), 1);
    EXPECT_TRUE(hb.team.back().empty());
}

TEST_F(SyncPaneRelayTest, WhatArrivesFromScriptedMembers)
{
    REQUIRE_RELAY();
    RecordedHooks h;
    h.items = {marker("mine", 1, 1)};
    TeamSyncPane *p = joined(h, "da0000001", "Ann", "RECV1", false);
    ASSERT_TRUE(relay.member("eve", "RECV1"));
    // Sends one envelope as Eve and waits until the relay reports another message, then 100 ms
    // more for the pane to take it in. An empty `code` sends it without naming a session.
    auto hear = [&](const std::string &type, const nlohmann::json &data, const std::string &code = "RECV1") {
        const std::size_t before = relay.reports("message").size();
        relay.say("eve", say(type, data, "de0000001", code));
        EXPECT_TRUE(waitUntil([&] { return relay.reports("message").size() > before; }, 5000));
        QTest::qWait(100);
    };
    hear("pos", {{"lat", 1}, {"lng", 2}, {"heading", 90}, {"role", "Medic"}, {"name", "Eve"}, {"color", "#abc"}});
    ASSERT_FALSE(h.team.empty());
    ASSERT_EQ(h.team.back().size(), 1u);
    // A position with a heading is drawn with the "bar" symbol, one without it as a plain
    // "tak-ball". The colour is passed on as it came, in its short form.
    EXPECT_EQ(h.team.back()[0].symbol, "tak-ball-bar:#abc");
    EXPECT_EQ(h.team.back()[0].heading, 90.0);
    EXPECT_EQ(h.team.back()[0].detail, "Eve · Medic");
    // Double-clicks: a member flies there; a member without a position does nothing.
    p->goToRow(p->memberTree()->topLevelItem(0));
    ASSERT_EQ(h.wentTo.size(), 1u);
    EXPECT_EQ(h.wentTo[0], std::make_pair(1.0, 2.0));
    // Items: one moved in place, one with the id of an own item not drawn, one deleted unknown id.
    hear("obj", marker("x1", 5, 5));
    hear("obj", marker("x1", 6, 6));
    hear("obj", marker("mine", 7, 7));
    // x1 was replaced by its second report, and "mine" is kept although it has the id of an own
    // item. Only x1 is drawn, so the layer has one entry where the list has two.
    ASSERT_EQ(p->sharedItems().size(), 2u);
    ASSERT_EQ(h.objects.back().size(), 1u);
    EXPECT_EQ(h.objects.back()[0].lat, 6.0);
    const std::size_t redraws = h.objects.size();
    hear("del", {{"id", "nothing"}});
    // Deleting an unknown id changes no item but still costs one redraw.
    EXPECT_EQ(h.objects.size(), redraws + 1);
    // An assignment status is offered to the workbench only with the session's code.
    h.applies = true;
    nlohmann::json assignment = marker("kq:3:17", 1, 1);
    assignment["sar"] = {{"Status", "Acknowledged"}};
    // Without a session code the status is not applied, and the assignment is kept as a third
    // ordinary item next to x1 and "mine".
    hear("obj", assignment, "");
    EXPECT_TRUE(h.applied.empty());
    EXPECT_EQ(p->sharedItems().size(), 3u);
    assignment["id"] = "kq:3:18";
    hear("obj", assignment);
    ASSERT_EQ(h.applied.size(), 1u);
    EXPECT_EQ(h.applied[0].first, "kq:3:18");
    // The workbench gets the item's id and only the content of its "sar" part.
    EXPECT_EQ(h.applied[0].second, (nlohmann::json{{"Status", "Acknowledged"}}));
    EXPECT_EQ(p->sharedItems().size(), 3u); // taken by the workbench, not kept
    // A detection, and chat without the window's chat hooks: the pane's own box.
    hear("cot", "<event/>");
    EXPECT_EQ(h.logLines.last(), "[sync] detection from de0000001");
    hear("chat", {{"id", "de0000001:1"}, {"content", "hi all"}});
    // The clean chat record names a sender without a name "Unknown".
    ASSERT_EQ(h.statuses.size(), 1u);
    EXPECT_EQ(h.statuses[0], "Unknown: hi all");
    ASSERT_FALSE(h.notices.empty());
    EXPECT_EQ(h.notices.back(), std::make_pair(QString("Unknown"), QString("hi all")));
    // Without the window's hooks a message shows up in three places: the status text, a notice and
    // the pane's chat box. Own messages go into that box too, under the own name.
    EXPECT_TRUE(p->chatLog()->toPlainText().endsWith("Unknown: hi all"));
    EXPECT_TRUE(p->sendChatText("back at you"));
    EXPECT_TRUE(p->chatLog()->toPlainText().endsWith("Ann: back at you"));
    // Hostile texts: deep nesting, no sender and wrong types change nothing.
    const std::size_t members = p->session()->members().size();
    // This is well-formed JSON, only with 30000 arrays around the latitude, so a syntax error
    // cannot be what gets it dropped.
    std::string deep =
        R"({"t":"pos","f":"dz0000001","d":{"lat":)" + std::string(30000, '[') + "1" + std::string(30000, ']') + R"(,"lng":1}})";
    relay.say("eve", QByteArray::fromStdString(deep));
    // The three broken envelopes that name a sender, this one aside, use ids not seen before.
    // Taking any of them in would raise the member count.
    relay.say("eve", say("hi", {{"name", 5}}, "", "RECV1"));
    relay.say("eve", say("del", {{"id", {1, 2}}}, "dw0000001", "RECV1"));
    relay.say("eve", say("pos", {{"lat", {{"a", 1}}}, {"lng", 1}}, "dx0000001", "RECV1"));
    // Nothing visible happens when a text is dropped, so there is no condition to wait for and a
    // fixed time has to do.
    QTest::qWait(400);
    EXPECT_EQ(p->session()->members().size(), members);
    EXPECT_TRUE(p->inSession());
}

TEST_F(SyncPaneRelayTest, CopyAndQrGiveTheRunningSessionsCode)
{
    REQUIRE_RELAY();
    RecordedHooks h;
    TeamSyncPane *p = joined(h, "da0000001", "Ann", "RUN1");
    p->newCode(); // changes only the field during a session
    EXPECT_NE(p->codeEdit()->text(), "RUN1");
    p->copyCode();
    // The code comes from the session that is running, not from the field, which newCode() has
    // just changed.
    EXPECT_EQ(QApplication::clipboard()->text(), "RUN1");
    p->leaveSession();
    EXPECT_EQ(p->statusLabel()->text(), "Not in a session.");
    EXPECT_TRUE(p->codeEdit()->isEnabled());
}

TEST_F(SyncPaneRelayTest, AFloodOfNewItemIdsStopsAtTheCap)
{
    REQUIRE_RELAY();
    RecordedHooks h;
    TeamSyncPane *p = joined(h, "da0000001", "Ann", "FLOOD1");
    // The texts are handed over directly, with no turn of the event loop between them. The redraws
    // they ask for therefore pile up into one, which flushRefresh() then carries out.
    for (std::size_t i = 0; i < TeamSyncPane::kMaxSharedItems + 50; ++i)
        p->handleText(QString::fromUtf8(say("obj", marker("f" + std::to_string(i), 1, 1), "df0000001", "FLOOD1")));
    EXPECT_EQ(p->sharedItems().size(), TeamSyncPane::kMaxSharedItems);
    // Known ids are still updated in place.
    p->handleText(QString::fromUtf8(say("obj", marker("f0", 2, 2), "df0000001", "FLOOD1")));
    // A full list refuses new ids only. The first item is still at the front, so the update
    // replaced it where it stood.
    EXPECT_EQ(p->sharedItems().front()["latlng"]["lat"], 2.0);
    p->flushRefresh();
    ASSERT_FALSE(h.objects.empty());
    EXPECT_EQ(h.objects.back().size(), TeamSyncPane::kMaxSharedItems);
    EXPECT_EQ(h.objects.size(), 1u) << "one redraw for the whole flood";
    // One log line covers all 50 refused items, instead of one line for each.
    EXPECT_EQ(
        h.logLines
            .filter(QStringLiteral("[sync] shared items full at %1: 50 new items not kept").arg(TeamSyncPane::kMaxSharedItems))
            .size(),
        1);
}

TEST_F(SyncPaneRelayTest, AnItemThatCannotBeWrittenIsSkipped)
{
    REQUIRE_RELAY();
    RecordedHooks h;
    nlohmann::json bad = marker("bad", 1, 1);
    bad["name"] = "\xff\xfe"; // not UTF-8: the writer refuses it
    // "bad" sorts before "ok", so the failure comes first and must not stop the item after it.
    h.items = {bad, marker("ok", 2, 2)};
    TeamSyncPane *p = joined(h, "da0000001", "Ann", "BAD1");
    ASSERT_TRUE(waitUntil([&] { return sentBy(relay, "da0000001").size() >= 2; }, 10000));
    // Gives any further message time to arrive, so that the exact list below would show it.
    QTest::qWait(100);
    EXPECT_EQ(typesOf(sentBy(relay, "da0000001")), (std::vector<std::string>{"hi", "obj:ok"}));
    EXPECT_TRUE(p->inSession());
}
