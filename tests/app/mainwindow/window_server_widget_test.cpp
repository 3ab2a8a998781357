// The team server's session in the main window, against a stand-in server
// on 127.0.0.1: the command line's sign-in, a stored sign-in resumed at
// start, and whether the team pane joins the live link.
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/WindowCommands.h"
#include "app/mainwindow/owners/StatusBarOwner.h"
#include "app/mainwindow/panes/ServerWiring.h"

#include "app/server/ServerSession.h"
#include "app/team/ui/TeamPane.h"
#include "map/overlays/OverlayFactories.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TeamServerStandIn.h"
#include "tests/support/EngineServicesFixture.h"

#include <QCoreApplication>
#include <QSettings>

#include <gtest/gtest.h>

using vesk::app::server::ServerSession;

using namespace vesk::app::mainwindow;
using vesk::test::TeamServerStandIn;
using vesk::test::waitUntil;

namespace {

const QString kUser = QStringLiteral("ana");
const QString kPassword = QStringLiteral("correct horse");

class WindowServerTest : public ::testing::Test {
protected:
    // The session keeps its sign-in in the program's own settings.
    static void SetUpTestSuite()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("QUORVALE"));
        QCoreApplication::setApplicationName(QStringLiteral("VESKGIS"));
    }
    void SetUp() override
    {
        QSettings().clear();
        ASSERT_TRUE(server.listen());
    }
    void TearDown() override { QSettings().clear(); }

    TeamServerStandIn server;
};

bool settled(const ServerSession *session)
{
    return session->state() == vesk::app::server::ServerState::SignedOut ||
           session->state() == vesk::app::server::ServerState::CodeNeeded ||
           (session->state() == vesk::app::server::ServerState::SignedIn && session->isReachable());
}

} // namespace

TEST_F(WindowServerTest, CommandLineSignInJoinsTheLiveLinkAndASignOutForgetsIt)
{
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep);
        QSettings().clear();
        QSettings().setValue(QStringLiteral("server/live"), true);
        MainWindow window{vesk::test::engineServicesWithOverlays()};
        window.setKeepSettings(keep);
        ServerSession *session = window.server()->session();
        EXPECT_EQ(session->state(), vesk::app::server::ServerState::SignedOut) << "no stored sign-in to resume";
        window.commands().signInToServer(server.address(), kUser, kPassword, QStringLiteral(" ab cd "));
        ASSERT_TRUE(waitUntil([&] { return settled(session); }, 10000));
        ASSERT_EQ(session->state(), vesk::app::server::ServerState::SignedIn) << session->lastError().toStdString();
        EXPECT_EQ(session->user(), kUser);
        // A sign-in the user made joins the live link: the team pane takes it at once.
        EXPECT_FALSE(window.server()->joinLivePending());
        ASSERT_TRUE(window.teamPane());
        EXPECT_TRUE(window.teamPane()->usesAccountServer());
        EXPECT_NE(window.teamPane()->takLink()->status(), vesk::links::TakLink::Off);

        // The server turns the sign-in down: the reason is shown and the live link is not rejoined next time.
        session->rejectSession();
        EXPECT_EQ(window.statusBarOwner()->statusText(),
                  QStringLiteral("127.0.0.1:%1 no longer accepts this computer's sign-in. Sign in again.").arg(server.port()));
        EXPECT_EQ(QSettings().value(QStringLiteral("server/live")).toBool(), !keep);
    }
}

TEST_F(WindowServerTest, StoredSignInIsResumedAndRejoinsOnlyWhatWasOn)
{
    {
        ServerSession first;
        first.signIn(server.address(), kUser, kPassword);
        ASSERT_TRUE(waitUntil([&] { return settled(&first); }, 10000));
        ASSERT_EQ(first.state(), vesk::app::server::ServerState::SignedIn) << first.lastError().toStdString();
    }
    for (const bool live : {false, true}) {
        SCOPED_TRACE(live);
        QSettings().setValue(QStringLiteral("server/live"), live);
        MainWindow window{vesk::test::engineServicesWithOverlays()};
        ServerSession *session = window.server()->session();
        EXPECT_EQ(session->state(), vesk::app::server::ServerState::Checking) << "the stored sign-in is checked with the server";
        ASSERT_TRUE(waitUntil([&] { return settled(session); }, 10000));
        ASSERT_EQ(session->state(), vesk::app::server::ServerState::SignedIn) << session->lastError().toStdString();
        // The team pane gets the entry either way and joins only what was on.
        EXPECT_FALSE(window.server()->joinLivePending());
        ASSERT_TRUE(window.teamPane());
        EXPECT_TRUE(window.teamPane()->usesAccountServer());
        EXPECT_EQ(window.teamPane()->takLink()->status() != vesk::links::TakLink::Off, live);
        EXPECT_EQ(QSettings().value(QStringLiteral("server/live")).toBool(), live) << "no sign-out was recorded";
    }
}
