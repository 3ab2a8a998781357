// The account service in the main window: the command bar's account button,
// the account window (one, reused) from the button, the menu and the pane
// name "account", the sign-in prompt offered at start, the window's request
// when the session is refused, the plugin host's token, and the placing of
// the window's dialogs on the screen.
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/WindowCommands.h"
#include "app/mainwindow/owners/StatusBarOwner.h"

#include "app/account/Account.h"
#include "app/account/ui/AccountDialog.h"
#include "app/kit/CommandBar.h"
#include "app/mainwindow/panes/AccountWiring.h"
#include "app/workbench/GisWorkbench.h"
#include "tests/app/account/AccountServiceStandIn.h"
#include "tests/app/mainwindow/MainWindowFixture.h"
#include "tests/support/EngineServicesFixture.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QFile>
#include <QScreen>
#include <QTest>
#include <QToolButton>

using vesk::app::account::ui::AccountDialog;

using namespace vesk::app::mainwindow;

namespace {

class WindowAccountTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        // Qt derives its settings and standard paths from these two names, so they are set before
        // the base set-up runs and before the account file's path is asked for.
        QCoreApplication::setOrganizationName(QStringLiteral("QUORVALE"));
        QCoreApplication::setApplicationName(QStringLiteral("VESKGIS"));
        MainWindowTest::SetUp();
        // An account file left behind would sign the next window in as it is built, which is just
        // what the last block of the prompt test relies on within one test.
        QFile::remove(vesk::app::account::accountFilePath());
        service.addUser("ana@example.org", "correct horse battery", "Kestrel");
        // Bo has an empty name, the case in which the button has to fall back to the e-mail
        // address.
        service.addUser("bo@example.org", "correct horse battery", "");
        // The address is put in place here because the tests build their windows after SetUp.
        qputenv("VESK_API_BASE", service.base().toUtf8());
    }
    void TearDown() override
    {
        qputenv("VESK_API_BASE", "http://127.0.0.1:9");
        QFile::remove(vesk::app::account::accountFilePath());
        MainWindowTest::TearDown();
    }
    // Runs the event loop for up to 5 s until the login calls back. A refusal and a timeout both
    // give false, since good is set only by the callback. The password is the one SetUp gave both
    // users.
    static bool signIn(MainWindow &window, const char *email)
    {
        bool done = false, good = false;
        window.accountWiring()->account()->login(QString::fromUtf8(email), QStringLiteral("correct horse battery"), true,
                                                 [&](bool ok, const QString &) {
                                                     done = true;
                                                     good = ok;
                                                 });
        QTest::qWaitFor([&] { return done; }, 5000);
        return good;
    }
    // Goes through the whole application's top-level widgets, not one window's children. A dialog
    // that was closed but kept for reuse is left out by the isVisible test.
    static QList<AccountDialog *> visibleDialogs()
    {
        QList<AccountDialog *> out;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<AccountDialog *>(w); d && d->isVisible())
                out << d;
        return out;
    }
    vesk::test::AccountServiceStandIn service;
};

// Walks one window through four states: signed out, a user with a name, a user without one, and
// signed out again. The second login follows the first with no logout between them.
TEST_F(WindowAccountTest, TheAccountButtonFollowsTheAccount)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    QToolButton *button = window.shell().commandBar->accountButton();
    EXPECT_EQ(button->text(), QStringLiteral("Sign In"));
    EXPECT_TRUE(window.accountWiring()->accountToken().isEmpty());
    ASSERT_TRUE(signIn(window, "ana@example.org"));
    EXPECT_EQ(button->text(), QStringLiteral("Kestrel"));
    EXPECT_EQ(window.accountWiring()->accountToken(), window.accountWiring()->account()->sessionToken());
    // Two empty tokens would also compare equal, so the comparison above needs this check beside
    // it.
    EXPECT_FALSE(window.accountWiring()->accountToken().isEmpty());
    ASSERT_TRUE(signIn(window, "bo@example.org"));
    EXPECT_EQ(button->text(), QStringLiteral("bo@example.org"));
    window.accountWiring()->account()->logout();
    EXPECT_EQ(button->text(), QStringLiteral("Sign In"));
    EXPECT_TRUE(window.accountWiring()->accountToken().isEmpty());
}

