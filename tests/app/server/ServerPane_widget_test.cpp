// The server pane and the page catalogue against the team-server stand-in:
// the sign-in form and code box, the certificate and sign-out questions,
// the grouped page list, fallbacks, pages made on demand and deleted on
// sign-out, and modal questions whose page goes away while they are open.
#include "tests/app/server/ServerPageParts.h"
#include "app/server/ServerCatalogue.h"
#include "app/server/ServerValueText.h"
#include "app/server/ui/ServerForm.h"
#include "app/server/ui/ServerPage.h"
#include "app/server/ui/ServerPageFactories.h"
#include "app/server/ui/ServerPane.h"
#include "tests/app/server/ServerKitFixture.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TlsFixtures.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTimer>

#include <set>

using namespace vesk::app::server;
using namespace vesk::app::server::ui;
using vesk::test::ServerKitTest;
using vesk::test::TeamServerStandIn;
using vesk::test::waitUntil;

namespace {

// The exact style sheet expected on the status line after a failed sign-in. Progress lines are
// expected to carry no style at all, so this string is what tells an error from progress, and it
// has to match the pane's own text character for character.
const QString kError = QStringLiteral("color: #b96a6a;");

// Hooks for pages that must not reach a window. Each one set here does nothing, and
// liveLinkConnected answers false, so a page sees no live link. The dialogs member is left as it
// is by default; ServerPaneTest::hooks() fills it in for the tests that answer questions.
ServerHooks noHooks()
{
    ServerHooks h;
    h.goTo = [](double, double) {};
    h.addTileLayer = [](const QString &, const QString &, int) {};
    h.showTracks = [](const std::vector<vesk::gis::document::LiveLine> &) {};
    h.liveLinkConnected = [] { return false; };
    h.joinLiveLink = [] {};
    h.setStatus = [](const QString &) {};
    return h;
}

// The texts of all rows in list order. Group headers are rows of the same list, so they are among
// them.
QStringList listTexts(const ServerPane &pane)
{
    QStringList texts;
    for (int i = 0; i < pane.pageList()->count(); ++i)
        texts << pane.pageList()->itemText(i);
    return texts;
}

// Pins the order of the catalogue as well as its contents: the expected strings name the groups
// and the ids in sequence, so moving an entry fails here just as removing one does.
TEST(ServerCatalogueTest, EntriesGroupsAndFactories)
{
    QStringList byGroup;
    // Collects the pages group by group. A page whose group is not in serverPageGroups() would
    // drop out of these strings, but it would still be counted in the total of 24 further down (6
    // + 4 + 5 + 3 + 6).
    for (const QString &group : serverPageGroups()) {
        QStringList ids;
        for (const ServerPageInfo &info : serverPages())
            if (info.group == group)
                ids << info.id;
        byGroup << group + ": " + ids.join(", ");
    }
    EXPECT_EQ(byGroup,
              (QStringList{"Live: overview, map, calls, chat, clients, devices", "People: connect, users, groups, account",
                           "Data: files, missions, video, voice, feeds", "Network: links, federation, cluster",
                           "System: settings, plugins, jobs, logs, performance, updates"}));
    // The 12 pages an ordinary user gets. None of them is in Network or System, which is why those
    // two headers are missing from a user's list in the pane test below.
    QStringList forUsers;
    for (const ServerPageInfo &info : serverPages())
        if (!info.adminOnly)
            forUsers << info.id;
    EXPECT_EQ(forUsers.join(' '), QStringLiteral("overview map calls chat clients devices connect account files "
                                                 "missions video voice"));

    ASSERT_TRUE(findServerPage(QStringLiteral("overview")));
    // Compares addresses, not contents: the lookup has to return the catalogue's own entry, so
    // serverPages() must keep handing out the same container.
    EXPECT_EQ(findServerPage(QStringLiteral("overview")), &serverPages().front());
    EXPECT_EQ(findServerPage(QStringLiteral("updates"))->title, QStringLiteral("Updates and backup"));
    // Lookup is exact. A capital letter, an empty id or a trailing space finds nothing, as nothing
    // is folded or trimmed.
    for (const char *none : {"Overview", "", "kitchen", "logs "})
        EXPECT_FALSE(findServerPage(QString::fromLatin1(none))) << none;

    // Every id makes a page of its own, also the administrator pages; other ids none.
    ServerSession session;
    // A set, so that two entries sharing an id would leave it smaller than 24.
    std::set<QString> ids;
    for (const ServerPageInfo &info : serverPages()) {
        ids.insert(info.id);
        // The factory returns a page without a parent, so the caller owns it, here through the
        // unique_ptr. The session has never signed in, so building a page, an administrator's too,
        // must not depend on being signed in.
        std::unique_ptr<ServerPage> page(makeServerPage(info.id, &session, noHooks()));
        ASSERT_TRUE(page) << info.id.toStdString();
        EXPECT_FALSE(page->parent());
        EXPECT_EQ(page->serverSession(), &session);
    }
    EXPECT_EQ(ids.size(), 24u);
    for (const char *none : {"", "Overview", "kitchen"})
        EXPECT_FALSE(makeServerPage(QString::fromLatin1(none), &session, noHooks())) << none;
}

class ServerPaneTest : public ServerKitTest {
protected:
    // The do-nothing hooks plus the kit's dialogs, so that the questions a page or the pane asks
    // go to whatever answerQuestions() or answerDialogs() has set up.
    ServerHooks hooks() const
    {
        ServerHooks h = noHooks();
        h.dialogs = dialogs();
        return h;
    }
};

// The row counts are pages plus group headers: 12 + 3 = 15 for a user and 24 + 5 = 29 for an
// administrator. A group with no page the user may open gets no header either.
TEST_F(ServerPaneTest, PageListForUsersAndAdministrators)
{
    const struct {
        bool admin;
        int rows;
        QStringList headers;
    } cases[] = {
        {false, 15, {"LIVE", "PEOPLE", "DATA"}},
        {true, 29, {"LIVE", "PEOPLE", "DATA", "NETWORK", "SYSTEM"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.admin);
        // The session outlives each pass while the pane does not. The second pass therefore starts
        // signed in as the ordinary user and has to sign out before it can sign in as
        // administrator.
        if (session.state() == vesk::app::server::ServerState::SignedIn) {
            session.signOut();
            ASSERT_TRUE(waitUntil([&] { return session.state() == vesk::app::server::ServerState::SignedOut; }));
        }
        signIn(c.admin);
        // The pane is built after the sign-in and its list is checked at once, so the constructor
        // must read the session's present state and not wait for a state change.
        ServerPane pane(&session, hooks());
        ASSERT_EQ(pane.pageList()->count(), c.rows);
        auto *model = qobject_cast<QStandardItemModel *>(pane.pageList()->model());
        QStringList headers;
        for (int i = 0; i < model->rowCount(); ++i) {
            QStandardItem *item = model->item(i);
            // A row without a page id under Qt::UserRole is a header. Having no item flags, it can
            // be neither selected nor enabled, so a user cannot pick it as a page.
            if (item->data(Qt::UserRole).toString().isEmpty()) {
                headers << item->text();
                EXPECT_EQ(item->flags(), Qt::NoItemFlags);
                EXPECT_TRUE(item->font().bold());
            }
        }
        EXPECT_EQ(headers, c.headers);
        // Row 0 is the LIVE header, so the first page sits at index 1.
        EXPECT_EQ(pane.pageList()->itemData(1, Qt::UserRole).toString(), QStringLiteral("overview"));
        EXPECT_EQ(pane.pageList()->currentIndex(), 1);
        EXPECT_EQ(pane.currentPageId(), QStringLiteral("overview")) << "the first signed-in view opens overview";
        EXPECT_EQ(listTexts(pane).contains(QStringLiteral("Logs")), c.admin);
        EXPECT_EQ(pane.identityLabel()->text(),
                  QStringLiteral("Stand-in  \u00b7  %1\nana%2")
                      .arg(session.displayAddress(), c.admin ? QStringLiteral(", administrator") : QString()));
    }
}

TEST_F(ServerPaneTest, PagesFallBackAndAreMadeOnce)
{
    signIn(false);
    ServerPane pane(&session, hooks());
    // Made after the pane, so the overview opened by the constructor is not recorded and the spy
    // starts empty.
    QSignalSpy shown(&pane, &ServerPane::pageShown);
    // "logs" exists but is for administrators, "Logs" has the wrong case and "kitchen" is unknown;
    // all three must end at overview. Asking for "map" twice checks that a repeated request makes
    // no second page.
    const struct {
        const char *asked;
        const char *shown;
    } cases[] = {{"logs", "overview"}, {"Logs", "overview"}, {"kitchen", "overview"},
                 {"files", "files"},   {"map", "map"},       {"map", "map"}};
    for (const auto &c : cases) {
        pane.showPage(QString::fromLatin1(c.asked));
        EXPECT_EQ(pane.currentPageId(), QString::fromLatin1(c.shown)) << c.asked;
        // The signal carries the page shown, not the one asked for: "logs" reports "overview". It
        // must also come when that page is already open, as in the first case, or the spy would
        // have no last entry to read.
        EXPECT_EQ(shown.constLast().at(0).toString(), QString::fromLatin1(c.shown)) << c.asked;
        EXPECT_EQ(pane.pageList()->itemData(pane.pageList()->currentIndex(), Qt::UserRole).toString(),
                  QString::fromLatin1(c.shown));
        EXPECT_EQ(pane.pageStack()->currentWidget(), pane.page(QString::fromLatin1(c.shown)));
    }
    EXPECT_EQ(pane.pageStack()->count(), 3) << "overview, files and map, each made once";

    // Choosing in the list opens that page.
    const int calls = pane.pageList()->findData(QStringLiteral("calls"), Qt::UserRole);
    // Setting the index from code sends currentIndexChanged but not activated, so the pane has to
    // open pages on the former for this to work.
    pane.pageList()->setCurrentIndex(calls);
    EXPECT_EQ(pane.currentPageId(), QStringLiteral("calls"));
}

// One pane and one session go through the whole sequence, and later steps rest on earlier ones:
// the page asked for while signed out opens after the code is accepted, and the fields filled in
// first are used again for the last sign-in.
TEST_F(ServerPaneTest, SignInFormCodeBoxAndSignOut)
{
    server.setTwoStep(true, QStringLiteral("654321"));
    ServerPane pane(&session, hooks());
    EXPECT_TRUE(pane.showsSignIn());
    // isVisibleTo() is used because the pane itself is never shown; isVisible() would be false for
    // every widget in it.
    EXPECT_FALSE(pane.codeBox()->isVisibleTo(&pane));
    QSignalSpy shown(&pane, &ServerPane::pageShown);
    pane.showPage(QStringLiteral("files"));
    EXPECT_TRUE(pane.showsSignIn());
    // Asking for a page while signed out still emits pageShown with that id, although the form
    // stays in view.
    ASSERT_EQ(shown.count(), 1);
    EXPECT_EQ(shown.at(0).at(0).toString(), QStringLiteral("files"));

    // What the status line says while the session works.
    QStringList progress;
    QObject::connect(&session, &ServerSession::stateChanged, &pane, [&] {
        if (session.state() == vesk::app::server::ServerState::Checking ||
            session.state() == vesk::app::server::ServerState::SigningIn)
            progress << pane.statusLabel()->text() + "|" + pane.statusLabel()->styleSheet();
    });

    // Enter in the address or user field does nothing; in the password field it signs in.
    pane.addressField()->setText(QStringLiteral("  ") + server.address() + QStringLiteral("  "));
    pane.userField()->setText(QStringLiteral("ana"));
    pane.passwordField()->setText(QStringLiteral("wrong"));
    QTest::keyClick(pane.addressField(), Qt::Key_Return);
    QTest::keyClick(pane.userField(), Qt::Key_Return);
    EXPECT_EQ(session.state(), vesk::app::server::ServerState::SignedOut);
    QTest::keyClick(pane.passwordField(), Qt::Key_Return);
    EXPECT_TRUE(pane.passwordField()->text().isEmpty()) << "the password leaves the field at once";
    // The button stays off while the attempt runs, so a second click cannot start another one; it
    // is on again once the attempt has failed.
    EXPECT_FALSE(pane.signInButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return session.state() == vesk::app::server::ServerState::SignedOut; }));
    // The address was typed with two spaces on either side and is stored without them. It is
    // remembered even though the password was refused.
    EXPECT_EQ(QSettings().value("server/lastAddress").toString(), server.address());
    EXPECT_FALSE(pane.statusLabel()->text().isEmpty());
    EXPECT_EQ(pane.statusLabel()->styleSheet(), kError);
    EXPECT_TRUE(progress.contains(QStringLiteral("Checking the server\u2026|")));
    EXPECT_TRUE(progress.contains(QStringLiteral("Signing in\u2026|")));
    EXPECT_TRUE(pane.signInButton()->isEnabled());

