// The account window and the sign-in prompt, offscreen, against the
// stand-in account service.
#include "app/account/ui/AccountDialog.h"
#include "tests/app/account/AccountTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>

using namespace vesk::app::account;
using namespace vesk::app::account::ui;
using vesk::test::AccountServiceStandIn;
using Response = AccountServiceStandIn::Response;

namespace {

// The longest wait for a reply or a probe of the stand-in service: seconds
// on a loaded machine.
constexpr int kReplyWaitMs = 15000;

// A connectivity source whose state the test sets by hand. It always reports itself as available,
// so the offline flag alone decides what the dialog is told.
class FakeReachability : public AccountReachability {
public:
    FakeReachability(bool offline, QObject *parent) : AccountReachability(parent), m_offline(offline) {}
    bool available() const override { return true; }
    bool offline() const override { return m_offline; }
    // Emits even when the value stays the same. The prompt test relies on this: a second
    // set(false) makes the dialog probe the service again without a real change of state.
    void set(bool offline)
    {
        m_offline = offline;
        emit offlineChanged(offline);
    }

private:
    bool m_offline;
};

class AccountDialogTest : public ::testing::Test {
protected:
    // Settings are reset before the account is built, so nothing stored by an earlier test can
    // sign it in or change its sync choice. Dialogs are left to each test, because some of them
    // change the fixture first.
    void SetUp() override
    {
        vesk::test::freshAccountSettings();
        service.addUser("ana@example.org", "correct horse battery", "Kestrel");
        account = std::make_unique<Account>(vesk::test::standInServices(service.base(), world), nullptr);
        services.webSite = QStringLiteral("https://quorvale.app");
        // Records the address instead of starting a browser and reports success, so tests can
        // compare the exact list of opened pages.
        services.openUrl = [this](const QUrl &u) {
            opened << u.toString();
            return true;
        };
        // startOffline is read when a dialog asks for its reachability object, not here, so a test
        // may still set it after SetUp as long as it does so before building the dialog. The
        // pointer is kept so that the test can switch the state later.
        services.reachability = [this](QObject *parent) {
            reach = new FakeReachability(startOffline, parent);
            return reach;
        };
        // One minute is longer than any single wait in these tests, so a probe seen within a wait
        // comes from a state change and not from the periodic timer.
        services.probeIntervalMs = 60000;
        // Short enough that the copy button gets its normal text back well inside the two seconds
        // the link test waits.
        services.linkCopiedMs = 100;
    }
    // The dialog is shown at once because isVisible() is false for every child of a window that is
    // not shown. The account and the services must already be set up.
    std::unique_ptr<AccountDialog> make(bool prompt, QWidget *parent = nullptr)
    {
        auto d = std::make_unique<AccountDialog>(account.get(), parent, prompt, services);
        d->show();
        return d;
    }
    // Finds the first descendant whose text matches exactly, or null. Hidden widgets match too, so
    // a non-null result proves that the text exists, not that the user can see it; tests that care
    // about this ask isVisible() as well.
    template <class W>
    static W *byText(QWidget *root, const QString &text)
    {
        for (W *w : root->findChildren<W *>())
            if (w->text() == text)
                return w;
        return nullptr;
    }
    // The placeholder is the only handle on a field here, and the password field's placeholder
    // differs between the two modes. A lookup by placeholder therefore also tells which mode the
    // form is in.
    static QLineEdit *edit(QWidget *root, const QString &placeholder)
    {
        for (QLineEdit *e : root->findChildren<QLineEdit *>())
            if (e->placeholderText() == placeholder)
                return e;
        return nullptr;
    }
    static QLabel *label(QWidget *root, const QString &text) { return byText<QLabel>(root, text); }
    static QPushButton *button(QWidget *root, const QString &text) { return byText<QPushButton>(root, text); }
    static QPushButton *submit(QWidget *root) { return root->findChild<QPushButton *>("AccountSubmit"); }
    static QStackedWidget *pages(QWidget *root) { return root->findChild<QStackedWidget *>(); }
    // The error label is recognised by its exact style sheet, so a change of that colour in the
    // dialog makes this return null everywhere. The first label with the style decides: if it is
    // hidden the answer is null, which lets callers wait for a non-null result.
    static QLabel *visibleError(QWidget *root)
    {
        for (QLabel *l : root->findChildren<QLabel *>())
            if (l->styleSheet() == QLatin1String("color: #b96a6a"))
                return l->isVisible() ? l : nullptr;
        return nullptr;
    }
    void waitProviders()
    {
        QTest::qWaitFor([&] { return service.count("GET", "/v1/auth/oauth/providers") >= 1; });
        QTest::qWait(50);
    }

