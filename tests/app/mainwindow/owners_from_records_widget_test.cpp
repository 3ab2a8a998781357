// The window's owners built from the record of what they use, without a
// window: the UAS pane's, Team Sync's, the team's, the reference overlays'
// and the plugins' owners reach the globe, the workbench, the messages, the
// side pages, the settings gate and the questions only through the record,
// and a part the record does not give (a team pane, a ribbon) gives the
// empty answer.
#include "app/globe/GlobeView.h"
#include "app/globe/HeightSampler.h"
#include "app/kit/ChatPane.h"
#include "app/mainwindow/panes/OwnerServices.h"
#include "app/mainwindow/panes/PluginHost.h"
#include "app/mainwindow/panes/ReferenceOverlaysWiring.h"
#include "app/mainwindow/panes/TeamSyncWiring.h"
#include "app/mainwindow/panes/TeamWiring.h"
#include "app/mainwindow/panes/UasWiring.h"
#include "app/sync/ui/TeamSyncPane.h"
#include "app/team/ui/TeamPane.h"
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/WorkbenchHost.h"
#include "gis/document/GisDocument.h"
#include "links/cot/CotWriter.h"
#include "plugins/PluginHostHooks.h"
#include "plugins/manager/PluginManager.h"
#include "uas/ui/UasPane.h"
#include "uas/ui/UasVideo.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/GlobeServicesFixture.h"
#include "tests/support/TestEnvironment.h"

#include <QAction>
#include <QCoreApplication>
#include <QDateTime>
#include <QSettings>
#include <QTextBrowser>
#include <QUdpSocket>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace vesk::app::mainwindow;

namespace {

// Builds the window's owners on a plain widget, a globe and a workbench, with no main window, and
// checks what they do through the OwnerServices record. The fixture's services() fills that record
// with functions that write into lists, so a test acts on an owner and then reads which pages,
// messages, questions or settings it asked for. The lists are shared by the owners built within
// one test and grow in call order, so expectations count earlier calls too unless the test clears
// the lists. Several tests also destroy an owner early to check what its panes or hooks do
// afterwards.
struct Decoration {
    QAction *action;
    QString icon;
    QString iconText;
};

// Holds the real parts and the notes taken from the record. The functions in the record capture
// this fixture, so owners and copied hooks may call them only while the fixture lives.
class OwnersFromRecordsTest : public ::testing::Test {
protected:
    OwnersFromRecordsTest() : globe(vesk::test::globeServices()) {}

    void SetUp() override
    {
        // QSettings finds its store by these two names, so they must be set before the clear below
        // for it to empty the store the tests use.
        QCoreApplication::setOrganizationName(QStringLiteral("QUORVALE"));
        QCoreApplication::setApplicationName(QStringLiteral("VESKGIS"));
        QSettings().clear();
        // Both variables are set before any owner exists. TearDown does not remove them, so they
        // stay set for later tests in the same process.
        qputenv("VESK_NO_PLUGIN_SYNC", "1");
        qputenv("VESK_ADDRESS_STORE", "http://127.0.0.1:9");
        // The workbench gets callbacks that do nothing. Its own messages and pane requests thus
        // stay out of the lists, which hold only what the owners send through the record.
        vesk::app::workbench::WorkbenchHost host;
        host.showSidePane = [](QWidget *) {};
        host.showTaskPane = [](QWidget *) {};
        host.setStatus = [](const QString &) {};
        host.log = [](const QString &) {};
        bench = std::make_unique<vesk::app::workbench::GisWorkbench>(&globe, &window, std::move(host));
    }
    void TearDown() override { QSettings().clear(); }