    // The right password leads to the code box.
    pane.passwordField()->setText(QStringLiteral("correct horse"));
    pane.signInButton()->click();
    ASSERT_TRUE(waitUntil([&] { return session.state() == vesk::app::server::ServerState::CodeNeeded; }));
    EXPECT_TRUE(pane.codeBox()->isVisibleTo(&pane));
    EXPECT_FALSE(pane.addressField()->isEnabled());
    const QLabel *prompt = nullptr;
    // Ends with the last label found in the box. A label added after the prompt would be picked up
    // in its place and fail the text check.
    for (QLabel *l : pane.codeBox()->findChildren<QLabel *>())
        prompt = l;
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->text(), QStringLiteral("Enter the six-digit code the server e-mailed you, or a recovery code."));
    const int verifies = int(server.requests("POST", "/api/login/verify").size());
    pane.codeField()->setText(QStringLiteral("   "));
    QTest::keyClick(pane.codeField(), Qt::Key_Return);
    EXPECT_EQ(pane.codeField()->text(), QStringLiteral("   ")) << "a blank code is not sent";
    QTest::qWait(100);
    EXPECT_EQ(server.requests("POST", "/api/login/verify").size(), verifies);
    pane.codeField()->setText(QStringLiteral("654321"));
    QTest::keyClick(pane.codeField(), Qt::Key_Return);
    EXPECT_TRUE(pane.codeField()->text().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return session.state() == vesk::app::server::ServerState::SignedIn && session.isReachable(); }));
    ASSERT_FALSE(pane.showsSignIn());
    EXPECT_EQ(pane.currentPageId(), QStringLiteral("files")) << "the page asked for while signed out";
    EXPECT_EQ(pane.identityLabel()->text(), QStringLiteral("Stand-in  \u00b7  %1\nana").arg(session.displayAddress()));

    // Answering No keeps the sign-in; Yes signs out and deletes the pages.
    QPointer<ServerPage> files = pane.page(QStringLiteral("files"));
    ASSERT_TRUE(files);
    QPushButton *signOut = nullptr;
    for (QPushButton *b : pane.findChildren<QPushButton *>())
        if (b->text() == QLatin1String("Sign out"))
            signOut = b;
    ASSERT_TRUE(signOut);
    // No is tried first because it must leave everything as it was: the question is asked once and
    // the session stays signed in, ready for the Yes that follows.
    answerQuestions(QMessageBox::No);
    signOut->click();
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(lastQuestion, QStringLiteral("Sign out of %1? The Dididovevov stops sharing as ana and the server forgets "
                                           "this computer's token.")
                                .arg(session.displayAddress()));
    EXPECT_EQ(session.state(), vesk::app::server::ServerState::SignedIn);
    answerQuestions(QMessageBox::Yes);
    signOut->click();
    // Checked straight after the click with no wait, so neither the state, the form nor the
    // emptied list may hang on the server's reply to the sign-out.
    EXPECT_EQ(session.state(), vesk::app::server::ServerState::SignedOut);
    EXPECT_TRUE(pane.showsSignIn());
    EXPECT_EQ(pane.pageList()->count(), 0);
    // The QPointer turns null when the page is destroyed. That may happen later, from the event
    // loop, hence a wait here and not for the checks above.
    ASSERT_TRUE(waitUntil([&] { return files.isNull(); }));

    // Signing in again opens the last page asked for, as a new object.
    server.setTwoStep(false);
    // Only the password is typed again: the address and user fields must have kept their values
    // through the sign-out.
    pane.passwordField()->setText(QStringLiteral("correct horse"));
    pane.signInButton()->click();
    ASSERT_TRUE(waitUntil(
        [&] { return session.state() == vesk::app::server::ServerState::SignedIn && pane.page(QStringLiteral("files")); }));
    EXPECT_EQ(pane.pageList()->count(), 15);
}

