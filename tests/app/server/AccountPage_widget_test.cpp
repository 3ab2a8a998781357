// The account page against the stand-in's account model: its requests
// (method, path, body), the summary and token rows, the password, e-mail
// and token dialogs, and two-step sign-in turned on with an authenticator
// code from oathtool read off the QR code with zbarimg.
#include "app/server/ui/ServerPageFactories.h"
#include "tests/app/server/ServerPagesFixture.h"
#include "tests/support/TestEnvironment.h"

#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <deque>

using namespace vesk::app::server::ui;
using namespace vesk::test;

namespace {

// Passed to oathtool with -b, so it has to stay valid base32: the letters A to Z and the digits 2
// to 7.
const char kKey[] = "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP";

// Gives the program's standard output, or nothing when it could not start, ran longer than 30
// seconds, crashed or ended with a non-zero code. Empty output with exit code 0 still counts as a
// result, and standard error is dropped.
std::optional<QByteArray> runProgram(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    // waitForFinished is also false for a program that never started, so no separate start check
    // is needed. The exit code means something only after a normal exit, hence the order.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    return p.readAllStandardOutput();
}

// Sets the inputs of an askForm dialog by their labels.
void fillForm(QDialog *dialog, const std::map<QString, QVariant> &values)
{
    auto *form = dialog->findChild<QFormLayout *>();
    // An ASSERT here leaves only this helper. The handler that called it goes on and still answers
    // the dialog.
    ASSERT_TRUE(form);
    for (int row = 0; row < form->rowCount(); ++row) {
        // The helper suits forms whose rows have an item in both columns; a single widget spanning
        // a row does not fit it.
        auto *label = qobject_cast<QLabel *>(form->itemAt(row, QFormLayout::LabelRole)->widget());
        QWidget *field = form->itemAt(row, QFormLayout::FieldRole)->widget();
        ASSERT_TRUE(label && field);
        // The label has to match exactly, as in "Days (0 never expires)". Rows that are not named
        // keep the dialog's defaults, and a name without a row is passed over silently.
        const auto found = values.find(label->text());
        if (found == values.end())
            continue;
        auto *edit = qobject_cast<QLineEdit *>(field);
        // The field may be a container with the line edit inside it.
        if (!edit)
            edit = field->findChild<QLineEdit *>();
        // A spin box has a line edit of its own, so edit can be set for it too. Asking for the
        // spin box first sends the number through setValue.
        if (auto *spin = qobject_cast<QSpinBox *>(field))
            spin->setValue(found->second.toInt());
        else if (edit)
            edit->setText(found->second.toString());
    }
}

// Answers dialogs from a queue. A test pushes one handler for each dialog it expects, in the order
// they will open, before the click that opens the first; the click then runs through them without
// anyone at the screen.
class AccountPageTest : public ServerPagesTest {
protected:
    using Handler = std::function<int(QDialog *)>;

