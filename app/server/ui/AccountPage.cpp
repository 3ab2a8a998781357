// The account page: the signed-in user's own account on the server:
// password, e-mail address, two-step sign-in and API tokens, among them
// the one this computer signs in with. Tokens, keys and recovery codes the
// server hands out are shown once and kept nowhere.
#include "app/server/ui/ServerPageFactories.h"

#include "ui/kit/Fonts.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Kit.h"
#include "app/server/ServerValueText.h"
#include "app/server/ui/ServerDialogs.h"
#include "app/server/ui/ServerTextDialogs.h"
#include "app/server/ui/ServerForm.h"
#include "app/server/ui/ServerHandOver.h"
#include "app/server/ui/ServerPage.h"
#include "app/server/ui/ServerTable.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <optional>

namespace vesk::app::server::ui {
namespace {

// The page keeps the last account answer in three fields, and the button handlers decide from
// those what to offer. Most changes go to the server and are followed by a refresh, so the fields
// and labels follow what the server reports rather than what was typed. Handlers that open a
// dialog from a reply must expect that the page may be gone when the dialog returns.
class AccountPage : public ServerPage {
public:
    AccountPage(ServerSession *session, const ServerDialogs &dialogs)
        : ServerPage(session, dialogs,
                     QStringLiteral("Your account on this server: password, e-mail, two-step sign-in and "
                                    "API tokens. This computer signs in with a token of its own, marked below."))
    {
        setObjectName(QStringLiteral("AccountPage"));
        addRefreshButton();

        summary = addValueLine(QStringLiteral("AccountSummary"));
        auto *password = makeButton(QStringLiteral("Change password"), QStringLiteral("password"), [this] { changePassword(); });
        auto *email = makeButton(QStringLiteral("E-mail address"), QStringLiteral("mail"), [this] { changeEmail(); });
        // Has no text yet: showAccount labels it once the account answer tells whether a second
        // step is on.
        twoStepButton = makeButton(QString(), QStringLiteral("verified_user"), [this] { toggleTwoStep(); });
        twoStepButton->setObjectName(QStringLiteral("AccountTwoStep"));
        addRow({password, email, twoStepButton});

        content->addWidget(vesk::ui::kit::makeSectionRow(QStringLiteral("API tokens"), nullptr));
        auto *newToken = makeButton(QStringLiteral("New token"), QStringLiteral("key"), [this] { createToken(); });
        auto *revoke = makeButton(QStringLiteral("Revoke"), QStringLiteral("delete"), [this] { revokeSelected(); });
        addRow({newToken, revoke});
        tokens = addTable(QStringLiteral("AccountTokens"),
                          {ServerColumn{QStringLiteral("Name"),
                                        [this](const QJsonObject &row) {
                                            QString name = row.value(QLatin1String("name")).toString();
                                            const QString id = row.value(QLatin1String("id")).toString();
                                            // Without the empty test, a row lacking an id would be
                                            // marked whenever the session has no token id either.
                                            // The mark goes into the displayed name only; the row
                                            // keeps the plain one, which revokeSelected quotes.
                                            if (!id.isEmpty() && id == this->session->tokenId())
                                                name += QStringLiteral("  (this computer)");
                                            return name;
                                        }},
                           col(QStringLiteral("Kind"), QStringLiteral("kind")),
                           col(QStringLiteral("Expires"), QStringLiteral("expires")),
                           col(QStringLiteral("Last used"), QStringLiteral("lastUsed"))},
                          QString(), 1);
    }