    // Members are destroyed in reverse order, so the account goes before the service and the world
    // it was built on. Dialogs held by a test body are gone before either of them.
    vesk::test::AccountWorld world;
    AccountServiceStandIn service;
    std::unique_ptr<Account> account;
    AccountDialogServices services;
    // Stays null until a dialog asks for a reachability object, and then points at the latest one.
    // The fixture never deletes it.
    FakeReachability *reach = nullptr;
    bool startOffline = false;
    QStringList opened;
};

const QString kSignInSub = QStringLiteral("Sign in with your QUORVALE account to use VESK Dididovevov on this computer.");

// Checks the untouched window in sign-in mode, before any input: texts, roles, hidden parts,
// default button and providers. Much of it is about what must be absent, since the prompt variant
// shows more.
TEST_F(AccountDialogTest, ANewAccountWindow)
{
    auto d = make(false);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Account"));
    EXPECT_EQ(d->objectName(), QStringLiteral("AccountDialog"));
    EXPECT_GE(d->minimumWidth(), 460);
    EXPECT_EQ(pages(d.get())->currentIndex(), 0);
    EXPECT_TRUE(label(d.get(), QStringLiteral("Sign in")));
    EXPECT_TRUE(label(d.get(), kSignInSub));
    EXPECT_EQ(submit(d.get())->text(), QStringLiteral("Sign in"));
    EXPECT_EQ(submit(d.get())->property("role").toString(), QStringLiteral("primary"));
    EXPECT_TRUE(button(d.get(), QStringLiteral("Don't have an account? Create an account ›")));
    // The field exists in both modes and is only hidden in this one, so the lookup succeeds and
    // the visibility is what is tested.
    EXPECT_FALSE(edit(d.get(), QStringLiteral("How your team sees you (optional)"))->isVisibleTo(d.get()));
    EXPECT_TRUE(byText<QCheckBox>(d.get(), QStringLiteral("Remember me"))->isChecked());
    EXPECT_FALSE(visibleError(d.get()));
    EXPECT_FALSE(d->findChild<QWidget *>("AccountLinkHelp")->isVisible());
    // No banner, no Exit, no probe in the account window.
    EXPECT_FALSE(button(d.get(), QStringLiteral("Continue without signing in")));
    EXPECT_FALSE(button(d.get(), QStringLiteral("Exit")));
    // Null shows that the dialog never even asked for a reachability object when it is not a
    // prompt.
    EXPECT_EQ(reach, nullptr);
    // Runs the event loop for a moment, so a probe sent by mistake would have time to reach the
    // service before the count is read.
    QTest::qWait(50);
    EXPECT_EQ(service.count("GET", "/health"), 0u);
    // Only the submit button is a default button.
    for (QPushButton *b : d->findChildren<QPushButton *>()) {
        // Comparing with the identity of the submit button checks both directions at once: it must
        // be the default, and no other button may be.
        EXPECT_EQ(b->isDefault(), b == submit(d.get())) << b->text().toStdString();
        // Qt turns autoDefault on for push buttons inside a dialog. Left on, a focused link or
        // provider button would take over the Return key from the submit button.
        EXPECT_FALSE(b->autoDefault()) << b->text().toStdString();
    }
    // The built-in providers, then the hint.
    for (const char *name : {"Continue with Google", "Continue with Microsoft", "Continue with Yahoo"}) {
        QPushButton *p = button(d.get(), QString::fromUtf8(name));
        ASSERT_TRUE(p) << name;
        EXPECT_EQ(p->property("role").toString(), QStringLiteral("provider"));
        EXPECT_FALSE(p->icon().isNull());
    }
    EXPECT_TRUE(label(d.get(), QStringLiteral("or with your email")));
    // Only the beginning is compared, so further rules may follow, but any change in this part,
    // even in spacing, fails the test.
    EXPECT_TRUE(d->styleSheet().startsWith(
        QStringLiteral("QDialog#AccountDialog, #AccountBody, #AccountBody QStackedWidget, #AccountBody QStackedWidget > "
                       "QWidget { background: #0e0f11; } QLabel[role=\"hint\"] { color: #A9AEB6; } QPushButton[role=\"link\"] "
                       "{ color: #f85500; } QPushButton[role=\"link\"]:hover { color: #FF6A1A; }")));
}

// Goes to account creation and back through the link button, whose own text changes with the mode.
// Each click needs the text of the current mode, so the second lookup would give null if the first
// switch had not happened.
TEST_F(AccountDialogTest, ModesAndTheirTexts)
{
    auto d = make(false);
    button(d.get(), QStringLiteral("Don't have an account? Create an account ›"))->click();
    EXPECT_TRUE(label(d.get(), QStringLiteral("Create account")));
    EXPECT_TRUE(label(d.get(), QStringLiteral("Create your QUORVALE account to use VESK Dididovevov.")));
    EXPECT_EQ(submit(d.get())->text(), QStringLiteral("Create account"));
    EXPECT_TRUE(edit(d.get(), QStringLiteral("How your team sees you (optional)"))->isVisible());
    // The password field's hint states the length rule while creating an account and returns to
    // the plain one on the way back.
    EXPECT_TRUE(edit(d.get(), QStringLiteral("At least 12 characters")));
    button(d.get(), QStringLiteral("Have an account? Sign in ›"))->click();
    EXPECT_EQ(submit(d.get())->text(), QStringLiteral("Sign in"));
    EXPECT_TRUE(edit(d.get(), QStringLiteral("Your password")));
}

// Follows one form through an empty submit, a refused login and a mode switch. The steps build on
// each other: the error left by the first is what the second must clear.
TEST_F(AccountDialogTest, SubmitBusyStateAndErrors)
{
    auto d = make(false);
    // Empty fields: the account's message, the button back.
    submit(d.get())->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleError(d.get()) != nullptr; }, kReplyWaitMs));
    EXPECT_EQ(visibleError(d.get())->text(), QStringLiteral("Enter your email and password."));
    EXPECT_TRUE(submit(d.get())->isEnabled());
    EXPECT_EQ(submit(d.get())->text(), QStringLiteral("Sign in"));

    // A slow wrong password: busy, then the message.
    Response slow;
    slow.status = 401;
    slow.body = R"({"error":"invalid_credentials"})";
    // Holds the reply back for 200 ms, so the checks of the busy state below run before the answer
    // arrives.
    slow.delay = std::chrono::milliseconds(200);
    service.script("/v1/auth/login", slow);
    QLineEdit *email = edit(d.get(), QStringLiteral("you@example.org"));
    QLineEdit *password = edit(d.get(), QStringLiteral("Your password"));
    email->setText(QStringLiteral("ana@example.org"));
    // Return in the email field moves on to the password instead of submitting.
    QTest::keyClick(email, Qt::Key_Return);
    // An offscreen window may never become active, and then no widget has the focus at all; that
    // case is accepted as well.
    EXPECT_TRUE(password->hasFocus() || QApplication::focusWidget() == nullptr);
    password->setText(QStringLiteral("wrong"));
    QTest::keyClick(password, Qt::Key_Return);
    // The message of the empty submit must vanish as soon as the new attempt starts, not when its
    // reply comes. Otherwise the wait below would end at once on the old error.
    EXPECT_FALSE(visibleError(d.get()));
    EXPECT_FALSE(submit(d.get())->isEnabled());
    // While busy, the button shows a single ellipsis character in place of its text.
    EXPECT_EQ(submit(d.get())->text(), QString(QChar(0x2026)));
    // Return while busy sends nothing more.
    QTest::keyClick(password, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleError(d.get()) != nullptr; }, kReplyWaitMs));
    EXPECT_EQ(visibleError(d.get())->text(), QStringLiteral("Email or password is incorrect."));
    // The count covers the whole test, so it also proves that the empty submit and the Return in
    // the email field sent no login.
    EXPECT_EQ(service.count("POST", "/v1/auth/login"), 1u);
    // A refused password stays in the field so that it can be corrected; a successful sign-in
    // empties it.
    EXPECT_EQ(password->text(), QStringLiteral("wrong"));
    // A mode switch hides the error.
    button(d.get(), QStringLiteral("Don't have an account? Create an account ›"))->click();
    EXPECT_FALSE(visibleError(d.get()));
}