TEST_F(WindowAccountTest, OneAccountWindowFromEveryWayIn)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    // The account window is made on demand, so the pointer is null until the first click.
    EXPECT_EQ(window.accountWiring()->accountWindow(), nullptr);
    window.shell().commandBar->accountButton()->click();
    AccountDialog *first = window.accountWiring()->accountWindow();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Account"));
    EXPECT_FALSE(first->isModal());
    // Closing must only hide this window: with the attribute set, the pointer kept in first would
    // dangle when it is used again below.
    EXPECT_FALSE(first->testAttribute(Qt::WA_DeleteOnClose));
    // Hides the dialog so that the pane name has something to reopen, and the same object must
    // come back.
    first->reject();
    EXPECT_FALSE(first->isVisible());
    window.commands().showPaneByName(QStringLiteral("account"));
    EXPECT_EQ(window.accountWiring()->accountWindow(), first);
    EXPECT_TRUE(first->isVisible());
    // Asked for while the window is already up, so a second dialog would show as a count of 2.
    window.showAccountWindow();
    EXPECT_EQ(visibleDialogs().size(), 1);
    EXPECT_FALSE(window.statusBarOwner()->statusText().contains(QStringLiteral("not part of this build")));
}

TEST_F(WindowAccountTest, ARefusedSessionShowsTheAccountWindow)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    ASSERT_TRUE(signIn(window, "ana@example.org"));
    service.revokeAll();
    // The refusal is reported by hand instead of waiting for a request to fail. The account window
    // may come up later through the event loop, hence the wait. Signing in has not opened it, so a
    // pointer that is no longer null is the sign of the refusal.
    window.accountWiring()->account()->sessionRejected();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.accountWiring()->accountWindow() != nullptr; }, 5000));
    EXPECT_TRUE(window.accountWiring()->accountWindow()->isVisible());
    EXPECT_EQ(window.shell().commandBar->accountButton()->text(), QStringLiteral("Sign In"));
}

// Each block destroys its window before the next begins, because visibleDialogs would count
// dialogs of all of them. The sign-in made in the second block is what the third one finds.
TEST_F(WindowAccountTest, TheSignInPromptIsOfferedOnceWhileSignedOut)
{
    {
        MainWindow window{vesk::test::engineServicesWithOverlays()};
        window.offerSignIn();
        // The offer is delayed, so right after the call nothing has been shown yet.
        EXPECT_FALSE(window.accountWiring()->signInOffered());
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.accountWiring()->signInOffered(); }, 3000));
        const QList<AccountDialog *> shown = visibleDialogs();
        ASSERT_EQ(shown.size(), 1);
        // The title tells this prompt from the reusable account window, which is titled "Account".
        EXPECT_EQ(shown[0]->windowTitle(), QStringLiteral("Sign in to QUORVALE"));
        EXPECT_EQ(shown[0]->windowModality(), Qt::NonModal);
        EXPECT_EQ(QGuiApplication::modalWindow(), nullptr) << "nothing blocks the window";
        // A QPointer turns null when its object is destroyed, which lets the test watch the
        // deletion without touching a dead dialog.
        QPointer<AccountDialog> prompt = shown[0];
        prompt->reject();
        // The offer counts as over as soon as the prompt is rejected, while the deletion itself
        // may need the event loop and is waited for below.
        EXPECT_FALSE(window.accountWiring()->signInOffered());
        ASSERT_TRUE(QTest::qWaitFor([&] { return prompt.isNull(); }, 2000)) << "deleted on close";
    }
    {
        // Signing in during the 400 ms opens nothing.
        MainWindow window{vesk::test::engineServicesWithOverlays()};
        window.offerSignIn();
        ASSERT_TRUE(signIn(window, "ana@example.org"));
        // 600 ms outlasts the 400 ms delay, so a prompt that was still pending would be on the
        // screen by now.
        QTest::qWait(600);
        EXPECT_FALSE(window.accountWiring()->signInOffered());
        EXPECT_TRUE(visibleDialogs().isEmpty());
    }
    {
        // Signed in already (the account file of the last run): nothing.
        MainWindow window{vesk::test::engineServicesWithOverlays()};
        EXPECT_TRUE(window.accountWiring()->account()->signedIn());
        window.offerSignIn();
        QTest::qWait(600);
        EXPECT_TRUE(visibleDialogs().isEmpty());
    }
}