    // Every call through the record is noted.
    OwnerServices services()
    {
        // Each call makes a new record, but the records write into the same lists and read the
        // same answers.
        OwnerServices s;
        s.window = &window;
        s.globe = &globe;
        s.workbench = bench.get();
        // A team pane that is not there is given as a function answering null, not as an empty
        // function, so an owner may call it but must check the result.
        s.teamPane = [] { return nullptr; };
        s.gnssLink = [] { return nullptr; };
        s.log = [this](const QString &line) { logs << line; };
        s.setStatus = [this](const QString &text) { statuses << text; };
        // The title and text are joined into one string for easy comparison. The click handler is
        // kept in step with it, so the last entry of clicks belongs to the last note.
        s.notify = [this](const QString &title, const QString &text, std::function<void()> onClick) {
            notes << title + QStringLiteral(": ") + text;
            clicks.push_back(std::move(onClick));
        };
        s.showSidePage = [this](int page) { pages.push_back(page); };
        s.showTaskPane = [this](QWidget *pane) { taskPanes.push_back(pane); };
        // Writes land in the map and not in QSettings, which lets a test tell a write through the
        // gate from one made behind it.
        s.storeSetting = [this](const QString &key, const QVariant &value) { stored[key] = value; };
        // The flag is read at the time of the call, so a test can change keep after the record was
        // handed out.
        s.keepSettings = [this] { return keep; };
        s.decorateAction = [this](QAction *action, const char *icon, const QString &iconText, const QString &) {
            decorations.push_back({action, QString::fromLatin1(icon), iconText});
        };
        s.dialogs.warning = [this](const QString &title, const QString &text) {
            warnings << title + QStringLiteral(": ") + text;
        };
        s.dialogs.confirm = [this](const QString &title, const QString &) {
            questions << title;
            return confirmAnswer;
        };
        // The added exclamation mark proves that the answer travelled back: "abc" returns as
        // "abc!", which a hook merely echoing its default could not give.
        s.dialogs.askText = [this](const QString &title, const QString &, const QString &text) -> std::optional<QString> {
            questions << title;
            return text + QStringLiteral("!");
        };
        return s;
    }

    // Finds the first layer with this name in the workbench's document, or null. The document
    // keeps the layer, so the pointer must not be used after the layer is removed.
    const vesk::gis::document::GisLayer *layer(const QString &name) const
    {
        for (const vesk::gis::document::GisLayer *each : bench->document()->layers())
            if (each->name == name)
                return each;
        return nullptr;
    }

    // Members are destroyed in reverse order, so the workbench goes before the globe and the
    // window it was given pointers to. Keep it declared after both.
    QWidget window;
    vesk::app::globe::GlobeView globe;
    std::unique_ptr<vesk::app::workbench::GisWorkbench> bench;
    QStringList logs, statuses, notes, warnings, questions;
    std::vector<std::function<void()>> clicks;
    std::vector<int> pages;
    std::vector<QWidget *> taskPanes;
    std::map<QString, QVariant> stored;
    std::vector<Decoration> decorations;
    bool keep = true;
    bool confirmAnswer = false;
};

// A team chat line as a TAK device writes it.
std::string chatFrom(const char *callsign, const char *text, const char *id)
{
    // The sender's uid is fixed, so two lines written here come from the same device; the message
    // id is what sets them apart.
    vesk::links::cot::OutgoingChat chat;
    chat.senderUid = "ANDROID-42";
    chat.senderCallsign = callsign;
    chat.text = text;
    // The line is stamped with the present time, so it is fresh when it is injected.
    return vesk::links::cot::writeChat(chat, QDateTime::currentMSecsSinceEpoch(), id);
}

QString chatLog(vesk::app::kit::ChatPane *pane)
{
    // The log view is found by its object name and used without a null check, so renaming it in
    // the pane would crash these tests instead of failing them.
    return pane->findChild<QTextBrowser *>(QStringLiteral("ChatLog"))->toPlainText();
}

quint16 freeUdpPort()
{
    QUdpSocket socket;
    // Port 0 asks the system to pick a port. The socket closes when the function returns, which
    // frees the number for the owner under test to bind.
    socket.bind(QHostAddress::LocalHost, 0);
    return socket.localPort();
}

} // namespace