// Walks from the form on page 0 to the account on page 1 and back within one dialog. Signing in
// needs a reply and is waited for, while signing out takes effect within the click.
TEST_F(AccountDialogTest, SigningInAndOutFlipsThePages)
{
    auto d = make(false);
    edit(d.get(), QStringLiteral("you@example.org"))->setText(QStringLiteral("ana@example.org"));
    QLineEdit *password = edit(d.get(), QStringLiteral("Your password"));
    password->setText(QStringLiteral("correct horse battery"));
    submit(d.get())->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pages(d.get())->currentIndex() == 1; }, kReplyWaitMs));
    // The password must not linger in the hidden form, where it would be back on screen after
    // signing out.
    EXPECT_TRUE(password->text().isEmpty());
    EXPECT_TRUE(label(d.get(), QStringLiteral("Your account")));
    EXPECT_TRUE(label(d.get(), QStringLiteral("Signed in on this device")));
    EXPECT_TRUE(label(d.get(), QStringLiteral("Kestrel  ·  ana@example.org")));
    EXPECT_TRUE(byText<QCheckBox>(d.get(), QStringLiteral("Sync map items"))->isChecked());
    EXPECT_TRUE(label(d.get(), QStringLiteral("Map Items stay the same on every device signed in to this account.")));

    button(d.get(), QStringLiteral("Manage account (web)"))->click();
    // Qt reads a single ampersand in a button text as a shortcut mark, so a literal one is
    // doubled, and text() returns it doubled.
    button(d.get(), QStringLiteral("Delete account && data"))->click();
    // The whole list is compared, so order matters and any extra page fails. Both buttons only
    // open a page: the deletion link differs by its fragment, and the account is still signed in
    // afterwards.
    EXPECT_EQ(opened, (QStringList{"https://quorvale.app/account", "https://quorvale.app/account/#close"}));

    button(d.get(), QStringLiteral("Sign out"))->click();
    EXPECT_FALSE(account->signedIn());
    EXPECT_EQ(pages(d.get())->currentIndex(), 0);
    EXPECT_TRUE(label(d.get(), QStringLiteral("Sign in")));
    EXPECT_TRUE(label(d.get(), kSignInSub));
    EXPECT_TRUE(d->isVisible()); // the account window never closes itself
}