    // Two separate requests whose answers may arrive in either order; each fills its own part of
    // the page and needs nothing from the other.
    void refresh() override
    {
        fetch(QStringLiteral("/api/account"), [this](const QJsonDocument &json) { showAccount(json.object()); });
        fetch(QStringLiteral("/api/tokens"), [this](const QJsonDocument &json) { tokens->setRows(json.array()); });
    }

private:
    void showAccount(const QJsonObject &account)
    {
        emailAddress = account.value(QLatin1String("email")).toString();
        // Empty means that no second step is on. toggleTwoStep reads this field to choose between
        // turning off and setting up.
        secondStep = account.value(QLatin1String("twoFactor")).toString();
        // A missing or non-boolean member counts as false, so e-mailed codes are not offered
        // unless the server says they work.
        emailCodes = account.value(QLatin1String("emailEnabled")).toBool(false);
        const QString method = secondStep == QLatin1String("totp")    ? QStringLiteral("authenticator app")
                               : secondStep == QLatin1String("email") ? QStringLiteral("e-mailed codes")
                                                                      : QStringLiteral("off");
        // All six values go in through one arg() call. Chained calls would replace a "%2" that
        // happened to stand in a name or a group. The third value is empty for users who are not
        // administrators, so the line ends after the server name.
        summary->setText(QStringLiteral("%1 on %2%3\nGroups: %4\nE-mail: %5\nTwo-step sign-in: %6")
                             .arg(account.value(QLatin1String("name")).toString(), session->serverName(),
                                  session->isAdmin() ? QStringLiteral(", administrator") : QString(),
                                  session->groups().join(QStringLiteral(", ")),
                                  emailAddress.isEmpty() ? QStringLiteral("none") : emailAddress, method));
        twoStepButton->setText(secondStep.isEmpty() ? QStringLiteral("Turn on two-step sign-in")
                                                    : QStringLiteral("Turn off two-step sign-in"));
    }

    void changePassword()
    {
        const auto answers = askForm(
            dialogs(), this, QStringLiteral("Change password"),
            {ServerField{QStringLiteral("current"), QStringLiteral("Current password"), ServerField::Password, {}, {}, {}},
             ServerField{QStringLiteral("password"), QStringLiteral("New password"), ServerField::Password, {}, {}, {}},
             ServerField{QStringLiteral("again"), QStringLiteral("New password again"), ServerField::Password, {}, {}, {}}},
            QStringLiteral("Change"));
        // No answers means the form was left without confirming, and nothing is sent.
        if (!answers)
            return;
        // Compared here because the request carries the new password once; the server never sees
        // the repeated entry and could not notice a typing slip.
        if (answers->value(QLatin1String("again")) != answers->value(QLatin1String("password"))) {
            setStatus(QStringLiteral("The new passwords do not match."), true);
            return;
        }
        call(QStringLiteral("PUT"), QStringLiteral("/api/me/password"),
             QJsonObject{{QStringLiteral("current"), answers->value(QLatin1String("current"))},
                         {QStringLiteral("password"), answers->value(QLatin1String("password"))}},
             [this](const ServerReply &reply) {
                 // No refresh follows, as nothing on the page depends on the password.
                 if (reply.ok())
                     setStatus(QStringLiteral("Password changed."), false);
             });
    }

    void changeEmail()
    {
        // The field starts with the address from the last account answer.
        const auto text = askServerText(dialogs(), this, QStringLiteral("E-mail address"),
                                        QStringLiteral("For password resets and sign-in codes"), emailAddress);
        if (!text)
            return;
        // An emptied field is sent as an empty string, not skipped. The refresh afterwards also
        // updates the address that two-step setup relies on.
        call(QStringLiteral("PUT"), QStringLiteral("/api/account/email"), QJsonObject{{QStringLiteral("email"), text->trimmed()}},
             refreshOnSuccess(*this));
    }