TEST_F(ServerPaneTest, CertificateQuestion)
{
    const auto &tls = vesk::test::TlsFixtures::get();
    VESK_REQUIRE_TOOL(tls.ok, "openssl for the TLS fixtures: " + tls.error);
    TeamServerStandIn secure(vesk::test::TlsFixtures::serverConfig(tls.leaf, {tls.ca}));
    ASSERT_TRUE(secure.listen());
    ServerPane pane(&session, hooks());
    // Refusal comes first. The trusting pass ends signed in, while after a refusal the same pane
    // can try again. Since title starts empty on each pass and must be filled, this also shows
    // that a refusal is not remembered and the question is asked anew.
    for (bool trust : {false, true}) {
        SCOPED_TRACE(trust);
        QString title, text;
        answerDialogs([&](QDialog *dialog) {
            auto *box = qobject_cast<QMessageBox *>(dialog);
            EXPECT_TRUE(box);
            // A plain return follows the EXPECT because ASSERT macros only work in functions
            // returning void, and this one returns the dialog's result.
            if (!box)
                return int(QDialog::Rejected);
            title = box->windowTitle();
            text = box->text();
            // The trusting button is found by its text, the refusing one by its standard role,
            // Cancel.
            for (QAbstractButton *b : box->buttons())
                if (trust ? b->text() == QLatin1String("They match, trust it") : box->standardButton(b) == QMessageBox::Cancel)
                    b->click();
            return box->result();
        });
        pane.addressField()->setText(secure.address());
        pane.userField()->setText(QStringLiteral("ana"));
        pane.passwordField()->setText(QStringLiteral("correct horse"));
        pane.signInButton()->click();
        // The session is signed out before the attempt as well, so the state alone would not prove
        // that it is over. Waiting for the title too makes sure the question has been asked.
        ASSERT_TRUE(waitUntil([&] {
            return !title.isEmpty() && (session.state() == vesk::app::server::ServerState::SignedOut ||
                                        session.state() == vesk::app::server::ServerState::SignedIn);
        }));
        ASSERT_TRUE(waitUntil([&] {
            return session.state() ==
                   (trust ? vesk::app::server::ServerState::SignedIn : vesk::app::server::ServerState::SignedOut);
        }));
        EXPECT_EQ(title, QStringLiteral("Check the server"));
        EXPECT_TRUE(text.contains(QStringLiteral("signs its certificate with its own authority")));
        // The fingerprint shown is that of the signing authority, not of the server's own
        // certificate: the authority is what the user is asked to trust.
        EXPECT_TRUE(text.contains(certificateFingerprint(tls.ca))) << text.toStdString();
    }
}