// Works without signing in, because the checkbox on the hidden account page can be found and
// switched all the same. Fresh settings hold no choice, so the first check also fixes the default
// as on.
TEST_F(AccountDialogTest, TheSyncChoice)
{
    auto d = make(false);
    // Attached after the dialog is built, so signals emitted during construction do not count. The
    // single toggle below must then give exactly one.
    QSignalSpy changed(account.get(), &Account::changed);
    QCheckBox *sync = byText<QCheckBox>(d.get(), QStringLiteral("Sync map items"));
    ASSERT_TRUE(sync);
    EXPECT_TRUE(sync->isChecked());
    sync->setChecked(false);
    EXPECT_EQ(QSettings().value("account/syncItems"), QVariant(false));
    EXPECT_TRUE(label(d.get(), QStringLiteral("Map Items stay on this computer only.")));
    EXPECT_EQ(changed.count(), 1);
    // A new dialog reads the stored choice.
    auto e = make(false);
    EXPECT_FALSE(byText<QCheckBox>(e.get(), QStringLiteral("Sync map items"))->isChecked());
}

// Takes one prompt through three states: offline, service reachable, and online with the service
// failing. The skip button is visible only in the first and last, and each has its own
// explanation.
TEST_F(AccountDialogTest, ThePromptOfflineAndUnreachable)
{
    // Must come before the dialog is built, because its reachability object copies the value on
    // creation.
    startOffline = true;
    QMainWindow window;
    window.show();
    auto *d = new AccountDialog(account.get(), &window, true, services);
    d->show();
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Sign in to QUORVALE"));
    ASSERT_TRUE(reach);
    QPushButton *skip = button(d, QStringLiteral("Continue without signing in"));
    ASSERT_TRUE(skip);
    EXPECT_TRUE(skip->isVisible());
    EXPECT_TRUE(label(d, QStringLiteral("No internet connection. You can use the map offline and sign in once you "
                                        "are back online.")));
    QTest::qWait(50);
    EXPECT_EQ(service.count("GET", "/health"), 0u); // no probe while offline
    EXPECT_EQ(button(d, QStringLiteral("Exit"))->toolTip(), QStringLiteral("Close VESK Dididovevov"));

    // Back online: a probe, and the banner goes.
    reach->set(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.count("GET", "/health") == 1; }, kReplyWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !skip->isVisible(); }, kReplyWaitMs));
    // While neither flag holds, "Continue without signing in" does nothing.
    skip->click();
    EXPECT_TRUE(d->isVisible());

    // The service answers 503: the server text.
    service.always("/health", [] {
        Response r;
        r.status = 503;
        return r;
    }());
    // The state is already online; the repeated signal is what triggers another probe, this time
    // answered with 503.
    reach->set(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return skip->isVisible(); }, kReplyWaitMs));
    EXPECT_TRUE(label(d, QStringLiteral("The QUORVALE account server cannot be reached right now. You can continue "
                                        "and sign in when it is back.")));
    // Attached only now, so the count below belongs to the second click alone.
    QSignalSpy finished(d, &QDialog::finished);
    skip->click();
    ASSERT_EQ(finished.count(), 1);
    // Skipping ends the prompt as rejected, the same result as Escape, and leaves the main window
    // open.
    EXPECT_EQ(finished[0][0].toInt(), int(QDialog::Rejected));
    EXPECT_TRUE(window.isVisible());
    delete d;
}