// Requests made before the pane exists must be refused and leave no page behind; the same requests
// afterwards must go through the record.
TEST_F(OwnersFromRecordsTest, TheUasOwnerShowsItsPagesThroughTheRecord)
{
    UasWiring uas(services());
    // Nothing to show before the pane is built.
    EXPECT_FALSE(uas.connectLink(QStringLiteral("udp:1")));
    EXPECT_FALSE(uas.playVideo(QStringLiteral("udp://127.0.0.1:1")));
    EXPECT_TRUE(pages.empty());
    EXPECT_TRUE(taskPanes.empty());

    // The first call builds the pane and later calls return the same one, as the second call below
    // confirms.
    vesk::uas::ui::UasPane *pane = uas.pane();
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(uas.pane(), pane);
    ASSERT_NE(uas.videoPage(), nullptr);
    // The number stands for the page's place in a side panel. With no panel here an arbitrary one
    // will do, as long as it comes back unchanged in pages.
    uas.setPage(7);
    const quint16 port = freeUdpPort();
    EXPECT_TRUE(uas.connectLink(QStringLiteral("udp:%1").arg(port)));
    EXPECT_EQ(pages, std::vector<int>{7});
    EXPECT_EQ(pane->link()->state(), vesk::uas::MavLink::Listening);
    // The pane's own request for its page goes the same way.
    emit pane->openRequested();
    EXPECT_EQ(pages, (std::vector<int>{7, 7}));

    EXPECT_TRUE(uas.playVideo(QStringLiteral("udp://127.0.0.1:%1").arg(freeUdpPort())));
    // Exactly one entry is expected, so this also confirms that the refused video request at the
    // start showed nothing.
    EXPECT_EQ(taskPanes, std::vector<QWidget *>{uas.videoPage()});
}

TEST_F(OwnersFromRecordsTest, TheTeamSyncOwnerWorksOnTheRecordsWorkbenchAndPages)
{
    int shown = 0;
    TeamSyncChat chat;
    chat.show = [&] { ++shown; };
    TeamSyncWiring sync(services(), chat);
    QAction *action = sync.makeAction();
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), QStringLiteral("Team &Sync…"));
    EXPECT_EQ(action->parent(), &window);
    ASSERT_EQ(decorations.size(), 1u);
    EXPECT_EQ(decorations[0].action, action);
    EXPECT_EQ(decorations[0].icon, QStringLiteral("share_location"));
    EXPECT_EQ(decorations[0].iconText, QStringLiteral("Team Sync"));
    sync.setPage(4);
    action->trigger();
    EXPECT_EQ(pages, std::vector<int>{4});

    // An invitation needs the pane.
    EXPECT_FALSE(sync.openInvite(QStringLiteral("ABCD-EFGH"), QString()));
    // There is no side panel to take the pane, so the test owns it. It is declared after the owner
    // and is therefore destroyed first.
    std::unique_ptr<vesk::app::sync::ui::TeamSyncPane> pane(sync.buildPane());
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(sync.pane(), pane.get());
    EXPECT_TRUE(sync.openInvite(QStringLiteral("ABCD-EFGH"), QString()));
    // Two entries come from the action and the accepted invitation. The invitation refused earlier
    // would have added a third had it shown the page.
    EXPECT_EQ(pages, (std::vector<int>{4, 4}));
    // Without a team pane the contacts are none, and nothing fails.
    sync.syncTeamPanes();
    EXPECT_EQ(sync.connectedCount(), 0);

    vesk::gis::document::LiveLine line;
    // One path of two points, written longitude first. The live point in the plugin test sets the
    // same place by name, as latitude 47 and longitude 8.
    line.paths = {{{8.0, 47.0}, {8.1, 47.1}}};
    line.label = QStringLiteral("route");
    sync.showTeamLines({line});
    // The lines were handed to the Team Sync owner, but the layer is looked for in the fixture's
    // workbench, which shows that the owner used the one from the record.
    const vesk::gis::document::GisLayer *lines = layer(QStringLiteral("Team Objects Lines"));
    ASSERT_NE(lines, nullptr);
    EXPECT_TRUE(lines->live);
    EXPECT_EQ(lines->features.features.size(), 1u);
}

