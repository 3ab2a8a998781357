// Team Sync in the main window: its action and side page, --panel teamsync,
// session invites filling the join form, and the pane's hooks onto the
// document's live layers, the chat, the team pane and the connected count,
// with a relay on 127.0.0.1 and a scripted member on the other side.
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/owners/StatusBarOwner.h"
#include "app/mainwindow/panes/TeamSyncWiring.h"

#include "app/kit/ChatPane.h"
#include "app/kit/CommandBar.h"
#include "app/kit/SidePanel.h"
#include "app/sync/SyncCodes.h"
#include "app/sync/ui/TeamSyncPane.h"
#include "geo/ShareLink.h"
#include "app/team/ui/TeamPane.h"
#include "app/workbench/GisWorkbench.h"
#include "gis/document/GisDocument.h"
#include "links/cot/CotWriter.h"
#include "tests/app/sync/SyncRelay.h"
#include "tests/app/team/QuietTeamSettings.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/EngineServicesFixture.h"

#include <QAction>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QTextBrowser>
#include <QToolButton>

#include <gtest/gtest.h>

using vesk::app::sync::ui::TeamSyncPane;

using namespace vesk::app::mainwindow;
using vesk::test::SyncRelay;
using vesk::test::waitUntil;

namespace {

// Adds nothing to QuietTeamSettings. TEST_F takes the suite name from the fixture class, so these
// tests form a suite of their own.
class WindowTeamSyncTest : public vesk::app::test::QuietTeamSettings {};

// Gives the first live layer with exactly this name, or null when there is none; an ordinary layer
// of the same name is passed over. The layer belongs to the document, so the tests look it up
// afresh after each wait instead of keeping the pointer.
const vesk::gis::document::GisLayer *liveLayer(MainWindow &window, const QString &name)
{
    for (const vesk::gis::document::GisLayer *layer : window.workbench()->document()->layers())
        if (layer->live && layer->name == name)
            return layer;
    return nullptr;
}

// Builds the text a scripted member sends, with the session's own encoder, so the wire format is
// not written out a second time here. `from` is the sender's peer id and `code` the session code.
QByteArray envelope(const std::string &type, const nlohmann::json &data, const std::string &from, const std::string &code)
{
    return QByteArray::fromStdString(
        vesk::app::sync::SyncSession::encodeEnvelope(vesk::app::sync::SyncMessage{type, data, from, code}));
}

} // namespace

TEST_F(WindowTeamSyncTest, ActionPageAndPanel)
{
    MainWindow window{vesk::test::engineServices()};
    TeamSyncPane *pane = window.teamSync()->pane();
    ASSERT_NE(pane, nullptr);
    // A negative index would mean the pane never got a page, and the order check below would then
    // pass for nothing.
    ASSERT_GE(window.teamSync()->page(), 0);
    EXPECT_TRUE(window.shell().sidePanel->isAncestorOf(pane));
    EXPECT_LT(window.teamSync()->page(), window.teamPage()); // placed before the TAK Server page
    QAction *action = window.action(QString::fromUtf8("Team &Sync…"));
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->iconText(), "Team Sync");
    EXPECT_EQ(action->toolTip(), "Share a live map with your team on one session code: positions and markers");
    // -1 is no page, so the panel is asked to leave its page before the action, and again before
    // showPane, is tried.
    window.showSidePage(-1);
    action->trigger();
    EXPECT_EQ(window.shell().sidePanel->currentIndex(), window.teamSync()->page());
    EXPECT_FALSE(window.statusBarOwner()->statusText().contains("not part of this build"));
    window.showSidePage(-1);
    EXPECT_TRUE(window.showPane("teamsync"));
    EXPECT_EQ(window.shell().sidePanel->currentIndex(), window.teamSync()->page());
}