// Three prompts in turn on the same main window, each in its own block so that it is gone before
// the next appears. The Exit case has to come last because it closes the window the others need.
TEST_F(AccountDialogTest, ThePromptClosesOnEscapeOrSignInAndExitClosesTheWindow)
{
    QMainWindow window;
    window.show();
    {
        AccountDialog d(account.get(), &window, true, services);
        d.show();
        QSignalSpy finished(&d, &QDialog::finished);
        QTest::keyClick(&d, Qt::Key_Escape);
        ASSERT_EQ(finished.count(), 1);
        EXPECT_EQ(finished[0][0].toInt(), int(QDialog::Rejected));
        EXPECT_TRUE(window.isVisible());
    }
    {
        AccountDialog d(account.get(), &window, true, services);
        d.show();
        QSignalSpy finished(&d, &QDialog::finished);
        // Signs in through the account directly, not through the form, so the prompt has to notice
        // the account's change by itself. It must already have finished when the wait returns.
        const auto r = vesk::test::awaitSignIn([&](auto cb) {
            account->login(QStringLiteral("ana@example.org"), QStringLiteral("correct horse battery"), true, cb);
        });
        ASSERT_EQ(finished.count(), 1);
        EXPECT_EQ(finished[0][0].toInt(), int(QDialog::Accepted));
        // Signs out again so that the next prompt starts from a signed-out account.
        account->logout();
    }
    {
        AccountDialog d(account.get(), &window, true, services);
        d.show();
        button(&d, QStringLiteral("Exit"))->click();
        EXPECT_FALSE(d.isVisible());
        // Exit hides the prompt within the click, while the main window may close a little later
        // from the event loop, hence the wait.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, 2000));
    }
}