// Builds the overlays' owner twice over the same stored switches, first with settings not kept and
// then with them kept, to show that the flag decides whether they are restored.
TEST_F(OwnersFromRecordsTest, TheReferenceOverlaysPublishTheirLookupAndWriteSwitchesThroughTheGate)
{
    std::vector<bool> published;
    // Written straight to QSettings, as if left by an earlier run. One is on and one is off, so
    // restoring can be told from switching everything on.
    QSettings().setValue(QStringLiteral("labels/oceanNames"), true);
    QSettings().setValue(QStringLiteral("labels/placeNames"), false);
    {
        keep = false;
        // Only whether the lookup is usable is noted. It is published once when the owner is built
        // and withdrawn as an empty one when the block ends.
        ReferenceOverlaysWiring reference(services(), [&](AddressLookup lookup) { published.push_back(bool(lookup)); });
        EXPECT_EQ(published, std::vector<bool>{true});
        // Gives work queued at construction its turn. Without it the unchecked switch below could
        // simply mean that restoring had not run yet.
        QCoreApplication::processEvents();
        // Picture runs restore nothing.
        ASSERT_EQ(reference.labelActions().size(), 2u);
        EXPECT_FALSE(reference.labelActions()[0].second->isChecked());
        reference.parksAction()->setChecked(true);
        // The owner hands the write over even though keep is false. Whether a setting is really
        // kept is left to the function behind the record.
        EXPECT_EQ(stored[QStringLiteral("parks/boundaries")], QVariant(true));
        EXPECT_EQ(reference.parksAction()->parent(), &window);
    }
    EXPECT_EQ(published, (std::vector<bool>{true, false}));

    keep = true;
    stored.clear();
    // The publish function is empty this time, and the owner must be built and destroyed without
    // one.
    ReferenceOverlaysWiring reference(services(), {});
    QCoreApplication::processEvents();
    EXPECT_TRUE(reference.labelActions()[0].second->isChecked());
    EXPECT_FALSE(reference.labelActions()[1].second->isChecked());
    // Restoring goes through the switch, which writes its state again.
    EXPECT_EQ(stored[QStringLiteral("labels/oceanNames")], QVariant(true));
    // The stored value is off, which the switch already is, so nothing toggles and no write
    // follows.
    EXPECT_EQ(stored.count(QStringLiteral("labels/placeNames")), 0u);
    reference.addressesAction()->setChecked(true);
    EXPECT_EQ(stored[QStringLiteral("overlays/addresses")], QVariant(true));
    EXPECT_TRUE(reference.credits().contains(QStringLiteral("Addresses \u00a9 Overture Maps Foundation, OpenStreetMap")));
}