    void SetUp() override
    {
        ServerPagesTest::SetUp();
        answerDialogs([this](QDialog *d) {
            // Noted before any handler runs, so titles.back() is the latest dialog opened, even an
            // unexpected one.
            titles << d->windowTitle();
            // Only message boxes change lastQuestion; an input dialog opened later leaves the
            // previous question in place.
            if (auto *box = qobject_cast<QMessageBox *>(d))
                lastQuestion = box->text();
            // A dialog nobody expected fails the test but is answered as cancelled, so the code
            // that opened it can return.
            if (handlers.empty()) {
                ADD_FAILURE() << "unexpected dialog " << d->windowTitle().toStdString();
                return int(QDialog::Rejected);
            }
            // Taken off the queue before it runs, so a dialog opened from within the handler would
            // get the next one, and the running function is not destroyed by the pop.
            Handler h = std::move(handlers.front());
            handlers.pop_front();
            return h(d);
        });
    }
    void open(bool admin = false)
    {
        // Sign-in comes before the page is made from the session. Nothing is loaded yet: the
        // labels and the table stay empty until load().
        signInQuietly(admin);
        // The new page is built before reset drops the old one. Loops therefore end each pass with
        // page.reset(), so that two pages never live side by side.
        page.reset(makeServerPage(QStringLiteral("account"), &session, hooks()));
        ASSERT_TRUE(page);
        summary = page->findChild<QLabel *>(QStringLiteral("AccountSummary"));
        twoStep = page->findChild<QPushButton *>(QStringLiteral("AccountTwoStep"));
        tokens = page->findChild<ServerTable *>(QStringLiteral("AccountTokens"));
        ASSERT_TRUE(summary && twoStep && tokens);
    }
    // Refreshes and waits for both replies.
    void load()
    {
        // Emptied first so that the wait below can be met only by fresh replies and not by what an
        // earlier load left. The wait needs at least one token row, so an empty token list would
        // time out here. Clearing also drops the selection: select a token after load(), not
        // before.
        summary->clear();
        tokens->table->clear();
        page->refresh();
        ASSERT_TRUE(waitUntil([&] { return !summary->text().isEmpty() && tokens->table->topLevelItemCount() > 0; }));
    }
    QStringList tokenNames() const
    {
        QStringList names;
        for (int i = 0; i < tokens->table->topLevelItemCount(); ++i)
            names << tokens->table->topLevelItem(i)->text(0);
        names.sort();
        return names;
    }
    // A prefix is enough because this computer's row carries a suffix after its name. The first
    // match wins; without a match the test fails but goes on with the row that was current before.
    void selectToken(const QString &prefix)
    {
        for (int i = 0; i < tokens->table->topLevelItemCount(); ++i)
            if (tokens->table->topLevelItem(i)->text(0).startsWith(prefix))
                return tokens->table->setCurrentItem(tokens->table->topLevelItem(i));
        ADD_FAILURE() << prefix.toStdString();
    }
    // The fill function runs while the dialog is open, before its result is given. Whatever it
    // captures by reference has to live until the click that opens the dialog has returned.
    static Handler accept(std::function<void(QDialog *)> fill = {})
    {
        return [fill](QDialog *d) {
            if (fill)
                fill(d);
            // A message box reports the button pressed, not Accepted, so a question has to be
            // answered with Yes.
            if (auto *box = qobject_cast<QMessageBox *>(d); box)
                return int(QMessageBox::Yes);
            return int(QDialog::Accepted);
        };
    }
    // The same split as in accept(): No for a question, Rejected for other dialogs.
    static Handler reject()
    {
        return [](QDialog *d) { return qobject_cast<QMessageBox *>(d) ? int(QMessageBox::No) : int(QDialog::Rejected); };
    }
    // The text a copy dialog offered, kept for the test.
    Handler keepCopyText(QString *into)
    {
        // Only the pointer is captured, so the string has to outlive the dialog. If the dialog has
        // no line edit, the string stays as it was and the test's comparison shows it.
        return [into](QDialog *d) {
            if (auto *e = d->findChild<QLineEdit *>())
                *into = e->text();
            return int(QDialog::Rejected);
        };
    }