// The service's list is matched to the built-in providers by id. A listed built-in takes the
// service's label, an unlisted one is hidden, and an unknown id gets a new button. Here google is
// renamed, microsoft is hidden and acme is added.
TEST_F(AccountDialogTest, TheServicesProviderList)
{
    service.always("/v1/auth/oauth/providers", [] {
        Response r;
        r.body = R"({"providers":[{"id":"google","label":"Google Workspace"},)"
                 R"({"id":"acme","label":"Acme"},{"id":"Yahoo","label":"Yahoo!"}]})";
        return r;
    }());
    auto d = make(false);
    // Waits for the button that can only come from the service's list. Once it exists the list has
    // been applied, and the checks below need no waiting.
    ASSERT_TRUE(QTest::qWaitFor([&] { return button(d.get(), QStringLiteral("Continue with Acme")) != nullptr; }, 3000));
    EXPECT_TRUE(button(d.get(), QStringLiteral("Continue with Google Workspace"))->isVisible());
    EXPECT_FALSE(button(d.get(), QStringLiteral("Continue with Microsoft"))->isVisible());
    // Ids are compared with their case, so the entry counts as new: the built-in button hides with
    // its old label, and a second one appears with the service's label.
    EXPECT_FALSE(button(d.get(), QStringLiteral("Continue with Yahoo"))->isVisible()); // "Yahoo" is not "yahoo"
    EXPECT_TRUE(button(d.get(), QStringLiteral("Continue with Yahoo!"))->isVisible());
    // Order: the built-in three, then the service's new ones, then the hint.
    QWidget *acme = button(d.get(), QStringLiteral("Continue with Acme"));
    QWidget *yahoo = button(d.get(), QStringLiteral("Continue with Yahoo"));
    QWidget *hint = label(d.get(), QStringLiteral("or with your email"));
    QLayout *list = nullptr;
    // indexOf gives -1 for a widget the layout does not hold directly, so this picks the layout
    // that contains the new button itself.
    for (QLayout *l : d->findChildren<QLayout *>())
        if (l->indexOf(acme) >= 0)
            list = l;
    ASSERT_TRUE(list);
    // A hidden button keeps its place in the layout. The built-in ones therefore still fill 0 to 2
    // and the first added one gets 3, even though two of the three are hidden.
    EXPECT_EQ(list->indexOf(yahoo), 2);
    EXPECT_EQ(list->indexOf(acme), 3);
    EXPECT_EQ(list->indexOf(hint), list->count() - 1);
    EXPECT_FALSE(button(d.get(), QStringLiteral("Continue with Acme"))->icon().isNull()); // the fallback icon
}