TEST_F(OwnersFromRecordsTest, ThePluginHostReachesTheWindowOnlyThroughItsRecords)
{
    QStringList made;
    PluginWindowParts parts; // no ribbon, side panel, video or account
    // The host becomes a child of the window, so a plain pointer is enough. The test deletes it by
    // hand further down, which takes it out of the window's children and avoids a second delete.
    auto *host = new PluginHost(services(), parts, [&](const QString &text) {
        made << text;
        return new QAction(text, &window);
    });
    EXPECT_EQ(host->parent(), &window);
    EXPECT_EQ(made, (QStringList{"&Plugins…", "&Install Plugin…", "&Get Plugins…", "&New Plugin…"}));
    ASSERT_EQ(decorations.size(), 4u);
    EXPECT_EQ(decorations[0].icon, QStringLiteral("extension"));

    host->setPluginsPage(9);
    decorations[0].action->trigger();
    EXPECT_EQ(pages, std::vector<int>{9});

    // A failed install is said through the record's log, status line and
    // notice.
    EXPECT_FALSE(host->install(QString::fromStdString((vesk::test::makeTempDir("owners") / "none.veskplugin").string())));
    ASSERT_EQ(logs.size(), 1);
    EXPECT_TRUE(logs[0].startsWith(QStringLiteral("That plugin could not be installed: "))) << logs[0].toStdString();
    // Log and status line must carry the same sentence, and the notice repeats it after its own
    // title. No warning dialog may open for it.
    EXPECT_EQ(statuses, logs);
    EXPECT_EQ(notes, QStringList{QStringLiteral("Plugin not installed: ") + logs[0]});
    EXPECT_TRUE(warnings.isEmpty());
    logs.clear();
    statuses.clear();
    notes.clear();

    // This is a reference into the manager, usable only while the host lives. The test takes a
    // copy before it deletes the host.
    const vesk::plugins::PluginHostHooks &hooks = host->manager()->hooks;
    hooks.log(QStringLiteral("a line"));
    hooks.setStatus(QStringLiteral("a status"));
    hooks.notify(QStringLiteral("Title"), QStringLiteral("text"));
    EXPECT_EQ(logs, QStringList{"a line"});
    EXPECT_EQ(statuses, QStringList{"a status"});
    EXPECT_EQ(notes, QStringList{"Title: text"});
    // The first answer is the fixture's default of false. The flag is then turned round, so a hook
    // with a fixed answer would fail one of the two checks.
    EXPECT_FALSE(hooks.confirm(QStringLiteral("Sure?"), QString()));
    confirmAnswer = true;
    EXPECT_TRUE(hooks.confirm(QStringLiteral("Sure?"), QString()));
    EXPECT_EQ(hooks.askText(QStringLiteral("Name"), QString(), QStringLiteral("abc")), std::optional<QString>("abc!"));
    EXPECT_EQ(questions, (QStringList{"Sure?", "Sure?", "Name"}));
    // Parts the records do not give answer empty.
    EXPECT_EQ(hooks.ribbonGroup(QStringLiteral("Mine")), nullptr);
    EXPECT_EQ(hooks.addSidePane(QStringLiteral("Mine"), QString()), nullptr);
    EXPECT_FALSE(hooks.shareCot("<event/>"));
    EXPECT_FALSE(hooks.takConnected());
    EXPECT_FALSE(hooks.playVideo(QStringLiteral("udp://127.0.0.1:1"), QString()));
    EXPECT_EQ(hooks.window(), &window);

    // Live layers go to the record's workbench.
    vesk::gis::document::LivePoint point;
    point.lat = 47;
    point.lon = 8;
    point.label = QStringLiteral("P");
    hooks.setLivePoints(QStringLiteral("Plugin points"), {point});
    ASSERT_NE(layer(QStringLiteral("Plugin points")), nullptr);
    hooks.removeLiveLayer(QStringLiteral("Plugin points"));
    EXPECT_EQ(layer(QStringLiteral("Plugin points")), nullptr);

    // Heights come from the globe's sampler, one per point, while the host lives.
    std::optional<std::size_t> heights;
    // The heights arrive through a callback at some later time, so the test runs the event loop
    // until they do, for at most ten seconds.
    hooks.elevationAlong({{47.0, 8.0}, {47.1, 8.1}}, 30.0, [&](std::vector<double> h) { heights = h.size(); });
    ASSERT_TRUE(vesk::test::waitUntil([&] { return heights.has_value(); }, 10000));
    EXPECT_EQ(*heights, 2u);
    const vesk::plugins::PluginHostHooks kept = hooks;
    bool late = false;
    // The host is deleted right after this request with no turn of the event loop in between, so
    // the answer cannot have been delivered before the host is gone.
    kept.elevationAlong({{47.0, 8.0}}, 30.0, [&](std::vector<double>) { late = true; });
    delete host;
    // The sampler must finish and the queued events must run before late is read. Otherwise false
    // could just mean that the answer was still on its way.
    globe.heights().waitForDone();
    QCoreApplication::processEvents();
    EXPECT_FALSE(late);
    // The hooks a plugin may still hold outlive the host without harm.
    kept.log(QStringLiteral("after"));
    EXPECT_EQ(logs.back(), QStringLiteral("after"));
    // The answer was null while the host lived as well, so what this adds is that the call
    // survives the host's end.
    EXPECT_EQ(kept.addSidePane(QStringLiteral("Late"), QString()), nullptr);
}

