// The window's side of the team server: the ribbon's "Server" tab following
// the session, the server pane on its side-panel page, pane routing by
// name, the hooks the pages reach the window through, and what a sign-out
// leaves behind.
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/WindowCommands.h"
#include "app/mainwindow/owners/StatusBarOwner.h"
#include "app/mainwindow/panes/ServerWiring.h"

#include "app/kit/Ribbon.h"
#include "app/kit/SidePanel.h"
#include "app/server/ServerSession.h"
#include "app/server/ui/ServerDialogs.h"
#include "app/server/ui/ServerHooks.h"
#include "app/server/ui/ServerPane.h"
#include "app/team/ui/TeamPane.h"
#include "app/workbench/GisWorkbench.h"
#include "gis/document/GisDocument.h"
#include "tests/app/mainwindow/MainWindowFixture.h"
#include "tests/app/server/ScriptedServerDialogs.h"
#include "tests/support/RibbonWalk.h"
#include "tests/support/TeamServerStandIn.h"
#include "tests/support/EngineServicesFixture.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using vesk::app::server::hostedServerHost;
using vesk::app::server::ui::ServerDialogs;
using vesk::app::server::ui::ServerHooks;
using vesk::app::server::ui::ServerPane;

using namespace vesk::app::mainwindow;

namespace {

class ServerWiringTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        // A QSettings made without arguments finds its store by these two names, so they are set
        // before the base SetUp runs and before a window is built.
        QCoreApplication::setOrganizationName(QStringLiteral("QUORVALE"));
        QCoreApplication::setApplicationName(QStringLiteral("VESKGIS"));
        MainWindowTest::SetUp();
        ASSERT_TRUE(server.listen());
    }
    void TearDown() override
    {
        // Dropped first: a test's answer function may hold references to that test's local
        // variables, which are gone by now.
        answers = {};
        MainWindowTest::TearDown();
    }
    // Returns the outcome because gtest's ASSERT macros work only in functions returning void;
    // callers wrap it in ASSERT_TRUE to stop. The role is set before the sign-in so that the
    // session learns it with the identity.
    bool signIn(MainWindow &window, bool admin)
    {
        server.setAdmin(admin);
        window.commands().signInToServer(server.address(), QStringLiteral("ana"), QStringLiteral("correct horse"), QString());
        vesk::app::server::ServerSession *s = window.server()->session();
        // The wait ends on failure as well as success: signed out, or signed in with the server
        // reachable. Its own result is not used, as the state checked next tells the two apart.
        QTest::qWaitFor(
            [&] {
                return s->state() == vesk::app::server::ServerState::SignedOut ||
                       (s->state() == vesk::app::server::ServerState::SignedIn && s->isReachable());
            },
            10000);
        EXPECT_EQ(s->state(), vesk::app::server::ServerState::SignedIn) << s->lastError().toStdString();
        return s->state() == vesk::app::server::ServerState::SignedIn;
    }
    vesk::test::TeamServerStandIn server;
    // The sign-out question's answers, read when it is asked.
    ServerDialogs answers;
};

// Lists the labels of the page buttons that are not hidden, in ribbon order and without the
// sign-in button. isHidden is asked because isVisible is false throughout a window that is not
// shown. Labels broken over two lines are joined with a space, as in Connect Device.
QStringList visiblePageButtons(MainWindow &window)
{
    const auto tabs = vesk::test::readRibbon(*window.shell().ribbon);
    QStringList labels;
    for (const auto &tab : tabs)
        if (tab.name == QLatin1String("Server"))
            for (const auto &group : tab.groups)
                for (QToolButton *b : group.buttons)
                    if (!b->isHidden() && b->defaultAction() != window.server()->signInAction())
                        labels << QString(b->text()).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return labels;
}

