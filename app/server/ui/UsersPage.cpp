// The users page: the accounts of the server with their groups, and the
// administrator's changes to them (add, edit, approve, certificates,
// two-step sign-in, delete).
#include "app/server/ui/UsersPage.h"

#include "app/server/ServerValueText.h"
#include "app/server/ui/ServerHandOver.h"
#include "app/server/ui/ServerListPage.h"
#include "app/server/ui/ServerPageFactories.h"
#include "app/server/ui/ServerRowKeys.h"

#include <QPointer>

namespace vesk::app::server::ui {
namespace {

// The choices for a field: an empty one first, so that the value can be taken away again, then the
// list. A stored value the list does not know is added at the end, so the form can show it: with
// "Pink" stored, the 14 team colours become 16 choices. Case is ignored, so a stored "cyan" is not
// added beside "Cyan".
QStringList choicesKeeping(const QStringList &list, const QString &stored)
{
    QStringList choices{QString()};
    choices += list;
    if (!stored.isEmpty() && !choices.contains(stored, Qt::CaseInsensitive))
        choices << stored;
    return choices;
}

QString nameOf(const QJsonObject &row) { return row.value(QLatin1String("name")).toString(); }

void addUser(ServerPage &page)
{
    // The page can be deleted while the form is open, which would leave the reference `page`
    // dangling. Every use after the form has to come after a test of this pointer.
    QPointer<ServerPage> self(&page);
    const auto values =
        askForm(page.dialogs(), &page, QStringLiteral("Add user"), userFormFields(QJsonObject(), true), QStringLiteral("Add"));
    // The page is tested first, then whether the form was cancelled.
    if (!self || !values)
        return;
    page.call(QStringLiteral("POST"), QStringLiteral("/api/users"), userRequestBody(*values, true),
              [self](const ServerReply &reply) {
                  // The answer arrives later still, so the page is tested once more.
                  if (!self || !reply.ok())
                      return;
                  // Made up by the server because none was typed: handed
                  // over once, kept nowhere.
                  const QString made = reply.json.object().value(QLatin1String("password")).toString();
                  // Empty when the administrator typed a password; then no dialog appears.
                  if (!made.isEmpty())
                      showCopyableText(self->dialogs(), self, QStringLiteral("New user"),
                                       QStringLiteral("The server made up this password. Hand it over now; it is "
                                                      "not shown again."),
                                       made);
                  // Tested again because the page may have gone while the password was on show.
                  if (self)
                      self->refresh();
              });
}

// `row` supplies the title and the form's starting values, `segment` the user's place in the
// request path. It is put into the path as it is, so the caller has to pass it ready for a URL.
void editUser(ServerPage &page, const QJsonObject &row, const QString &segment)
{
    QPointer<ServerPage> self(&page);
    const auto values = askForm(page.dialogs(), &page, QStringLiteral("Edit %1").arg(nameOf(row)), userFormFields(row, false),
                                QStringLiteral("Save"));
    if (!self || !values)
        return;
    // Safe to use `page` again here only because `self` was tested after the form closed.
    page.call(QStringLiteral("PUT"), QStringLiteral("/api/users/") + segment, userRequestBody(*values, false),
              refreshOnSuccess(page));
}

// Builds a row action that asks before it sends. The request goes to "/api/users/", the row's name
// and `suffix`: "/2fa" addresses a part of the account, an empty suffix the account itself.
// `question` has a %1 for the name.
ServerRowAction askedChange(const QString &label, const QString &icon, const QString &question, const QString &method,
                            const QString &suffix)
{
    // The strings are captured by value because the action is run long after this function has
    // returned.
    return ServerRowAction{label, icon, true, true, [question, method, suffix](ServerPage &page, const QJsonObject &row) {
                               confirmRowCall(page, row, QStringLiteral("name"), question, method, QStringLiteral("/api/users/"),
                                              suffix);
                           }};
}

} // namespace

// Built on the first call and kept until the program ends, so the reference stays valid.
// choicesKeeping compares these texts with the stored team; changing the spelling of one would
// make accounts that hold the old one show it as an extra choice.
const QStringList &teamColourChoices()
{
    static const QStringList list{QStringLiteral("Cyan"),       QStringLiteral("White"),   QStringLiteral("Yellow"),
                                  QStringLiteral("Orange"),     QStringLiteral("Magenta"), QStringLiteral("Red"),
                                  QStringLiteral("Maroon"),     QStringLiteral("Purple"),  QStringLiteral("Dark Blue"),
                                  QStringLiteral("Blue"),       QStringLiteral("Teal"),    QStringLiteral("Green"),
                                  QStringLiteral("Dark Green"), QStringLiteral("Brown")};
    return list;
}

// Kept like the colours above, and compared in the same way with the stored `teamRole`.
const QStringList &teamRoleChoices()
{
    static const QStringList list{QStringLiteral("Team Member"), QStringLiteral("Team Lead"), QStringLiteral("HQ"),
                                  QStringLiteral("Sniper"),      QStringLiteral("Medic"),     QStringLiteral("Forward Observer"),
                                  QStringLiteral("RTO"),         QStringLiteral("K9")};
    return list;
}

// The first text of each field is the key its value comes back under, and userRequestBody relies
// on those keys, so the two have to change together. An empty `user` gives a form of empty texts
// and unticked boxes.
std::vector<ServerField> userFormFields(const QJsonObject &user, bool isNew)
{
    const auto text = [&](const char *key) { return QJsonValue(user.value(QLatin1String(key)).toString()); };
    const auto flag = [&](const char *key) { return QJsonValue(user.value(QLatin1String(key)).toBool(false)); };
    const QString team = user.value(QLatin1String("team")).toString();
    const QString role = user.value(QLatin1String("teamRole")).toString();

    std::vector<ServerField> fields;
    // Only asked for at the start: later requests address the account by its name, so the edit
    // form does not offer it.
    if (isNew)
        fields.push_back({QStringLiteral("name"), QStringLiteral("User name"), ServerField::Text, QJsonValue(), {}, {}});
    // Opens empty for an existing account too. userRequestBody leaves an empty password out of the
    // request, which is what makes the hint true.
    fields.push_back({QStringLiteral("password"),
                      QStringLiteral("Password"),
                      ServerField::Password,
                      QJsonValue(),
                      {},
                      isNew ? QStringLiteral("Leave empty and the server makes one up.")
                            : QStringLiteral("Leave empty to keep the current password.")});
    fields.push_back({QStringLiteral("admin"), QStringLiteral("Administrator"), ServerField::Check, flag("admin"), {}, {}});
    if (!isNew)
        fields.push_back({QStringLiteral("disabled"), QStringLiteral("Disabled"), ServerField::Check, flag("disabled"), {}, {}});
    // The key is "in" in both forms, though a new account has a single list for its groups;
    // userRequestBody renames it for that case.
    fields.push_back({QStringLiteral("in"),
                      isNew ? QStringLiteral("Groups") : QStringLiteral("Groups it reads"),
                      ServerField::Text,
                      QJsonValue(joinedTexts(user.value(QLatin1String("in")))),
                      {},
                      QStringLiteral("Comma separated.")});
    // Reading and writing groups can only be told apart once the account exists.
    if (!isNew)
        fields.push_back({QStringLiteral("out"),
                          QStringLiteral("Groups it writes"),
                          ServerField::Text,
                          QJsonValue(joinedTexts(user.value(QLatin1String("out")))),
                          {},
                          {}});
    fields.push_back({QStringLiteral("callsign"), QStringLiteral("Callsign"), ServerField::Text, text("callsign"), {}, {}});
    // The stored team goes in twice, as the value and to choicesKeeping, so that the value is
    // among the choices even when it is not one of the known colours.
    fields.push_back({QStringLiteral("team"),
                      QStringLiteral("Team"),
                      ServerField::Choice,
                      QJsonValue(team),
                      choicesKeeping(teamColourChoices(), team),
                      {}});
    fields.push_back({QStringLiteral("teamRole"),
                      QStringLiteral("Role"),
                      ServerField::Choice,
                      QJsonValue(role),
                      choicesKeeping(teamRoleChoices(), role),
                      {}});
    fields.push_back({QStringLiteral("note"), QStringLiteral("Note"), ServerField::Text, text("note"), {}, {}});
    return fields;
}

// Turns the form's answers into what the server is sent: `isNew` must be the same as it was for
// userFormFields, or the group fields are read under the wrong keys.
QJsonObject userRequestBody(const QJsonObject &values, bool isNew)
{
    // Starts from all the answers, so fields without a rule below, such as the callsign or the
    // note, go through as they are.
    QJsonObject body = values;
    // Blanks alone count as no password. The trimming is only for this test; a password with
    // blanks around it is sent as typed.
    if (body.value(QLatin1String("password")).toString().trimmed().isEmpty())
        body.remove(QStringLiteral("password"));
    if (isNew) {
        // Has to read "in" before the next line removes it.
        body.insert(QStringLiteral("groups"), splitCommaList(body.value(QLatin1String("in")).toString()));
        body.remove(QStringLiteral("in"));
    } else {
        // The account is named by the request path, so a name among the answers is not sent along.
        body.remove(QStringLiteral("name"));
        // Both lists are always part of the request, also when the administrator cleared the
        // field; leaving them out would hide that change from the server.
        body.insert(QStringLiteral("in"), splitCommaList(body.value(QLatin1String("in")).toString()));
        body.insert(QStringLiteral("out"), splitCommaList(body.value(QLatin1String("out")).toString()));
    }
    return body;
}

ServerPage *makeUsersPage(ServerSession *session, const ServerHooks &hooks)
{
    // The Groups column shows the groups an account reads; those it writes appear only in the edit
    // form. The row actions find their account by the "name" member, so it must be in every row
    // the server lists.
    ServerListSpec spec{
        .path = QStringLiteral("/api/users"),
        .columns = {col(QStringLiteral("Name"), QStringLiteral("name")),
                    col(QStringLiteral("Admin"), QStringLiteral("admin")),
                    {QStringLiteral("Groups"),
                     [](const QJsonObject &row) { return joinedTexts(row.value(QLatin1String("in"))); }},
                    col(QStringLiteral("Callsign"), QStringLiteral("callsign")),
                    col(QStringLiteral("Online"), QStringLiteral("online")),
                    col(QStringLiteral("Last sign-in"), QStringLiteral("lastLogin"))},
        .actions = {
            {QStringLiteral("Add user"), QStringLiteral("person_add"), false, true,
             [](ServerPage &page, const QJsonObject &) { addUser(page); }},
            keyedRowAction(QStringLiteral("Edit"), QStringLiteral("edit"), true, QStringLiteral("name"), editUser),
            rowDownloadAction(QStringLiteral("Package"), true, QStringLiteral("name"),
                              QStringLiteral("/api/package?type=cert&user="), QString(), QStringLiteral("-cert.zip"),
                              QStringLiteral("cert.zip")),
            askedChange(QStringLiteral("Revoke certificates"), QStringLiteral("block"),
                        QStringLiteral("Revoke every certificate of %1? Their devices must enroll again."),
                        QStringLiteral("POST"), QStringLiteral("/revoke")),
            askedChange(QStringLiteral("Reset two-step sign-in"), QStringLiteral("verified_user"),
                        QStringLiteral("Turn off two-step sign-in for %1?"), QStringLiteral("DELETE"), QStringLiteral("/2fa")),
            keyedRowAction(QStringLiteral("Approve"), QStringLiteral("how_to_reg"), true, QStringLiteral("name"),
                           [](ServerPage &page, const QJsonObject &, const QString &segment) {
                               // Sent at once, without a question, unlike the changes made with
                               // askedChange. The body is an empty object, as the path says it
                               // all.
                               page.call(QStringLiteral("POST"),
                                         QStringLiteral("/api/users/") + segment + QStringLiteral("/approve"), QJsonObject(),
                                         refreshOnSuccess(page));
                           }),
            askedChange(QStringLiteral("Delete"), QStringLiteral("person_remove"), QStringLiteral("Delete the user %1?"),
                        QStringLiteral("DELETE"), QString()),
        }};
    // The page consists of this one list; the first argument is its name, not a text for the user.
    return makeNamedListPage(QStringLiteral("UsersPage"), session, hooks.dialogs,
                             QStringLiteral("Accounts on this server, their groups and their certificates."), {spec});
}

} // namespace vesk::app::server::ui