TEST_F(OwnersFromRecordsTest, TheTeamOwnerShowsItsPagesAndChatThroughTheRecord)
{
    qputenv("VESK_NO_LOCAL_MESH", "1");
    QStringList trays;
    TeamWindowParts parts; // no Team Sync owner and no command bar
    parts.setTrayStatus = [&](const QString &text) { trays << text; };
    // Held by a pointer so that the test can destroy the owner while its two panes live on.
    auto owner = std::make_unique<TeamWiring>(services(), parts);
    QAction *team = owner->makeTeamAction();
    QAction *chat = owner->makeChatAction();
    EXPECT_EQ(team->text(), QStringLiteral("&Team…"));
    EXPECT_EQ(chat->text(), QStringLiteral("&Chat…"));
    EXPECT_EQ(team->parent(), &window);
    ASSERT_EQ(decorations.size(), 2u);
    // Icon and label are joined so that one comparison covers both, here "groups" and "TAK
    // Server".
    EXPECT_EQ(decorations[0].icon + ' ' + decorations[0].iconText, QStringLiteral("groups TAK Server"));
    EXPECT_EQ(decorations[1].icon + ' ' + decorations[1].iconText, QStringLiteral("chat Chat"));
    owner->setPage(3);
    owner->setChatPage(5);
    team->trigger();
    chat->trigger();
    // The command line's relay shows the team page even before the pane exists.
    owner->connectTak(QString());
    // The entries are the team action, the chat action and then the relay call, which shows the
    // team page again. The null pane checked next means that none of the three built it.
    EXPECT_EQ(pages, (std::vector<int>{3, 5, 3}));
    EXPECT_EQ(owner->pane(), nullptr);

    std::unique_ptr<vesk::app::team::TeamPane> pane(owner->buildPane());
    std::unique_ptr<vesk::app::kit::ChatPane> chatPane(owner->buildChatPane());
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->parent(), nullptr) << "the side panel takes it";
    // Asking again returns the pane already built. A second one would leave the owner talking to a
    // pane that nobody shows.
    EXPECT_EQ(owner->buildPane(), pane.get());
    EXPECT_EQ(owner->buildChatPane(), chatPane.get());
    EXPECT_EQ(owner->pane(), pane.get());

    // Nothing joined: nobody to send to, said on the status line.
    EXPECT_FALSE(owner->sendChat(QStringLiteral("  anyone?  ")));
    EXPECT_EQ(statuses, QStringList{"Nobody to send to yet: join a Team Sync session, or turn on nearby TAK or a TAK server."});
    // Text of blanks alone is refused without a word, so the status list still holds just the one
    // sentence.
    EXPECT_FALSE(owner->sendChat(QStringLiteral("   ")));
    EXPECT_EQ(statuses.size(), 1);

    // A teammate's line reaches the chat pane, the log and a notification
    // whose click shows the chat page.
    ASSERT_TRUE(pane->injectCot(chatFrom("Bravo", "at the ridge", "c1"), QStringLiteral("test"), false));
    EXPECT_TRUE(chatLog(chatPane.get()).contains(QStringLiteral("at the ridge")));
    EXPECT_TRUE(logs.contains(QStringLiteral("Chat from Bravo: at the ridge")));
    // This must stop the test on failure, because the next lines use the last click handler, which
    // exists only if a note was made.
    ASSERT_EQ(notes, QStringList{"Bravo: at the ridge"});
    ASSERT_TRUE(clicks.back());
    // Runs the handler as a click on the notification would; the chat page number set earlier must
    // then be the latest one shown.
    clicks.back()();
    EXPECT_EQ(pages.back(), 5);

    // The pane's tray status goes to the window's tray; a roster change
    // reaches a missing Team Sync owner and command bar without harm.
    pane->refreshTrayStatus();
    EXPECT_FALSE(trays.isEmpty());
    owner->rosterChanged();

    // The peer id is made through the settings gate, nothing behind it.
    const QString uid = pane->localUid();
    ASSERT_EQ(stored.count(QStringLiteral("sync/peerId")), 1u);
    const QString id = stored[QStringLiteral("sync/peerId")].toString();
    EXPECT_TRUE(id.startsWith(QLatin1Char('d')));
    // The letter d and eight more characters make nine, and the uid puts "VESK." in front of them,
    // fourteen characters in total.
    EXPECT_EQ(id.size(), 9);
    EXPECT_EQ(uid, QStringLiteral("VESK.") + id);
    EXPECT_FALSE(QSettings().contains(QStringLiteral("sync/peerId")));

    // Panes that outlive the owner no longer reach it: a chat goes nowhere.
    owner.reset();
    notes.clear();
    // The team pane still accepts the message itself. What is gone is the way on to the
    // notification and the chat log, which only the owner provided.
    ASSERT_TRUE(pane->injectCot(chatFrom("Bravo", "still there?", "c2"), QStringLiteral("test"), false));
    EXPECT_TRUE(notes.isEmpty());
    EXPECT_FALSE(chatLog(chatPane.get()).contains(QStringLiteral("still there?")));
    EXPECT_FALSE(pane->submitChat(QStringLiteral("hello")));
}