    // Used from the front. A handler left over fails nothing by itself, so a test that must prove
    // every dialog opened checks that the queue is empty.
    std::deque<Handler> handlers;
    QStringList titles;
    // These three belong to the page and are set by open(). After page.reset() they point to
    // nothing usable until the next open().
    QLabel *summary = nullptr;
    QPushButton *twoStep = nullptr;
    ServerTable *tokens = nullptr;
};

// The stand-in checks authenticator codes as oathtool makes them.
TEST(AccountStandInTest, AuthenticatorCodesMatchOathtool)
{
    VESK_REQUIRE_PROGRAM("oathtool", "oathtool");
    const struct {
        const char *key;
        qint64 unix;
        const char *utc;
    } cases[] = {
        {kKey, 1704067200, "2024-01-01 00:00:00 UTC"},
        {kKey, 1704067229, "2024-01-01 00:00:29 UTC"},
        {kKey, 1704067230, "2024-01-01 00:00:30 UTC"},
        {"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", 59, "1970-01-01 00:00:59 UTC"},
        {"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", 2000000000, "2033-05-18 03:33:20 UTC"},
    };
    for (const auto &c : cases) {
        const auto code = runProgram(QStringLiteral("oathtool"),
                                     {"--totp", "-b", QString::fromLatin1(c.key), "--now", QString::fromLatin1(c.utc)});
        ASSERT_TRUE(code) << c.utc;
        // Compared as text, so leading zeros count; trimming removes oathtool's line end.
        EXPECT_EQ(TeamServerStandIn::totpCode(QString::fromLatin1(c.key), c.unix), QString::fromLatin1(code->trimmed())) << c.utc;
    }
}

TEST_F(AccountPageTest, SummaryAndTokensFromTheServer)
{
    // The scripted replies name no groups, yet the summary shows them, so they do not come from
    // that reply. In the last row a method other than "totp" or "email" reads as off in the
    // summary, while the button still offers to turn it off.
    const struct {
        bool admin;
        const char *email;
        const char *twoFactor; // scripted, null: the model's
        QString summary;
        const char *button;
    } cases[] = {
        {false, "", nullptr, "ana on Stand-in\nGroups: ops, sar\nE-mail: none\nTwo-step sign-in: off",
         "Turn on two-step sign-in"},
        {true, "ana@example.org", nullptr,
         "ana on Stand-in, administrator\nGroups: ops, sar\nE-mail: ana@example.org\nTwo-step sign-in: off",
         "Turn on two-step sign-in"},
        {false, "a@b", "totp", "ana on Stand-in\nGroups: ops, sar\nE-mail: a@b\nTwo-step sign-in: authenticator app",
         "Turn off two-step sign-in"},
        {false, "a@b", "email", "ana on Stand-in\nGroups: ops, sar\nE-mail: a@b\nTwo-step sign-in: e-mailed codes",
         "Turn off two-step sign-in"},
        {false, "a@b", "sms", "ana on Stand-in\nGroups: ops, sar\nE-mail: a@b\nTwo-step sign-in: off",
         "Turn off two-step sign-in"},
    };
    for (const auto &c : cases) {
        // The server outlives each pass, so every pass sets the address anew and either scripts
        // the account reply or removes the script left by the pass before.
        server.setEmail(QString::fromUtf8(c.email), true);
        if (c.twoFactor)
            server.script(QStringLiteral("/api/account"),
                          Answer{200, QStringLiteral(R"({"name": "ana", "email": "%1", "twoFactor": "%2"})")
                                          .arg(QString::fromUtf8(c.email), QString::fromUtf8(c.twoFactor))
                                          .toUtf8()});
        else
            server.unscript(QStringLiteral("/api/account"));
        open(c.admin);
        EXPECT_TRUE(twoStep->text().isEmpty()) << "no text before the first reply";
        // Lets events already queued run, so a request posted while the page was built would show
        // up in the next check.
        QTest::qWait(0);
        EXPECT_TRUE(sentSince().empty());
        load();
        // The order of the two requests is not part of what is tested, so both sides are sorted.
        EXPECT_EQ(sorted(sentSince()), sorted({{"GET", "/api/account", ""}, {"GET", "/api/tokens", ""}}));
        EXPECT_EQ(summary->text(), c.summary);
        EXPECT_EQ(twoStep->text(), QString::fromUtf8(c.button));
        page.reset();
    }
    // This computer's token is marked; its name is the session's own.
    open();
    load();
    ASSERT_EQ(tokens->table->topLevelItemCount(), 1);
    EXPECT_TRUE(tokens->table->topLevelItem(0)->text(0).endsWith(QStringLiteral("  (this computer)")));
    EXPECT_EQ(tokens->table->topLevelItem(0)->text(1), QStringLiteral("device"));
    EXPECT_EQ(tokens->table->topLevelItem(0)->text(3), QStringLiteral("never"));
}

TEST_F(AccountPageTest, ChangePasswordChecksTheRepeatAndSendsTwoMembers)
{
    open();
    load();
    // Mismatch: nothing sent.
    handlers.push_back(accept([](QDialog *d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Change password"));
        auto *box = d->findChild<QDialogButtonBox *>();
        EXPECT_EQ(box->button(QDialogButtonBox::Ok)->text(), QStringLiteral("Change"));
        for (QLineEdit *e : d->findChildren<QLineEdit *>())
            EXPECT_EQ(e->echoMode(), QLineEdit::Password);
        // The repeat lacks only the trailing space, so this also proves that the passwords are
        // compared untrimmed.
        fillForm(d, {{"Current password", "correct horse"}, {"New password", " new one "}, {"New password again", " new one"}});
    }));
    // This one mark covers the mismatch, the cancel and the successful change, which is why the
    // list below must hold exactly one request.
    mark();
    button(QStringLiteral("Change password"))->click();
    EXPECT_EQ(status(), QStringLiteral("The new passwords do not match."));
    EXPECT_TRUE(statusIsError());
    // A request that must not happen cannot be waited for, so the test gives it a short time to
    // appear.
    QTest::qWait(50);
    EXPECT_TRUE(sentSince().empty());

    // Cancelled: nothing sent.
    handlers.push_back(reject());
    button(QStringLiteral("Change password"))->click();
    QTest::qWait(50);
    EXPECT_TRUE(sentSince().empty());

    handlers.push_back(accept([](QDialog *d) {
        fillForm(d, {{"Current password", "correct horse"}, {"New password", " new one "}, {"New password again", " new one "}});
    }));
    button(QStringLiteral("Change password"))->click();
    ASSERT_TRUE(waitUntil([&] { return status() == QStringLiteral("Password changed."); }));
    EXPECT_FALSE(statusIsError());
    EXPECT_EQ(sentSince(), (std::vector<SentRequest>{{"PUT", "/api/me/password",
                                                      compactJson(R"({"current": "correct horse", "password": " new one "})")}}));
    EXPECT_EQ(server.password(), QStringLiteral(" new one ")) << "passwords are sent as typed";
    QTest::qWait(100);
    EXPECT_EQ(sentSince().size(), 1u) << "no reload after a password change";

    // A wrong current password shows the server's text.
    handlers.push_back(accept([](QDialog *d) {
        fillForm(d, {{"Current password", "wrong"}, {"New password", "x"}, {"New password again", "x"}});
    }));
    button(QStringLiteral("Change password"))->click();
    // The status was no error after the successful change, so this wait cannot be met by the
    // earlier mismatch message.
    ASSERT_TRUE(waitUntil([&] { return statusIsError(); }));
    EXPECT_EQ(status(), QStringLiteral("The current password is wrong"));
}

TEST_F(AccountPageTest, EmailAddressIsSentTrimmedAndReloads)
{
    server.setEmail(QStringLiteral("old@example.org"), true);
    open();
    load();
    handlers.push_back(accept([](QDialog *d) {
        auto *input = qobject_cast<QInputDialog *>(d);
        ASSERT_TRUE(input);
        EXPECT_EQ(input->windowTitle(), QStringLiteral("E-mail address"));
        EXPECT_EQ(input->labelText(), QStringLiteral("For password resets and sign-in codes"));
        // The dialog starts with the address from the account reply, so the page must have been
        // loaded first.
        EXPECT_EQ(input->textValue(), QStringLiteral("old@example.org"));
        input->setTextValue(QStringLiteral("  new@example.org "));
    }));
    mark();
    button(QStringLiteral("E-mail address"))->click();
    // Three requests: the PUT and the two GETs of the reload that follows it.
    ASSERT_TRUE(waitForSent(3));
    EXPECT_EQ(sentSince()[0], (SentRequest{"PUT", "/api/account/email", compactJson(R"({"email": "new@example.org"})")}));
    ASSERT_TRUE(waitUntil([&] { return summary->text().contains(QStringLiteral("E-mail: new@example.org")); }));

    // An empty address is sent too; cancelling sends nothing.
    handlers.push_back(accept([](QDialog *d) { qobject_cast<QInputDialog *>(d)->setTextValue(QString()); }));
    mark();
    button(QStringLiteral("E-mail address"))->click();
    ASSERT_TRUE(waitForSent(1));
    EXPECT_EQ(sentSince()[0], (SentRequest{"PUT", "/api/account/email", compactJson(R"({"email": ""})")}));
    // Waiting for the reloaded summary keeps this reload's account request from being counted
    // after the next mark.
    ASSERT_TRUE(waitUntil([&] { return summary->text().contains(QStringLiteral("E-mail: none")); }));
    handlers.push_back(reject());
    mark();
    button(QStringLiteral("E-mail address"))->click();
    QTest::qWait(50);
    EXPECT_TRUE(sentSince().empty());
}

TEST_F(AccountPageTest, TwoStepChoicesFollowTheEmailAddress)
{
    // E-mailed codes are offered only when the account has an address and the server allows them;
    // lacking either leaves the authenticator app alone.
    const struct {
        const char *email;
        bool emailCodes;
        QStringList choices;
    } cases[] = {
        {"", true, {"Authenticator app"}},
        {"a@b", false, {"Authenticator app"}},
        {"a@b", true, {"Authenticator app", "E-mailed codes"}},
    };
    for (const auto &c : cases) {
        server.setEmail(QString::fromUtf8(c.email), c.emailCodes);
        open();
        load();
        QStringList offered;
        handlers.push_back([&](QDialog *d) {
            auto *input = qobject_cast<QInputDialog *>(d);
            // The handler returns an int, and ASSERT macros work only in functions returning void,
            // hence EXPECT with an if.
            EXPECT_TRUE(input);
            if (input) {
                offered = input->comboBoxItems();
                EXPECT_FALSE(input->isComboBoxEditable());
                EXPECT_EQ(input->labelText(), QStringLiteral("Second step"));
                EXPECT_EQ(input->textValue(), QStringLiteral("Authenticator app"));
            }
            return int(QDialog::Rejected);
        });
        mark();
        twoStep->click();
        // The dialog is answered inside click(), so the list is already filled here without
        // waiting.
        EXPECT_EQ(offered, c.choices) << c.email;
        QTest::qWait(30);
        EXPECT_TRUE(sentSince().empty()) << "cancelled: nothing sent";
        page.reset();
    }
}

TEST_F(AccountPageTest, AuthenticatorTurnedOnWithACodeFromOathtool)
{
    VESK_REQUIRE_PROGRAM("qrencode", "qrencode");
    VESK_REQUIRE_PROGRAM("zbarimg", "zbar-tools");
    VESK_REQUIRE_PROGRAM("oathtool", "oathtool");
    // The same text goes into the QR code and is compared with what the scan gives back.
    const QString uri = QStringLiteral("otpauth://totp/Stand-in:ana?secret=%1&issuer=Stand-in").arg(QLatin1String(kKey));
    const auto svg = runProgram(QStringLiteral("qrencode"), {"-t", "SVG", "-o", "-", uri});
    ASSERT_TRUE(svg);
    // The server hands out both the key and the picture, so the page can only show what came from
    // its reply.
    server.setAuthenticator(QString::fromLatin1(kKey), QString::fromUtf8(*svg));
    open();
    load();
    QTemporaryDir dir;
    QString recovery;
    QString wrongCodeTried;

    // A wrong code first: the server refuses, no recovery codes, nothing changes.
    handlers.push_back(
        accept([](QDialog *d) { qobject_cast<QInputDialog *>(d)->setTextValue(QStringLiteral("Authenticator app")); }));
    // The letter means it can never equal a real code. It reaches the server all the same, so the
    // refusal is the server's and not a check in the page.
    handlers.push_back(accept(
        [](QDialog *d) { d->findChild<QLineEdit *>(QStringLiteral("AuthenticatorCode"))->setText(QStringLiteral("000000x")); }));
    mark();
    twoStep->click();
    ASSERT_TRUE(waitUntil([&] { return statusIsError(); }));
    EXPECT_EQ(status(), QStringLiteral("Invalid code"));
    // The request for the key and the refused code, with no reload after them.
    ASSERT_EQ(sentSince().size(), 2u);
    EXPECT_EQ(sentSince()[0], (SentRequest{"POST", "/api/account/2fa/totp", "{}"}));
    EXPECT_EQ(sentSince()[1],
              (SentRequest{"POST", "/api/account/2fa/enable", compactJson(R"({"method": "totp", "code": "000000x"})")}));

    // The code read off the QR code through zbarimg, made by oathtool.
    handlers.push_back(
        accept([](QDialog *d) { qobject_cast<QInputDialog *>(d)->setTextValue(QStringLiteral("Authenticator app")); }));
    QString typed;
    // The whole round trip happens while the dialog is open: the shown picture is saved, zbarimg
    // reads the address from it, the secret is cut out of that, and oathtool turns the secret into
    // the code typed here.
    handlers.push_back(accept([&](QDialog *d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Authenticator app"));
        auto *qr = d->findChild<QLabel *>(QStringLiteral("AuthenticatorQr"));
        auto *key = d->findChild<QLineEdit *>(QStringLiteral("AuthenticatorKey"));
        auto *code = d->findChild<QLineEdit *>(QStringLiteral("AuthenticatorCode"));
        ASSERT_TRUE(qr && key && code);
        EXPECT_TRUE(key->isReadOnly());
        EXPECT_EQ(key->text(), QString::fromLatin1(kKey));
        EXPECT_EQ(code->placeholderText(), QStringLiteral("123456"));
        EXPECT_EQ(d->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->text(), QStringLiteral("Turn on"));
        const QString png = dir.filePath(QStringLiteral("qr.png"));
        ASSERT_EQ(qr->pixmap().size(), QSize(220, 220));
        ASSERT_TRUE(qr->pixmap().save(png));
        // With --raw the text comes without the symbol type in front, and -q leaves out the status
        // lines.
        const auto read = runProgram(QStringLiteral("zbarimg"), {"-q", "--raw", png});
        ASSERT_TRUE(read);
        const QUrl scanned(QString::fromUtf8(read->trimmed()));
        EXPECT_EQ(scanned.toString(), uri);
        const QString secret = QUrlQuery(scanned).queryItemValue(QStringLiteral("secret"));
        // Without --now oathtool uses the present time, so the code has to be sent soon after it
        // is made.
        const auto totp = runProgram(QStringLiteral("oathtool"), {"--totp", "-b", secret});
        ASSERT_TRUE(totp);
        // The spaces are there to show that the page trims the code; typed keeps them until the
        // comparison below.
        typed = QStringLiteral(" %1 ").arg(QString::fromLatin1(totp->trimmed()));
        code->setText(typed);
    }));
    handlers.push_back(keepCopyText(&recovery));
    mark();
    twoStep->click();
    ASSERT_TRUE(waitUntil([&] { return twoStep->text() == QStringLiteral("Turn off two-step sign-in"); }));
    // At least two, because the reload that updates the button adds its own requests after the key
    // and the code.
    ASSERT_GE(sentSince().size(), 2u);
    // The body is spelled out because the code is known only at run time. Its members stand in
    // alphabetical order, which is how Qt writes a JSON object.
    EXPECT_EQ(sentSince()[1], (SentRequest{"POST", "/api/account/2fa/enable",
                                           QStringLiteral(R"({"code":"%1","method":"totp"})").arg(typed.trimmed()).toUtf8()}))
        << "the code goes trimmed";
    EXPECT_EQ(titles.back(), QStringLiteral("Recovery codes"));
    EXPECT_EQ(recovery, QStringLiteral("r1-aaaa  r2-bbbb"));
    EXPECT_TRUE(summary->text().endsWith(QStringLiteral("Two-step sign-in: authenticator app")));
    EXPECT_EQ(server.accountTwoStep(), QStringLiteral("totp"));
    // Neither the key nor the codes are kept in the settings.
    EXPECT_FALSE(settingsFileBytes().contains(kKey));
    EXPECT_FALSE(settingsFileBytes().contains("r1-aaaa"));

    // Turning off asks first.
    handlers.push_back(reject());
    mark();
    twoStep->click();
    EXPECT_EQ(lastQuestion, QStringLiteral("Turn off two-step sign-in? Your password alone will open the account."));
    QTest::qWait(30);
    EXPECT_TRUE(sentSince().empty());
    handlers.push_back(accept());
    twoStep->click();
    ASSERT_TRUE(waitUntil([&] { return twoStep->text() == QStringLiteral("Turn on two-step sign-in"); }));
    // The mark was set before the refused question, so DELETE coming first also shows that the
    // refusal sent nothing.
    EXPECT_EQ(sentSince()[0], (SentRequest{"DELETE", "/api/account/2fa", ""}));
}

TEST_F(AccountPageTest, EmailedCodesTurnedOn)
{
    server.setEmail(QStringLiteral("ana@example.org"), true);
    open();
    load();
    handlers.push_back(
        accept([](QDialog *d) { qobject_cast<QInputDialog *>(d)->setTextValue(QStringLiteral("E-mailed codes")); }));
    // Second of three dialogs: the choice, this code, then the recovery codes. It opens after the
    // first POST.
    handlers.push_back(accept([](QDialog *d) {
        auto *input = qobject_cast<QInputDialog *>(d);
        EXPECT_EQ(input->labelText(), QStringLiteral("The code e-mailed to ana@example.org"));
        EXPECT_TRUE(input->textValue().isEmpty());
        input->setTextValue(QStringLiteral("482913 "));
    }));
    QString recovery;
    handlers.push_back(keepCopyText(&recovery));
    mark();
    twoStep->click();
    ASSERT_TRUE(waitUntil([&] { return summary->text().endsWith(QStringLiteral("e-mailed codes")); }));
    // The same path is posted twice: without a code to have one mailed, then with the code to turn
    // the method on.
    EXPECT_EQ(sentSince()[0], (SentRequest{"POST", "/api/account/2fa/enable", compactJson(R"({"method": "email"})")}));
    EXPECT_EQ(sentSince()[1],
              (SentRequest{"POST", "/api/account/2fa/enable", compactJson(R"({"method": "email", "code": "482913"})")}));
    EXPECT_EQ(recovery, QStringLiteral("r1-aaaa  r2-bbbb"));

    // No recovery codes: no dialog, still a reload.
    server.script(QStringLiteral("POST /api/account/2fa/enable"), Answer{200, R"({"recoveryCodes": []})"});
    server.script(QStringLiteral("GET /api/account"),
                  Answer{200, R"({"name": "ana", "email": "ana@example.org", "emailEnabled": true})"});
    // The scripted account has no twoFactor, so this load puts the button back to turning on.
    // Without it the click would ask about turning off.
    load();
    handlers.push_back(
        accept([](QDialog *d) { qobject_cast<QInputDialog *>(d)->setTextValue(QStringLiteral("E-mailed codes")); }));
    // Any code would do, since the scripted reply is given whatever the body holds.
    handlers.push_back(accept([](QDialog *d) { qobject_cast<QInputDialog *>(d)->setTextValue(QStringLiteral("1")); }));
    mark();
    twoStep->click();
    ASSERT_TRUE(waitForSent(4)) << "two posts, then the account and the tokens";
    // Both handlers were used, and a recovery dialog would have failed as unexpected because no
    // third one was queued.
    EXPECT_TRUE(handlers.empty());
}

TEST_F(AccountPageTest, NewTokensAreShownOnceAndRevokedAfterAQuestion)
{
    open();
    load();
    QString shown;
    handlers.push_back(accept([](QDialog *d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("New API token"));
        EXPECT_EQ(d->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->text(), QStringLiteral("Create"));
        EXPECT_EQ(d->findChild<QSpinBox *>()->value(), 90);
        // The spaces around the name are trimmed before sending, and 0 replaces the default of 90
        // days.
        fillForm(d, {{"Name", " ci runner "}, {"Days (0 never expires)", 0}});
    }));
    handlers.push_back(keepCopyText(&shown));
    mark();
    button(QStringLiteral("New token"))->click();
    // Two rows: this computer's own token and the new one.
    ASSERT_TRUE(waitUntil([&] { return tokens->table->topLevelItemCount() == 2; }));
    EXPECT_EQ(sentSince()[0], (SentRequest{"POST", "/api/tokens", compactJson(R"({"name": "ci runner", "days": 0})")}));
    EXPECT_EQ(titles.back(), QStringLiteral("New API token"));
    EXPECT_TRUE(shown.startsWith(QStringLiteral("tok-"))) << shown.toStdString();
    EXPECT_FALSE(settingsFileBytes().contains(shown.toUtf8())) << "the new token is kept nowhere";