TEST_F(WindowTeamSyncTest, AnInviteFillsTheJoinForm)
{
    MainWindow window{vesk::test::engineServices()};
    TeamSyncPane *pane = window.teamSync()->pane();
    window.showSidePage(-1);
    // One link sets three fields: the code, the transport (index 1, which takes an address) and
    // the address itself.
    EXPECT_TRUE(window.openLinkText("quorvale://sync?code=ABC123&bridge=ws://127.0.0.1:9/team"));
    EXPECT_EQ(pane->codeEdit()->text(), "ABC123");
    EXPECT_EQ(pane->transportBox()->currentIndex(), 1);
    EXPECT_EQ(pane->addressEdit()->text(), "ws://127.0.0.1:9/team");
    EXPECT_EQ(pane->statusLabel()->text(), "Session ABC123 is ready to join.");
    EXPECT_EQ(window.shell().sidePanel->currentIndex(), window.teamSync()->page());
    EXPECT_FALSE(pane->inSession()); // the user presses Join
    // Without a bridge in the link only the code is replaced.
    EXPECT_TRUE(window.openLinkText("quorvale://sync?code=QRS"));
    EXPECT_EQ(pane->codeEdit()->text(), "QRS");
    EXPECT_EQ(pane->transportBox()->currentIndex(), 1); // the chosen transport stays
}

TEST_F(WindowTeamSyncTest, InvitesOpenForEveryCodeTheProgramMakesAndRefusalsSayWhy)
{
    MainWindow window{vesk::test::engineServices()};
    TeamSyncPane *pane = window.teamSync()->pane();
    // Every character a made code may hold besides letters and digits, as a
    // link carries it: percent-encoded (upper or lower case hex), in both
    // link forms.
    const struct {
        char c;
        const char *encoded;
    } specials[] = {{'+', "%2B"}, {'=', "%3D"}, {'*', "%2a"}, {'#', "%23"}, {'$', "%24"}, {'%', "%25"}, {'@', "%40"}, {'-', "-"}};
    // Each special stands twice in the code, so decoding only the first one would show. For '#'
    // the code is K7#Q2#Z and the link carries K7%23Q2%23Z; left bare, the '#' would start the
    // URL's fragment and cut the code to K7.
    for (const auto &s : specials) {
        const std::string code = std::string("K7") + s.c + "Q2" + s.c + "Z";
        SCOPED_TRACE(code);
        const std::string encoded = std::string("K7") + s.encoded + "Q2" + s.encoded + "Z";
        for (const std::string link : {"quorvale://sync?code=" + encoded, "https://quorvale.app/go/sync?code=" + encoded}) {
            // Emptied for each link, so the second form cannot pass on the text the first one
            // left.
            pane->codeEdit()->clear();
            EXPECT_TRUE(window.openLinkText(QString::fromStdString(link)))
                << link << " " << window.statusBarOwner()->statusText().toStdString();
            EXPECT_EQ(pane->codeEdit()->text().toStdString(), code);
            EXPECT_EQ(pane->statusLabel()->text().toStdString(), "Session " + code + " is ready to join.");
        }
        // Normalizing must change nothing here, or the form would show one code and the session
        // would use another.
        EXPECT_EQ(vesk::app::sync::normalizeSessionCode(code), code) << "joining keeps the code as it came";
    }
    // Codes as the program makes them, in links as the program writes them.
    for (int i = 0; i < 200; ++i) {
        vesk::geo::SharePayload invite;
        invite.kind = vesk::geo::SharePayload::Kind::Sync;
        invite.code = vesk::app::sync::makeSessionCode();
        const std::optional<std::string> link = vesk::geo::encodeShareLink(invite);
        // Must stop the test on failure, because the link is dereferenced next and an empty
        // optional has no value to read.
        ASSERT_TRUE(link.has_value()) << invite.code;
        ASSERT_TRUE(window.openLinkText(QString::fromStdString(*link))) << *link;
        // The edit still holds the previous round's code, so a link that was accepted but not
        // applied shows up as a mismatch.
        ASSERT_EQ(pane->codeEdit()->text().toStdString(), invite.code) << *link;
    }
    // A refused link leaves the form as it was and says why where the user
    // looks, not only in the log.
    pane->codeEdit()->setText("KEPT1");
    // The first two decode to "AB CD" and "AB&CD": the escaped ampersand belongs to the code and
    // does not split the query, so it is the character that is refused. The fourth has an
    // acceptable code but an http bridge, and the last names another action in the link's host
    // part.
    const struct {
        const char *link;
        const char *reason;
    } refused[] = {
        {"quorvale://sync?code=AB%20CD", "invalid-code"},
        {"quorvale://sync?code=AB%26CD", "invalid-code"},
        {"quorvale://sync?code=", "invalid-code"},
        {"quorvale://sync?code=ABC&bridge=http%3A%2F%2Frelay", "invalid-bridge"},
        {"quorvale://join?code=ABC", "unknown-action"},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.link);
        EXPECT_FALSE(window.openLinkText(QString::fromUtf8(r.link)));
        const QString sentence = QStringLiteral("That link could not be opened: %1.").arg(QString::fromUtf8(r.reason));
        EXPECT_EQ(window.statusBarOwner()->statusText(), sentence);
        // This holds for the bad bridge too: its code ABC is as good as the QRS accepted in the
        // invite test, yet it is not filled in, since one bad part refuses the link.
        EXPECT_EQ(pane->codeEdit()->text(), "KEPT1");
    }
    // 129 letters, each acceptable by itself, so only the length can be the reason.
    const std::string tooLong = "quorvale://sync?code=" + std::string(129, 'A');
    EXPECT_FALSE(window.openLinkText(QString::fromStdString(tooLong)));
    EXPECT_EQ(window.statusBarOwner()->statusText(), "That link could not be opened: invalid-code.");
}