    // Turning off takes one confirmed request. Turning on takes a request to start, a code from
    // the user and a second request through enable(), which is where it completes; leaving the
    // code prompt sends no second request.
    void toggleTwoStep()
    {
        if (!secondStep.isEmpty()) {
            confirmThenCall(QStringLiteral("Turn off two-step sign-in? Your password alone will open the account."),
                            QStringLiteral("DELETE"), QStringLiteral("/api/account/2fa"), refreshOnSuccess(*this));
            return;
        }
        const QString authenticator = QStringLiteral("Authenticator app");
        QStringList choices{authenticator};
        // Codes by e-mail need both a server that can send them and an address to send them to;
        // otherwise the authenticator app is the single choice.
        if (emailCodes && !emailAddress.isEmpty())
            choices << QStringLiteral("E-mailed codes");
        const auto choice =
            askServerItem(dialogs(), this, QStringLiteral("Two-step sign-in"), QStringLiteral("Second step"), choices);
        if (!choice)
            return;
        // The choice comes back as its display text, so it is compared with the same string that
        // was put in the list.
        if (*choice == authenticator) {
            // The reply carries the key and its QR picture, which authenticatorDialog shows.
            call(QStringLiteral("POST"), QStringLiteral("/api/account/2fa/totp"), QJsonObject{},
                 [this](const ServerReply &reply) {
                     if (reply.ok())
                         authenticatorDialog(reply.json.object());
                 });
            return;
        }
        // The same path is called twice for e-mail: first with the method alone, after which the
        // code is asked for, then by enable() with the method and the code.
        call(QStringLiteral("POST"), QStringLiteral("/api/account/2fa/enable"),
             QJsonObject{{QStringLiteral("method"), QStringLiteral("email")}}, [this](const ServerReply &reply) {
                 if (!reply.ok())
                     return;
                 const auto code = askServerText(dialogs(), this, QStringLiteral("Two-step sign-in"),
                                                 QStringLiteral("The code e-mailed to %1").arg(emailAddress), QString());
                 // Cancelling the prompt gives no code, and the method ends without the confirming
                 // request.
                 if (code)
                     enable(QStringLiteral("email"), *code);
             });
    }

    void authenticatorDialog(const QJsonObject &reply)
    {
        // The dialog is a child of this page and is deleted along with it. The guarded pointer
        // turns null in that case, which is how the code after the dialog has run can tell.
        QPointer<QDialog> dialog(new QDialog(this));
        dialog->setObjectName(QStringLiteral("AuthenticatorDialog"));
        dialog->setWindowTitle(QStringLiteral("Authenticator app"));
        auto *layout = new QVBoxLayout(dialog);
        layout->addWidget(
            vesk::ui::kit::makeHintLabel(QStringLiteral("Scan the code with an authenticator app, or type the key into "
                                                        "it, then enter the six digits it shows.")));
        auto *qr = new QLabel;
        qr->setObjectName(QStringLiteral("AuthenticatorQr"));
        qr->setPixmap(svgPixmap(reply.value(QLatin1String("qr")).toString(), 220));
        qr->setAlignment(Qt::AlignCenter);
        layout->addWidget(qr);
        // Created without a parent; adding it to the layout hands it to the dialog, which deletes
        // it. The same holds for the other widgets here.
        auto *key = new QLineEdit(reply.value(QLatin1String("secret")).toString());
        key->setObjectName(QStringLiteral("AuthenticatorKey"));
        // Read-only still lets the user select and copy the key.
        key->setReadOnly(true);
        key->setFont(vesk::ui::kit::monoFont(12, 400));
        layout->addWidget(key);
        auto *code = new QLineEdit;
        code->setObjectName(QStringLiteral("AuthenticatorCode"));
        code->setPlaceholderText(QStringLiteral("123456"));
        layout->addWidget(code);
        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Turn on"));
        connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
        layout->addWidget(buttons);
        // Events are handled while the dialog is open, so the page and the dialog may both be gone
        // when this returns.
        const int result = runServerDialog(dialogs(), dialog);
        // Has to come before any use of `code` or of this page's members: if the dialog was
        // deleted, its line edit went with it.
        if (!dialog)
            return;
        // Copied before the dialog is deleted, because the line edit is one of its children.
        const QString typed = code->text();
        delete dialog.data();
        if (result == QDialog::Accepted)
            enable(QStringLiteral("totp"), typed);
    }