TEST_F(ServerWiringTest, RibbonFollowsTheSession)
{
    MainWindow window{vesk::test::engineServicesWithOverlays(), nullptr, vesk::base::systemClock(),
                      vesk::test::scriptedServerDialogs(answers)};
    QAction *account = window.server()->signInAction();
    ASSERT_TRUE(account);
    EXPECT_EQ(account->text(), QStringLiteral("Sign In"));
    EXPECT_EQ(account->toolTip(), QStringLiteral("Sign in to %1 or to your own VESK TAK server").arg(hostedServerHost()));
    // Live 6, People 4, Data 5, Network 3 and System 6 make 24.
    EXPECT_EQ(visiblePageButtons(window).size(), 24) << "signed out, every page shows";
    ASSERT_EQ(window.server()->pageActions().size(), 24);
    for (const auto &[id, action] : window.server()->pageActions()) {
        if (id == QLatin1String("users"))
            EXPECT_EQ(action->toolTip(), QStringLiteral("Users on the TAK server  \u00b7  administrators"));
        if (id == QLatin1String("connect")) {
            EXPECT_EQ(action->iconText(), QStringLiteral("Connect Device"));
            EXPECT_EQ(action->toolTip(), QStringLiteral("Connect a device on the TAK server"));
        }
    }

    ASSERT_TRUE(signIn(window, false));
    EXPECT_EQ(account->text(), QStringLiteral("Sign Out"));
    EXPECT_EQ(account->toolTip(),
              QStringLiteral("Signed in to %1 as ana. Sign out of it").arg(window.server()->session()->displayAddress()));
    // An ordinary user loses 12 of the 24: Users, Groups, Data Feeds, the three of Network and the
    // six of System.
    EXPECT_EQ(visiblePageButtons(window), (QStringList{"Overview", "Map", "Calls", "Chat", "Connected", "Devices",
                                                       "Connect Device", "My Account", "Files", "Missions", "Video", "Voice"}));
    // A sign-in the user made joins the live link: handed to the team pane at once.
    EXPECT_FALSE(window.server()->joinLivePending());
    ASSERT_TRUE(window.teamPane());
    EXPECT_TRUE(window.teamPane()->usesAccountServer());
    EXPECT_NE(window.teamPane()->takLink()->status(), vesk::links::TakLink::Off);

    // Becoming an administrator shows the rest.
    server.setAdmin(true);
    // The role changed at the server only; the session finds out by asking again, and the answer
    // comes later, hence the wait.
    window.server()->session()->refreshMe();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.server()->session()->isAdmin(); }, 10000));
    EXPECT_EQ(visiblePageButtons(window).size(), 24);

    // Sign Out asks first; No keeps the sign-in, Yes ends it and forgets the live link.
    int asked = 0;
    QMessageBox::StandardButton answer = QMessageBox::No;
    ServerDialogs dialogs;
    // Stands in for showing the dialog: it gets the question and returns the chosen button's
    // value. answer is captured by reference, so changing the variable changes the reply to the
    // next question.
    dialogs.run = [&](QDialog *dialog) {
        ++asked;
        EXPECT_EQ(qobject_cast<QMessageBox *>(dialog)->text(),
                  QStringLiteral("Sign out of %1? The Dididovevov stops sharing as ana.")
                      .arg(window.server()->session()->displayAddress()));
        return int(answer);
    };
    answers = dialogs;
    // Made true beforehand, so the false read after Yes is the work of the sign-out and not just
    // an absent value.
    QSettings().setValue(QStringLiteral("server/live"), true);
    account->trigger();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(window.server()->session()->state(), vesk::app::server::ServerState::SignedIn);
    answer = QMessageBox::Yes;
    account->trigger();
    EXPECT_EQ(window.server()->session()->state(), vesk::app::server::ServerState::SignedOut);
    EXPECT_EQ(account->text(), QStringLiteral("Sign In"));
    EXPECT_FALSE(QSettings().value(QStringLiteral("server/live")).toBool());
    EXPECT_EQ(visiblePageButtons(window).size(), 24);
}

TEST_F(ServerWiringTest, PaneOpensByRibbonAndByName)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    ServerPane *pane = window.server()->pane();
    ASSERT_TRUE(pane);
    ASSERT_GE(window.server()->page(), 0);
    EXPECT_TRUE(window.shell().sidePanel->isAncestorOf(pane));

    // Signed out, Sign In opens the pane on its form.
    window.showSidePage(-1);
    window.server()->signInAction()->trigger();
    EXPECT_FALSE(window.shell().sidePanel->isHidden());
    EXPECT_EQ(window.shell().sidePanel->currentIndex(), window.server()->page());
    EXPECT_TRUE(pane->showsSignIn());

    ASSERT_TRUE(signIn(window, false));
    // Signed in as an ordinary user. logs is an administrators' page, so its name leads to the
    // overview; Server:Map shows that case does not matter; the bare name, tried right after map,
    // shows that it opens the overview and not the last page.
    const struct {
        const char *name;
        const char *page;
    } cases[] = {{"server:files", "files"}, {"server:logs", "overview"}, {"Server:Map", "map"}, {"server", "overview"}};
    for (const auto &c : cases) {
        window.showSidePage(-1);
        EXPECT_TRUE(window.showPane(QString::fromLatin1(c.name))) << c.name;
        EXPECT_EQ(window.shell().sidePanel->currentIndex(), window.server()->page()) << c.name;
        EXPECT_EQ(pane->currentPageId(), QString::fromLatin1(c.page)) << c.name;
    }
    for (const auto &[id, action] : window.server()->pageActions())
        if (id == QLatin1String("voice")) {
            action->trigger();
            EXPECT_EQ(pane->currentPageId(), QStringLiteral("voice"));
        }
}