TEST_F(WindowAccountTest, TheSignInPromptNeverHoldsTheWindowsClose)
{
    // With the old session file gone, finding one at the end proves that this close wrote it.
    QFile::remove(vesk::app::workbench::GisWorkbench::sessionPath());
    // Held by pointer so that the test can destroy the window itself and look at the prompt
    // afterwards.
    auto window = std::make_unique<MainWindow>(vesk::test::engineServicesWithOverlays());
    window->offerSignIn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->accountWiring()->signInOffered(); }, 3000));
    QPointer<QWidget> prompt = window->accountWiring()->signInPrompt();
    ASSERT_TRUE(prompt && prompt->isVisible());
    // The window takes input and close requests while the prompt is up.
    EXPECT_EQ(QGuiApplication::modalWindow(), nullptr);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    QElapsedTimer clock;
    clock.start();
    // A close request as the window system hands it to the window.
    QCloseEvent request;
    // sendEvent delivers at once and leaves the event with the caller, so it can live on the stack
    // and its accepted flag can be read on the next line.
    QCoreApplication::sendEvent(window.get(), &request);
    EXPECT_TRUE(request.isAccepted());
    EXPECT_TRUE(QTest::qWaitFor([&] { return prompt.isNull() || !prompt->isVisible(); }, 2000))
        << "the prompt goes with the window";
    // The clock started before the close request, so the limit covers handling the request as well
    // as the wait for the prompt.
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_TRUE(QFile::exists(vesk::app::workbench::GisWorkbench::sessionPath())) << "the session was saved";
    window.reset();
    // A prompt that was merely hidden passes the earlier wait, but once the window is destroyed it
    // has to be gone too.
    EXPECT_TRUE(prompt.isNull());
}

TEST_F(WindowAccountTest, DialogsAreCentredAndBoundedByTheScreen)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect available = screen->availableGeometry();
    QDialog small;
    // Equal minimum and maximum sizes pin the dialog, so only its position is left to change. On
    // an available area of 1920 by 1040 at the origin it belongs at (810, 420).
    small.setMinimumSize(300, 200);
    small.setMaximumSize(300, 200);
    centerOnScreen(nullptr, &small);
    EXPECT_EQ(small.size(), QSize(300, 200));
    EXPECT_EQ(small.pos(), QPoint(available.x() + (available.width() - 300) / 2, available.y() + (available.height() - 200) / 2));
    QDialog big;
    big.setMinimumSize(1, 1);
    big.resize(available.width() + 500, available.height() + 400);
    big.setFixedSize(available.width() + 500, available.height() + 400);
    // setFixedSize has set both limits. Loosening them keeps the oversized geometry but lets
    // centerOnScreen shrink the dialog.
    big.setMinimumSize(1, 1);
    big.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // The child is larger than the screen but sits in no layout, so its minimum size does not
    // become the dialog's.
    auto *filler = new QWidget(&big);
    filler->setMinimumSize(available.width() + 500, available.height() + 400);
    centerOnScreen(nullptr, &big);
    EXPECT_LE(big.width(), available.width());
    EXPECT_LE(big.height(), available.height());
    // A dialog as large as the available area has no margin left to halve, so centring puts it in
    // the top left corner. That corner need not be (0, 0) where a system bar takes space.
    EXPECT_EQ(big.pos(), available.topLeft());
}

} // namespace