// Follows a browser sign-in from the click through the waiting phase to the account page, then a
// second one that the service refuses at the start.
TEST_F(AccountDialogTest, AProviderSignInAndItsLinkHelp)
{
    // The sign-in has to stay pending for a while, or the page would flip before the link help and
    // the copied text could be checked.
    service.setPendingPolls(3);
    auto d = make(false);
    QWidget *help = d->findChild<QWidget *>("AccountLinkHelp");
    // Before an address is announced the help buttons do nothing.
    button(d.get(), QStringLiteral("Open again"))->click();
    EXPECT_TRUE(opened.isEmpty());
    QPushButton *google = button(d.get(), QStringLiteral("Continue with Google"));
    google->click();
    // Disabled within the click, before any reply, so the same sign-in cannot be started twice by
    // a quick second click.
    EXPECT_FALSE(google->isEnabled());
    EXPECT_TRUE(label(d.get(), QStringLiteral("Finish signing in in your browser. This window will update when you "
                                              "are done.")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return help->isVisible(); }, kReplyWaitMs));
    QPushButton *copy = button(d.get(), QStringLiteral("Copy sign-in link"));
    copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("https://accounts.example.org/authorize?x=1"));
    EXPECT_EQ(copy->text(), QStringLiteral("Link copied"));
    // The confirmation is temporary; its time is the 100 ms set in the fixture.
    ASSERT_TRUE(QTest::qWaitFor([&] { return copy->text() == QLatin1String("Copy sign-in link"); }, 2000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pages(d.get())->currentIndex() == 1; }, 5000));
    EXPECT_TRUE(google->isEnabled());
    EXPECT_FALSE(help->isVisibleTo(d.get()));

    // A failed one puts the subtitle back and shows why.
    account->logout();
    // The start request itself is refused, so no address is announced this time. The error code
    // must come out as a readable sentence and not as the raw word.
    service.script("/v1/auth/oauth/start", [] {
        Response r;
        r.status = 400;
        r.body = R"({"error":"provider_not_configured"})";
        return r;
    }());
    google->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleError(d.get()) != nullptr; }, kReplyWaitMs));
    EXPECT_EQ(visibleError(d.get())->text(), QStringLiteral("That sign-in option is not available right now."));
    EXPECT_TRUE(label(d.get(), kSignInSub));
    // The button has to come back after a failure too, otherwise the user could not try again.
    EXPECT_TRUE(google->isEnabled());
}

// Covers the parts of the form that need no reply from the service: the password eye and the links
// to the web site.
TEST_F(AccountDialogTest, PasswordVisibilityAndSitePages)
{
    auto d = make(false);
    QLineEdit *password = edit(d.get(), QStringLiteral("Your password"));
    QAction *eye = nullptr;
    // The action is looked up once and the pointer kept, because its tooltip, the only thing
    // identifying it here, changes with every trigger.
    for (QAction *a : password->actions())
        if (a->toolTip() == QLatin1String("Show the password"))
            eye = a;
    ASSERT_TRUE(eye);
    eye->trigger();
    EXPECT_EQ(password->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(eye->toolTip(), QStringLiteral("Hide the password"));
    eye->trigger();
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(eye->toolTip(), QStringLiteral("Show the password"));
    button(d.get(), QStringLiteral("Forgot password?"))->click();
    button(d.get(), QStringLiteral("Privacy"))->click();
    button(d.get(), QStringLiteral("Terms"))->click();
    // The forgotten password link opens the same account page as the manage button on the
    // signed-in page.
    EXPECT_EQ(opened,
              (QStringList{"https://quorvale.app/account", "https://quorvale.app/privacy", "https://quorvale.app/terms"}));
}

// Signs in before the dialog exists, so the page and the checkbox must be right from the
// constructor, with no changed signal to correct them. Nothing is waited for after make().
TEST_F(AccountDialogTest, ASignedInAccountShowsItsPageAtOnce)
{
    // Stored before the dialog is built, as the checkbox takes its state from the settings at that
    // point.
    QSettings().setValue("account/syncItems", false);
    vesk::test::awaitSignIn(
        [&](auto cb) { account->login(QStringLiteral("ana@example.org"), QStringLiteral("correct horse battery"), true, cb); });
    auto d = make(false);
    EXPECT_EQ(pages(d.get())->currentIndex(), 1);
    EXPECT_FALSE(byText<QCheckBox>(d.get(), QStringLiteral("Sync map items"))->isChecked());
    EXPECT_TRUE(label(d.get(), QStringLiteral("Map Items stay on this computer only.")));
}

} // namespace