// One session runs through the whole test and later steps build on earlier ones: the TAK contact
// added near the start is still the one counted at the end.
TEST_F(WindowTeamSyncTest, ASessionReachesTheMapTheChatAndTheCount)
{
    VESK_REQUIRE_TOOL(SyncRelay::available(), "node and the ws package in tests/reference/links");
    SyncRelay relay;
    ASSERT_TRUE(relay.start());
    // Eve is on the relay before the window joins. WIN1 has to match the code typed into the form
    // and the one in each envelope.
    ASSERT_TRUE(relay.member("eve", "WIN1"));
    MainWindow window{vesk::test::engineServices()};
    TeamSyncPane *pane = window.teamSync()->pane();
    // joinSession takes no arguments, so the form is filled in first.
    pane->transportBox()->setCurrentIndex(1);
    pane->addressEdit()->setText(relay.address());
    pane->codeEdit()->setText("WIN1");
    pane->nameEdit()->setText("Ann");
    ASSERT_TRUE(pane->joinSession());
    // A true return from joinSession only means the join has begun. The wait runs the event loop
    // until the link is open, and only then does Eve speak.
    ASSERT_TRUE(waitUntil([&] { return pane->link()->status() == vesk::app::sync::SyncLink::Open; }, 10000));

    // A member's position: the live layer "Team" and the counts.
    relay.say("eve", envelope("pos", {{"lat", 46.5}, {"lng", 7.25}, {"name", "Eve"}}, "de0000001", "WIN1"));
    // The layer may exist before it holds anything, so both are waited for; the null test has to
    // come first.
    ASSERT_TRUE(
        waitUntil([&] { return liveLayer(window, "Team") && !liveLayer(window, "Team")->features.features.empty(); }, 10000));
    // Eve alone: the window's own user, Ann, is not drawn in this layer.
    EXPECT_EQ(liveLayer(window, "Team")->features.features.size(), 1u);
    EXPECT_EQ(window.shell().commandBar->connectedButton()->text(), "1 connected");
    vesk::links::cot::SelfReport r;
    r.uid = "ANDROID-1";
    r.callsign = "Tak One";
    r.lat = 46;
    r.lon = 7;
    r.endpoint = "10.0.0.9:4242:tcp";
    // Handed straight to the team pane, so no TAK server is needed. The total becomes 1 in the
    // session plus 1 over TAK, 2 in all.
    ASSERT_TRUE(window.teamPane()->injectCot(vesk::links::cot::writeSelf(r, QDateTime::currentMSecsSinceEpoch()), "Test", false));
    // The roster and the counts follow at the team pane's next refresh.
    ASSERT_TRUE(waitUntil([&] { return pane->countLabel()->text() == "2 connected: 1 in this session, 1 over TAK"; }, 5000))
        << pane->countLabel()->text().toStdString();
    EXPECT_TRUE(waitUntil([&] { return window.shell().commandBar->connectedButton()->text() == "2 connected"; }, 5000))
        << window.shell().commandBar->connectedButton()->text().toStdString();

    // Shared items: a marker and a line on their own live layers.
    relay.say("eve",
              envelope("obj", {{"id", "e1"}, {"name", "Cache"}, {"latlng", {{"lat", 46.4}, {"lng", 7.2}}}}, "de0000001", "WIN1"));
    // The message names no item type: a single `latlng` ends up in "Team Objects", a `latlngs`
    // list in "Team Objects Lines".
    relay.say("eve",
              envelope("obj",
                       {{"id", "e2"}, {"name", "Path"}, {"latlngs", {{{"lat", 46}, {"lng", 7}}, {{"lat", 47}, {"lng", 8}}}}},
                       "de0000001", "WIN1"));
    ASSERT_TRUE(waitUntil([&] { return liveLayer(window, "Team Objects") && liveLayer(window, "Team Objects Lines"); }, 10000));
    // Eve sent no colour with the line, so this stroke is the program's own choice.
    EXPECT_EQ(liveLayer(window, "Team Objects Lines")->style.stroke, QColor("#f97316"));

    // Chat both ways through the window's chat pane.
    const qsizetype heard = relay.heard("eve").size();
    // The spaces around the text are dropped before sending: Eve is to hear exactly "on my way".
    EXPECT_TRUE(window.sendChat("  on my way "));
    ASSERT_TRUE(waitUntil([&] { return relay.heard("eve").size() > heard; }, 10000));
    bool chatHeard = false;
    // Searches everything she has heard, as other envelopes lie among the chat. The match relies
    // on compact JSON, with no space after the colon.
    for (const QByteArray &text : relay.heard("eve"))
        chatHeard = chatHeard || text.contains("\"content\":\"on my way\"");
    EXPECT_TRUE(chatHeard);
    relay.say("eve", envelope("chat", {{"id", "de0000001:5"}, {"name", "Eve"}, {"content", "copy"}}, "de0000001", "WIN1"));
    auto *log = window.chatPane()->findChild<QTextBrowser *>(QStringLiteral("ChatLog"));
    ASSERT_TRUE(waitUntil([&] { return log->toPlainText().contains("copy"); }, 10000));
    // Checked without a wait: once the chat pane shows the message, the log line has to be there
    // as well.
    EXPECT_TRUE(window.statusBarOwner()->logLines().join('\n').contains("Chat from Eve: copy"));

    // A change of the document sends the new item after the send delay.
    vesk::gis::document::GisLayer drawn;
    drawn.name = "Drawn";
    drawn.features.kind = vesk::gis::GeometryKind::Point;
    vesk::gis::Feature f;
    // This id becomes the last part of the shared item's id below.
    f.id = 1;
    f.geometry.kind = vesk::gis::GeometryKind::Point;
    f.geometry.parts = {{vesk::gis::Coord{8.5, 47.5}}};
    drawn.features.features.push_back(f);
    const uint64_t id = window.workbench()->document()->addLayer(std::move(drawn));
    // The shared id joins the layer's id and the feature's id: feature 1 in layer 12 would be
    // kq:12:1.
    const std::string itemId = "kq:" + std::to_string(id) + ":1";
    ASSERT_TRUE(waitUntil(
        [&] {
            // The closing quote is part of the match, so kq:12:1 is not found inside kq:12:10.
            for (const QByteArray &text : relay.heard("eve"))
                if (text.contains(QByteArray::fromStdString("\"id\":\"" + itemId + "\"")))
                    return true;
            return false;
        },
        10000));

    // The team pane knows the member as a Team Sync peer; leaving empties the layers.
    pane->leaveSession();
    // No wait here: the layers have to be gone or empty by the time leaveSession returns.
    for (const char *name : {"Team", "Team Objects", "Team Objects Lines"}) {
        const vesk::gis::document::GisLayer *layer = liveLayer(window, name);
        EXPECT_TRUE(!layer || layer->features.features.empty()) << name;
    }
    // Eve no longer counts, but the TAK contact does not depend on the session: 2 less 1 leaves 1.
    EXPECT_EQ(window.shell().commandBar->connectedButton()->text(), "1 connected");
}