    // Revoke: nothing selected, nothing happens.
    tokens->table->clearSelection();
    mark();
    // No handler is queued, so a question here would also fail the test as an unexpected dialog.
    button(QStringLiteral("Revoke"))->click();
    QTest::qWait(30);
    EXPECT_TRUE(sentSince().empty());

    // Another token: a question, then DELETE of its id and a reload.
    selectToken(QStringLiteral("ci runner"));
    // Read now because the row is gone once the reload after the revocation has filled the table
    // again.
    const QString id = tokens->currentRow()->value(QLatin1String("id")).toString();
    handlers.push_back(reject());
    button(QStringLiteral("Revoke"))->click();
    EXPECT_EQ(lastQuestion, QStringLiteral("Revoke the token \"ci runner\"? Whatever uses it loses access at once."));
    QTest::qWait(30);
    EXPECT_TRUE(sentSince().empty());
    handlers.push_back(accept());
    button(QStringLiteral("Revoke"))->click();
    ASSERT_TRUE(waitUntil([&] { return tokens->table->topLevelItemCount() == 1; }));
    EXPECT_EQ(sentSince()[0], (SentRequest{"DELETE", ("/api/tokens/" + id).toUtf8(), ""}));
    // The server no longer accepts the token itself; a missing row alone would not prove that.
    EXPECT_FALSE(server.validTokens().contains(shown));