TEST_F(ServerWiringTest, HooksReachTheWindow)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    const ServerHooks hooks = window.server()->hooks();
    vesk::gis::document::GisDocument *document = window.workbench()->document();
    // Looks the layer up anew by its exact name and gives null for none. showTracks replaces or
    // removes its layer, so the tracks layer is looked up again after a later call instead of
    // using the old pointer.
    const auto named = [&](const QString &name) -> const vesk::gis::document::GisLayer * {
        for (const vesk::gis::document::GisLayer *layer : document->layers())
            if (layer->name == name)
                return layer;
        return nullptr;
    };

    hooks.addTileLayer(QStringLiteral("Server map"), QStringLiteral("https://tak/tiles/{z}/{x}/{y}.png"), 17);
    // The same name on purpose: the second layer must be added beside the first under a numbered
    // name, with its own address, and not overwrite it.
    hooks.addTileLayer(QStringLiteral("Server map"), QStringLiteral("https://tak/other/{z}/{x}/{y}.png"), 12);
    const vesk::gis::document::GisLayer *first = named(QStringLiteral("Server map"));
    const vesk::gis::document::GisLayer *second = named(QStringLiteral("Server map (2)"));
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->service && second->service);
    EXPECT_EQ(first->service->service, QStringLiteral("xyz"));
    EXPECT_EQ(first->service->maxZoom, 17);
    EXPECT_EQ(second->service->url, QStringLiteral("https://tak/other/{z}/{x}/{y}.png"));
    EXPECT_FALSE(second->live);
    EXPECT_EQ(document->activeId(), second->id);

    const size_t layers = document->layers().size();
    hooks.showTracks({});
    EXPECT_EQ(document->layers().size(), layers) << "nothing to remove";
    vesk::gis::document::LiveLine line;
    // Two paths in one line, as pairs of longitude and latitude. They become one feature with two
    // parts: parts[1][0].lon is 11.0, the first number of the second path.
    line.paths = {{{10.0, 50.0}, {10.5, 50.5}}, {{11.0, 51.0}, {11.5, 51.5}}};
    hooks.showTracks({line});
    const vesk::gis::document::GisLayer *tracks = named(QStringLiteral("Server Tracks"));
    ASSERT_TRUE(tracks);
    EXPECT_TRUE(tracks->live);
    EXPECT_TRUE(tracks->listed);
    EXPECT_EQ(tracks->style.stroke, QColor(QStringLiteral("#ffd54f")));
    EXPECT_EQ(tracks->style.width, 2.0);
    ASSERT_EQ(tracks->features.features.size(), 1u);
    EXPECT_EQ(tracks->features.features[0].geometry.parts.size(), 2u);
    EXPECT_EQ(tracks->features.features[0].geometry.parts[1][0].lon, 11.0);
    EXPECT_EQ(document->activeId(), second->id) << "the live layer leaves the active layer alone";
    hooks.showTracks({line, line});
    EXPECT_EQ(named(QStringLiteral("Server Tracks"))->features.features.size(), 2u);
    EXPECT_EQ(document->layers().size(), layers + 1) << "replaced, not added again";
    hooks.showTracks({});
    EXPECT_FALSE(named(QStringLiteral("Server Tracks")));

    EXPECT_FALSE(hooks.liveLinkConnected()) << "the team pane's link is off";
    hooks.setStatus(QStringLiteral("from a page"));
    EXPECT_EQ(window.statusBarOwner()->statusText(), QStringLiteral("from a page"));
    // Nobody is signed in, so the wish to join can only be kept for later; after a sign-in by the
    // user it is carried out at once and nothing is pending.
    hooks.joinLiveLink();
    EXPECT_TRUE(window.server()->joinLivePending());
}