    // The last step for both methods, "totp" and "email".
    void enable(const QString &method, const QString &code)
    {
        // The code is trimmed because pasted text often carries a space or line end.
        call(QStringLiteral("POST"), QStringLiteral("/api/account/2fa/enable"),
             QJsonObject{{QStringLiteral("method"), method}, {QStringLiteral("code"), code.trimmed()}},
             [this](const ServerReply &reply) {
                 if (!reply.ok())
                     return;
                 QStringList codes;
                 // A reply without the list gives an empty array, so the loop adds nothing and the
                 // recovery dialog is skipped.
                 for (const QJsonValue &c : reply.json.object().value(QLatin1String("recoveryCodes")).toArray())
                     codes << c.toString();
                 // Guards the page across the dialog below. If the page is destroyed while the
                 // codes are on display, `self` becomes null and refresh() is not called on a
                 // deleted object.
                 QPointer<AccountPage> self(this);
                 if (!codes.isEmpty())
                     showCopyableText(dialogs(), this, QStringLiteral("Recovery codes"),
                                      QStringLiteral("Two-step sign-in is on. Keep these recovery codes somewhere "
                                                     "safe; each one signs you in once if you lose the second step."),
                                      codes.join(QStringLiteral("  ")));
                 // Runs after the codes have been closed, and also when there were none, so the
                 // summary and the button show the new state.
                 if (self)
                     refresh();
             });
    }

    void createToken()
    {
        const auto answers = askForm(
            dialogs(), this, QStringLiteral("New API token"),
            {ServerField{QStringLiteral("name"),
                         QStringLiteral("Name"),
                         ServerField::Text,
                         QJsonValue(QStringLiteral("api token")),
                         {},
                         {}},
             ServerField{
                 QStringLiteral("days"), QStringLiteral("Days (0 never expires)"), ServerField::Number, QJsonValue(90), {}, {}}},
            QStringLiteral("Create"));
        if (!answers)
            return;
        // The form's answers are the request body as they stand, so the field names "name" and
        // "days" above are also the member names the server receives; renaming a field changes the
        // request.
        call(QStringLiteral("POST"), QStringLiteral("/api/tokens"), *answers, [this](const ServerReply &reply) {
            if (!reply.ok())
                return;
            // The same guard as in enable(): the page can go away while the token is being shown.
            QPointer<AccountPage> self(this);
            showCopyableText(dialogs(), this, QStringLiteral("New API token"),
                             QStringLiteral("Copy the token now. The server keeps only its hash, so it cannot show "
                                            "it again."),
                             reply.json.object().value(QLatin1String("token")).toString());
            // Fetches the list again so that the new token appears as a row.
            if (self)
                refresh();
        });
    }

    void revokeSelected()
    {
        const auto row = tokens->currentRow();
        if (!row)
            return;
        const QString id = row->value(QLatin1String("id")).toString();
        // This computer's token takes another path: the session signs out instead of this page
        // sending a delete request. The empty test keeps a row without an id from matching a
        // session without one.
        if (!id.isEmpty() && id == session->tokenId()) {
            if (askYesNo(dialogs(), this, QStringLiteral("VESK Dididovevov"),
                         QStringLiteral("That is this computer's own token. Revoking it signs the Dididovevov out. "
                                        "Sign out now?")))
                session->signOut();
            // Leaves after either answer, so a "no" does not go on to the ordinary revoke
            // question.
            return;
        }
        // An empty id would make the path below end at "/api/tokens/", which names no single
        // token.
        if (id.isEmpty())
            return;
        // Quotes the name from the row for the user but revokes by id, so two tokens with the same
        // name stay distinct. The id is encoded because it becomes part of the path.
        confirmThenCall(QStringLiteral("Revoke the token \"%1\"? Whatever uses it loses access at once.")
                            .arg(row->value(QLatin1String("name")).toString()),
                        QStringLiteral("DELETE"), QStringLiteral("/api/tokens/") + encodePathPart(id), refreshOnSuccess(*this));
    }

    QLabel *summary = nullptr;
    QPushButton *twoStepButton = nullptr;
    ServerTable *tokens = nullptr;
    // Set by showAccount from the last answer and empty until then; it prefills the address prompt
    // and names the recipient of the code.
    QString emailAddress;
    // "totp", "email" or empty for off, as the server words it.
    QString secondStep;
    bool emailCodes = false;
};

} // namespace

// Of the hooks, this page takes only the dialogs. It is created with new, so deleting it falls to
// the caller or to a parent widget it is given.
ServerPage *makeAccountPage(ServerSession *session, const ServerHooks &hooks) { return new AccountPage(session, hooks.dialogs); }

} // namespace vesk::app::server::ui