    // This computer's own token: only the sign-out question; on No nothing.
    selectToken(QStringLiteral("VESK"));
    handlers.push_back(reject());
    mark();
    button(QStringLiteral("Revoke"))->click();
    EXPECT_EQ(lastQuestion, QStringLiteral("That is this computer's own token. Revoking it signs the Dididovevov out. "
                                           "Sign out now?"));
    QTest::qWait(30);
    EXPECT_TRUE(sentSince().empty());
    EXPECT_TRUE(session.isSignedIn());
    // On Yes the session signs out, and only its own request goes.
    const QString own = session.tokenId();
    handlers.push_back(accept());
    button(QStringLiteral("Revoke"))->click();
    // Checked without waiting: the session is signed out as soon as the click returns, before the
    // reply to its DELETE is awaited.
    EXPECT_FALSE(session.isSignedIn());
    ASSERT_TRUE(waitForSent(1));
    // Time for a reload or a second DELETE to show up, which the exact comparison below would then
    // catch.
    QTest::qWait(100);
    EXPECT_EQ(sentSince(), (std::vector<SentRequest>{{"DELETE", ("/api/tokens/" + own).toUtf8(), ""}}));
}

TEST_F(AccountPageTest, TokenIdsAreEncodedAndReplyFailuresChangeNothing)
{
    // The first id is full of characters with a meaning in a path: "/" becomes %2F, "?" %3F, "#"
    // %23 and the space %20, while the dots stay. Unencoded, the id would be cut at the "?" or
    // split at the "/". The second row has no id at all.
    server.script(QStringLiteral("GET /api/tokens"), Answer{200, R"([{"id": "a/b?c#d ..", "name": "odd", "kind": "api"},
                                                                       {"name": "no id", "kind": "api"}])"});
    open();
    load();
    selectToken(QStringLiteral("odd"));
    server.script(QStringLiteral("DELETE /api/tokens/a%2Fb%3Fc%23d%20.."), Answer{204, {}});
    handlers.push_back(accept());
    mark();
    button(QStringLiteral("Revoke"))->click();
    ASSERT_TRUE(waitForSent(1));
    EXPECT_EQ(sentSince()[0], (SentRequest{"DELETE", "/api/tokens/a%2Fb%3Fc%23d%20..", ""}));
    // The DELETE and the two GETs of the reload.
    ASSERT_TRUE(waitForSent(3));
    selectToken(QStringLiteral("no id"));
    mark();
    button(QStringLiteral("Revoke"))->click();
    QTest::qWait(30);
    EXPECT_TRUE(sentSince().empty()) << "a token without an id is not revoked";

    // A failing account reply leaves the summary.
    const QString before = summary->text();
    // The failure answers last, so the token list's good reply does not clear its text.
    server.script(QStringLiteral("GET /api/account"), Answer{500, R"({"error": "down"})", "application/json", 600});
    // Not load(), which would clear the summary and then wait for text that a failing reply does
    // not bring.
    page->refresh();
    ASSERT_TRUE(waitUntil([&] { return statusIsError(); }));
    EXPECT_EQ(summary->text(), before);
}

} // namespace