// A 401 while a form or question of a page is open signs out, which
// deletes the page under the dialog: nothing after the dialog may touch it.
TEST_F(ServerPaneTest, PageDeletedUnderItsOwnDialog)
{
    server.script(QStringLiteral("/api/revoked"), Answer{401, R"({"error":"token revoked"})"});
    // Sends a request that is answered 401 and runs the event loop until the page is gone. Called
    // from inside a dialog's answer, it destroys the page while the code that opened the dialog is
    // still on the stack.
    const auto revokeAndWait = [&](QPointer<ServerPage> page) {
        session.request(QStringLiteral("GET"), QStringLiteral("/api/revoked"), QJsonValue::Null, {});
        EXPECT_TRUE(waitUntil([&] { return page.isNull(); }));
    };

    // Forms, answered by the test while the sign-out happens.
    signIn();
    {
        ServerPane pane(&session, hooks());
        QPointer<ServerPage> page = pane.page(QStringLiteral("overview"));
        ASSERT_TRUE(page);
        answerDialogs([&](QDialog *dialog) {
            // Taken before the wait, as the plain pointer would dangle once the dialog has been
            // deleted.
            const QPointer<QDialog> form(dialog);
            revokeAndWait(page);
            EXPECT_TRUE(pane.showsSignIn());
            EXPECT_TRUE(form.isNull()) << "the form went with its page";
            return int(QDialog::Accepted); // as if OK had been pressed on it
        });
        // The answer is Accepted, which would otherwise yield the field values. askForm() has to
        // notice that its page is gone and return nothing.
        const auto values = askForm(
            page->dialogs(), page, QStringLiteral("New group"),
            {{QStringLiteral("name"), QStringLiteral("Name"), ServerField::Text, QStringLiteral("x"), {}, {}}}, QString());
        EXPECT_FALSE(values) << "a form whose page went away counts as cancelled";
        EXPECT_EQ(session.state(), vesk::app::server::ServerState::SignedOut);
    }

    // A removal question: nothing is sent once the page is gone.
    signIn();
    {
        ServerPane pane(&session, hooks());
        QPointer<ServerPage> page = pane.page(QStringLiteral("overview"));
        ASSERT_TRUE(page);
        answerDialogs([&](QDialog *) {
            revokeAndWait(page);
            return int(QMessageBox::Yes);
        });
        int callbacks = 0;
        // This runs as a member of the page that its own question destroys. Even after a Yes it
        // may use none of its members, send no DELETE and run no callback.
        page->confirmThenCall(QStringLiteral("Delete it?"), QStringLiteral("DELETE"), QStringLiteral("/api/groups/g"),
                              [&](const ServerReply &) { ++callbacks; });
        // Gives a DELETE sent by mistake time to arrive before the log is read.
        QTest::qWait(200);
        EXPECT_EQ(sent("DELETE", "/api/groups/g"), 0);
        EXPECT_EQ(callbacks, 0);
    }

    // The real modal loop: the form closes with its page.
    signIn();
    {
        // Takes away the scripted answers, so askForm() opens a real dialog and blocks in its
        // event loop.
        answers = {};
        ServerPane pane(&session, hooks());
        QPointer<ServerPage> page = pane.page(QStringLiteral("overview"));
        ASSERT_TRUE(page);
        // Started before askForm(), which does not return until the form closes; the timer then
        // fires inside the form's own loop. Its context is the session because the page is deleted
        // along the way.
        QTimer::singleShot(100, &session,
                           [&] { session.request(QStringLiteral("GET"), QStringLiteral("/api/revoked"), QJsonValue::Null, {}); });
        // Should the form outlive its page, close it so the test ends.
        QTimer::singleShot(8000, &session, [] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<QDialog *>(w))
                    d->reject();
        });
        // Separates the two ways the form can close. With its page it goes shortly after 100 ms;
        // the fallback acts only at 8000 ms, so a time under 7000 rules the fallback out.
        QElapsedTimer clock;
        clock.start();
        const auto values = askForm(page->dialogs(), page, QStringLiteral("New group"),
                                    {{QStringLiteral("name"), QStringLiteral("Name"), ServerField::Text, {}, {}, {}}}, QString());
        EXPECT_FALSE(values);
        EXPECT_TRUE(page.isNull());
        EXPECT_LT(clock.elapsed(), 7000) << "the form closed with its page";
    }
}

} // namespace