TEST_F(ServerWiringTest, LiveLinkFollowsSignInAndSignOutInTheTeamPane)
{
    // Held by pointer so that the window can be closed and built again within the test. The pane,
    // combo box and button pointers belong to one window and must not be used after it is gone.
    auto window = std::make_unique<MainWindow>(vesk::test::engineServicesWithOverlays());
    vesk::app::team::TeamPane *team = window->teamPane();
    ASSERT_TRUE(team);
    const ServerHooks hooks = window->server()->hooks();
    auto *combo = team->findChild<QComboBox *>(QStringLiteral("serverCombo"));
    auto *status = team->findChild<QLabel *>(QStringLiteral("serverStatusLabel"));
    EXPECT_EQ(combo->findData(QStringLiteral("account")), -1) << "signed out: no entry";

    ASSERT_TRUE(signIn(*window, false));
    vesk::app::server::ServerSession *session = window->server()->session();
    const QString label = QStringLiteral("ana on ") + session->displayAddress();
    EXPECT_EQ(combo->itemText(0), QStringLiteral("Signed in: ") + label);
    EXPECT_EQ(combo->itemData(0).toString(), QStringLiteral("account"));
    EXPECT_TRUE(team->usesAccountServer());
    EXPECT_EQ(team->signedInServer().url, session->liveLink().url);
    EXPECT_EQ(team->signedInServer().url.path(), QStringLiteral("/cot/ws"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return team->takServerConnected() && server.socketCount() == 1; }, 10000))
        << status->text().toStdString();
    // The loopback stand-in is a private host: the device token goes with the link.
    ASSERT_FALSE(session->liveLink().token.isEmpty());
    EXPECT_EQ(server.lastSocketAuthorization(), "Bearer " + session->liveLink().token.toUtf8());
    EXPECT_EQ(status->text(), QStringLiteral("Connected to %1 — sharing position and chat.").arg(label));
    EXPECT_TRUE(hooks.liveLinkConnected());
    EXPECT_TRUE(QSettings().value(QStringLiteral("server/live")).toBool());

    // Every identity refresh hands the same link over again: no reconnect.
    QSignalSpy me(session, &vesk::app::server::ServerSession::meChanged);
    session->refreshMe();
    ASSERT_TRUE(me.wait(10000));
    // A reconnect that must not happen gives nothing to wait for, so a short pause leaves it time
    // to show up in the socket count.
    QTest::qWait(100);
    EXPECT_EQ(server.socketCount(), 1);
    EXPECT_TRUE(team->takServerConnected());

    // The user switches the account link off: the next start leaves it off.
    auto *button = team->findChild<QPushButton *>(QStringLiteral("serverConnectButton"));
    button->click();
    EXPECT_FALSE(QSettings().value(QStringLiteral("server/live")).toBool());
    EXPECT_FALSE(hooks.liveLinkConnected());
    button->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return team->takServerConnected(); }, 10000));
    EXPECT_TRUE(QSettings().value(QStringLiteral("server/live")).toBool());

    // A new window resumes the stored sign-in and rejoins the link that was on.
    window.reset();
    // Closing the window ends the link too, but is not the user's switching it off, so the setting
    // stays.
    EXPECT_TRUE(QSettings().value(QStringLiteral("server/live")).toBool()) << "closing kept it";
    window = std::make_unique<MainWindow>(vesk::test::engineServicesWithOverlays());
    team = window->teamPane();
    ASSERT_TRUE(QTest::qWaitFor([&] { return team->takServerConnected(); }, 10000));
    EXPECT_TRUE(team->usesAccountServer());
    // The count is of sockets opened, not of those open now: one at the sign-in, one at the second
    // button click, one from the new window.
    EXPECT_EQ(server.socketCount(), 3);

    // Signing out stops the link, removes the entry and forgets the live link.
    combo = team->findChild<QComboBox *>(QStringLiteral("serverCombo"));
    window->server()->session()->signOut();
    EXPECT_EQ(team->takLink()->status(), vesk::links::TakLink::Off);
    EXPECT_EQ(combo->findData(QStringLiteral("account")), -1);
    EXPECT_FALSE(team->usesAccountServer());
    EXPECT_FALSE(QSettings().value(QStringLiteral("server/live")).toBool());
}

TEST_F(ServerWiringTest, ResumedSignInWithTheLinkOffOffersTheEntryWithoutJoining)
{
    {
        MainWindow first{vesk::test::engineServicesWithOverlays()};
        ASSERT_TRUE(signIn(first, false));
        ASSERT_TRUE(QTest::qWaitFor([&] { return first.teamPane()->takServerConnected(); }, 10000));
        EXPECT_TRUE(QSettings().value(QStringLiteral("server/live")).toBool());
        // The inner block ends the first window right after this, leaving a stored sign-in and a
        // link stored as off for the next one.
        first.teamPane()->toggleTakServer(); // the user turns the joined link off
        EXPECT_FALSE(QSettings().value(QStringLiteral("server/live")).toBool());
    }
    const int sockets = server.socketCount();
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    vesk::app::server::ServerSession *session = window.server()->session();
    // No sign-in is made here: the session takes up the stored one by itself. The live link has to
    // be ready as well, or not joining would prove nothing.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return session->state() == vesk::app::server::ServerState::SignedIn && session->liveLink().ready; }, 10000));
    vesk::app::team::TeamPane *team = window.teamPane();
    ASSERT_TRUE(QTest::qWaitFor([&] { return team->usesAccountServer(); }, 10000));
    // Time for an unwanted join to show; comparing with the count taken before this window was
    // built then tells that no socket was opened.
    QTest::qWait(200);
    EXPECT_EQ(team->takLink()->status(), vesk::links::TakLink::Off);
    EXPECT_EQ(server.socketCount(), sockets);
    EXPECT_FALSE(window.server()->joinLivePending());
}

} // namespace
