// The users and groups pages against the stand-in: their lists and action
// layouts for an administrator and for a user, the add and edit forms with
// the bodies they send, the questions and paths of the other changes, the
// password the server makes up handed over once, and the built-in guard.
#include "app/server/ui/UsersPage.h"
#include "tests/app/server/DataPagesFixture.h"

#include <QTemporaryDir>

using namespace vesk::app::server::ui;
using namespace vesk::test;

namespace {

// The rows cover the edge cases: a year 1 sign-in time, a team in the wrong case, a role outside
// the list, a name full of characters that need encoding, a group that is not a string, and a row
// with no name.
const char kUsers[] = R"([
  {"name": "ana", "admin": true, "in": ["ops", "intel"], "out": ["ops"], "callsign": "Anvil", "online": true,
   "lastLogin": "0001-01-01T00:00:00Z", "team": "cyan", "teamRole": "Plum", "note": "lead", "disabled": false},
  {"name": "a b/c?#..", "in": ["x", 7, "y"]},
  {"admin": false, "callsign": "no name"}
])";

// Dialogs are answered from the handlers queue, so a test pushes one handler per expected dialog
// before it triggers the action, and an empty queue afterwards proves that each dialog came up.
// mark() sets the point from which requests are counted, and settle(n) returns those sent since
// then. The groups page is tested with this fixture too.
class UsersPageTest : public DataPagesTest {
protected:
    // Opens the page and loads the three rows of kUsers. The result is null when the page could
    // not be opened, so callers assert on it before they go on.
    ServerListPage *openUsers(bool admin = true)
    {
        ServerListPage *list = open("users", admin);
        if (list)
            load(list, 0, QStringLiteral("/api/users"), kUsers, 3);
        return list;
    }
    // The cast is unchecked: it holds only while the open page is a ServerListPage, which is what
    // openUsers opens.
    ServerTable *table() const { return static_cast<ServerListPage *>(page.get())->tables.at(0); }
};

TEST_F(UsersPageTest, ColumnsAndActionLayout)
{
    ServerListPage *list = openUsers();
    ASSERT_TRUE(list);
    EXPECT_EQ(headers(table()), (QStringList{"Name", "Admin", "Groups", "Callsign", "Online", "Last sign-in"}));
    // The year 1 time stands for no sign-in and shows as "never", not as a date.
    EXPECT_EQ(rowTexts(table(), QStringLiteral("ana")), (QStringList{"ana", "Yes", "ops, intel", "Anvil", "Yes", "never"}));
    // The 7 in the group list is no string, so it turns into an empty text but keeps its place
    // between x and y.
    EXPECT_EQ(rowTexts(table(), QStringLiteral("a b/c?#..")).at(2), QStringLiteral("x, , y"));
    // The row without a name is found under the dash that its name cell shows.
    EXPECT_EQ(rowTexts(table(), QStringLiteral("—")).at(2), QString()) << "no \"in\": an empty cell";

    // Three buttons and "More" with the other four, in order.
    QStringList buttons;
    for (QPushButton *b : page->findChildren<QPushButton *>())
        if (b->text() != QLatin1String("Refresh"))
            buttons << b->text();
    EXPECT_EQ(buttons, (QStringList{"Add user", "Edit", "Package", "More"}));
    auto *more = button<QPushButton>(QStringLiteral("More"));
    ASSERT_TRUE(more && more->menu());
    QStringList entries;
    for (QAction *a : more->menu()->actions())
        entries << a->text();
    EXPECT_EQ(entries, (QStringList{"Revoke certificates", "Reset two-step sign-in", "Approve", "Delete"}));
    EXPECT_TRUE(entry(0, QStringLiteral("Add user"))->button->isEnabled());
    // Edit and Package are buttons while Approve is a menu action, so they are checked through
    // different members of the entry. All three need a selected row; Add user does not.
    for (const char *label : {"Edit", "Package"})
        EXPECT_FALSE(entry(0, QString::fromLatin1(label))->button->isEnabled()) << label;
    EXPECT_FALSE(entry(0, QStringLiteral("Approve"))->action->isEnabled());
    select(table(), QStringLiteral("ana"));
    EXPECT_TRUE(entry(0, QStringLiteral("Edit"))->button->isEnabled());
    EXPECT_TRUE(entry(0, QStringLiteral("Approve"))->action->isEnabled());
}

TEST_F(UsersPageTest, AUserSeesNoAction)
{
    ASSERT_TRUE(openUsers(false));
    for (const char *label :
         {"Add user", "Edit", "Package", "Revoke certificates", "Reset two-step sign-in", "Approve", "Delete"})
        EXPECT_FALSE(shown(0, QString::fromLatin1(label))) << label;
    EXPECT_FALSE(button(QStringLiteral("Refresh"))->isHidden());
}

TEST_F(UsersPageTest, AddFormAndBody)
{
    ASSERT_TRUE(openUsers());
    struct Case {
        std::map<QString, QString> typed;
        const char *reply;
        const char *body;
        QString handedOver; // the copy dialog's text; empty: no dialog
    };
    // A password of blanks counts as none and is left out of the body, while " s3cret " is sent
    // with its spaces. Name, callsign and note are trimmed. Groups are split at commas, trimmed
    // and rid of empty parts, but duplicates stay: " ops, ,intel,, ops " gives ops, intel, ops. A
    // reply with an empty or missing password opens no second dialog.
    const Case cases[] = {
        {{{"User name", "bob"}, {"Password", "   "}, {"Groups", " ops, ,intel,, ops "}},
         R"({"name": "bob", "password": "made-up-Pw9"})",
         R"({"name":"bob","admin":false,"groups":["ops","intel","ops"],"callsign":"","team":"","teamRole":"","note":""})",
         QStringLiteral("made-up-Pw9")},
        {{{"User name", " eve "},
          {"Password", " s3cret "},
          {"Administrator", "true"},
          {"Groups", ""},
          {"Callsign", " Echo "},
          {"Team", "Dark Blue"},
          {"Role", "K9"},
          {"Note", " new "}},
         R"({"name": "eve", "password": ""})",
         R"({"name":"eve","password":" s3cret ","admin":true,"groups":[],"callsign":"Echo","team":"Dark Blue","teamRole":"K9","note":"new"})",
         QString()},
        {{{"User name", "joe"}},
         R"({"name": "joe"})",
         R"({"name":"joe","admin":false,"groups":[],"callsign":"","team":"","teamRole":"","note":""})",
         QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        std::vector<FormRow> opened;
        QString copied, copyTitle, copyNote;
        handlers.push_back(acceptForm(c.typed, &opened));
        // The second handler is queued only when the reply holds a password; otherwise it would be
        // left over and fail the empty queue check below.
        if (!c.handedOver.isEmpty())
            handlers.push_back([&](QDialog *d) {
                copyTitle = d->windowTitle();
                // Keeps the last label that has text, which is the note under test.
                for (QLabel *l : d->findChildren<QLabel *>())
                    if (!l->text().isEmpty())
                        copyNote = l->text();
                if (auto *e = d->findChild<QLineEdit *>())
                    copied = e->text();
                // Closing the copy dialog as rejected must not stop the reload: the GET is still
                // expected after it.
                return int(QDialog::Rejected);
            });
        // Titles pile up over the cases, so they are cleared to leave only this round's dialogs
        // for the comparison.
        titles.clear();
        server.script(QStringLiteral("POST /api/users"), Answer{201, c.reply});
        mark();
        trigger(0, QStringLiteral("Add user"));
        const auto sent = settle(2);
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0], (SentRequest{"POST", "/api/users", compactJson(c.body)}));
        EXPECT_EQ(sent[1], (SentRequest{"GET", "/api/users", ""})) << "the list again, after the dialog";
        EXPECT_TRUE(handlers.empty());
        EXPECT_EQ(copied, c.handedOver);
        if (!c.handedOver.isEmpty()) {
            EXPECT_EQ(titles, (QStringList{"Add user", "New user"}));
            EXPECT_EQ(copyNote, QStringLiteral("The server made up this password. Hand it over now; it is not shown again."));
        } else {
            EXPECT_EQ(titles, QStringList{"Add user"});
        }
        // The empty first entry is the choice for no team or role, and a new user's form starts on
        // it.
        const QStringList teams = QStringList{QString()} + teamColourChoices();
        const QStringList roles = QStringList{QString()} + teamRoleChoices();
        EXPECT_EQ(opened, (std::vector<FormRow>{
                              {"User name", "text", "", {}, ""},
                              {"Password", "password", "", {}, "Leave empty and the server makes one up."},
                              {"Administrator", "check", "false", {}, ""},
                              {"Groups", "text", "", {}, "Comma separated."},
                              {"Callsign", "text", "", {}, ""},
                              {"Team", "choice", "", teams, ""},
                              {"Role", "choice", "", roles, ""},
                              {"Note", "text", "", {}, ""},
                          }));
    }
    // The rows above are compared with the output of these same functions, so a lost or added
    // choice would go unnoticed there. The fixed sizes catch it.
    EXPECT_EQ(teamColourChoices().size(), 14);
    EXPECT_EQ(teamRoleChoices().size(), 8);

    // The password is nowhere in the page afterwards.
    for (QLineEdit *e : page->findChildren<QLineEdit *>())
        EXPECT_FALSE(e->text().contains(QLatin1String("made-up")));
    EXPECT_FALSE(status().contains(QLatin1String("made-up")));

    // Cancelled: nothing. Refused: the error, no dialog, no refresh.
    handlers.push_back(reject());
    mark();
    trigger(0, QStringLiteral("Add user"));
    // No request is expected, so there is no event to wait for. The short pause gives a wrongly
    // sent one time to show up.
    QTest::qWait(60);
    EXPECT_TRUE(sentSince().empty());
    handlers.push_back(acceptForm({{"User name", "ana"}}));
    // The refusal carries a password on purpose: a failed reply must not lead to the copy dialog,
    // for which no handler is queued.
    server.script(QStringLiteral("POST /api/users"), Answer{409, R"({"error": "user exists", "password": "leak"})"});
    trigger(0, QStringLiteral("Add user"));
    ASSERT_TRUE(waitUntil([&] { return statusIsError(); }));
    EXPECT_EQ(status(), QStringLiteral("User exists"));
    QTest::qWait(60);
    // Counted from the mark before the cancelled form, so the single request is the refused POST,
    // with no GET after it.
    EXPECT_EQ(sentSince().size(), 1u);
    EXPECT_TRUE(handlers.empty());
}

TEST_F(UsersPageTest, EditFormKeepsStoredTeamAndRole)
{
    ASSERT_TRUE(openUsers());
    select(table(), QStringLiteral("ana"));
    std::vector<FormRow> opened;
    // A single blank in the password field counts as unchanged, so the body below has no
    // "password" key.
    handlers.push_back(acceptForm({{"Password", " "}}, &opened));
    server.script(QStringLiteral("PUT /api/users/ana"), Answer{200, "{}"});
    trigger(0, QStringLiteral("Edit"));
    auto sent = settle(2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(titles.last(), QStringLiteral("Edit ana"));
    // The other fields were not touched, yet they are all sent with the row's values. Editing
    // sends "in" and "out" separately, where adding sends one "groups" list.
    EXPECT_EQ(sent[0], (SentRequest{"PUT", "/api/users/ana",
                                    compactJson(R"({"admin":true,"disabled":false,"in":["ops","intel"],"out":["ops"],
                                       "callsign":"Anvil","team":"Cyan","teamRole":"Plum","note":"lead"})")}))
        << "\"cyan\" saved as the list's \"Cyan\"; the unknown role \"Plum\" kept";
    EXPECT_EQ(sent[1], (SentRequest{"GET", "/api/users", ""}));
    const QStringList teams = QStringList{QString()} + teamColourChoices();
    // A stored role that is not in the list is added at its end, so that saving an untouched form
    // does not lose it. The team "cyan" matches "Cyan" apart from case and adds no entry.
    const QStringList roles = QStringList{QString()} + teamRoleChoices() + QStringList{"Plum"};
    EXPECT_EQ(opened, (std::vector<FormRow>{
                          {"Password", "password", "", {}, "Leave empty to keep the current password."},
                          {"Administrator", "check", "true", {}, ""},
                          {"Disabled", "check", "false", {}, ""},
                          {"Groups it reads", "text", "ops, intel", {}, "Comma separated."},
                          {"Groups it writes", "text", "ops", {}, ""},
                          {"Callsign", "text", "Anvil", {}, ""},
                          {"Team", "choice", "Cyan", teams, ""},
                          {"Role", "choice", "Plum", roles, ""},
                          {"Note", "text", "lead", {}, ""},
                      }));

    // An encoded name in the path; a new password, groups cleared, flags set.
    select(table(), QStringLiteral("a b/c?#.."));
    // Lists are cleaned as in the add form: " , " becomes an empty array and "a,,b " becomes a and
    // b. The row has no "admin" value, which is sent as false.
    handlers.push_back(acceptForm(
        {{"Password", "n3w pass"}, {"Disabled", "true"}, {"Groups it reads", " , "}, {"Groups it writes", "a,,b "}, {"Team", ""}},
        &opened));
    // The name has to be one path segment: a bare slash would split it, "?" would start the query
    // and "#" the fragment. Dots need no encoding.
    server.script(QStringLiteral("PUT /api/users/a%20b%2Fc%3F%23.."), Answer{200, "{}"});
    mark();
    trigger(0, QStringLiteral("Edit"));
    sent = settle(2);
    ASSERT_GE(sent.size(), 1u);
    EXPECT_EQ(sent[0], (SentRequest{"PUT", "/api/users/a%20b%2Fc%3F%23..",
                                    compactJson(R"({"password":"n3w pass","admin":false,"disabled":true,"in":[],
                                       "out":["a","b"],"callsign":"","team":"","teamRole":"","note":""})")}));
    // Row 3 is "Groups it reads" and row 6 is "Team"; these indexes follow the order of the edit
    // form listed above.
    EXPECT_EQ(opened.at(3).value, QStringLiteral("x, , y"));
    EXPECT_EQ(opened.at(6).choices, teams) << "no stored team: the plain list";

    // A row without a name: nothing asked, nothing sent.
    select(table(), QStringLiteral("—"));
    // The dash is only what the cell shows, so the actions must go by the missing name and not by
    // the cell's text. No handler is queued, as no dialog may open, and the empty saveStarts shows
    // that Package did not ask for a file either.
    mark();
    for (const char *label : {"Edit", "Package", "Revoke certificates", "Reset two-step sign-in", "Approve", "Delete"})
        trigger(0, QString::fromLatin1(label));
    QTest::qWait(60);
    EXPECT_TRUE(sentSince().empty());
    EXPECT_TRUE(saveStarts.isEmpty());
}

TEST_F(UsersPageTest, FormsAndBodiesWithoutDialogs)
{
    // The second argument selects the form: true for adding, false for editing. Only the edit form
    // offers "disabled" and "out", and only the add form has "name".
    const std::vector<ServerField> add = userFormFields(QJsonObject(), true);
    QStringList keys;
    for (const ServerField &f : add)
        keys << f.key;
    EXPECT_EQ(keys, (QStringList{"name", "password", "admin", "in", "callsign", "team", "teamRole", "note"}));
    keys.clear();
    for (const ServerField &f : userFormFields(QJsonObject{{"name", "x"}}, false))
        keys << f.key;
    EXPECT_EQ(keys, (QStringList{"password", "admin", "disabled", "in", "out", "callsign", "team", "teamRole", "note"}));

    // Only keys present in the values reach the body, so "callsign" and the rest are absent here.
    // An empty "out" is still sent, as an empty array, because that is how groups are cleared.
    const QJsonObject editValues{{"name", "sneaky"}, {"password", ""}, {"in", " a, b"}, {"out", ""}, {"admin", false}};
    EXPECT_EQ(userRequestBody(editValues, false),
              (QJsonObject{{"in", QJsonArray{"a", "b"}}, {"out", QJsonArray{}}, {"admin", false}}))
        << "no name and no empty password when editing";
    // When adding, "in" is renamed to "groups" and the name is kept.
    EXPECT_EQ(userRequestBody(QJsonObject{{"name", "n"}, {"in", "g"}, {"password", "p"}}, true),
              (QJsonObject{{"name", "n"}, {"groups", QJsonArray{"g"}}, {"password", "p"}}));
}

TEST_F(UsersPageTest, QuestionsPathsAndPackage)
{
    ASSERT_TRUE(openUsers());
    struct Case {
        const char *label;
        const char *question; // empty: asked nothing
        QByteArray method, path, body;
    };
    // The questions show the plain name while the paths hold the encoded one. Approve asks nothing
    // and sends "{}"; the others send no body.
    const Case cases[] = {
        {"Revoke certificates", "Revoke every certificate of a b/c?#..? Their devices must enroll again.", "POST",
         "/api/users/a%20b%2Fc%3F%23../revoke", ""},
        {"Reset two-step sign-in", "Turn off two-step sign-in for a b/c?#..?", "DELETE", "/api/users/a%20b%2Fc%3F%23../2fa", ""},
        {"Approve", "", "POST", "/api/users/a%20b%2Fc%3F%23../approve", "{}"},
        {"Delete", "Delete the user a b/c?#..?", "DELETE", "/api/users/a%20b%2Fc%3F%23..", ""},
    };
    select(table(), QStringLiteral("a b/c?#.."));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        server.script(QString::fromLatin1(c.method + ' ' + c.path), Answer{200, "{}"});
        // Cases with a question run twice, first answered No and then Yes, so the request is shown
        // to depend on the answer.
        if (*c.question) {
            // No first: nothing goes out.
            handlers.push_back(no());
            mark();
            trigger(0, QString::fromLatin1(c.label));
            QTest::qWait(40);
            EXPECT_TRUE(sentSince().empty());
            EXPECT_EQ(lastQuestion, QString::fromUtf8(c.question));
            EXPECT_EQ(titles.last(), QStringLiteral("VESK Dididovevov"));
            handlers.push_back(yes());
        }
        // Drops the title of the refused question, so the count below covers the second run alone:
        // one dialog, or none for Approve.
        titles.clear();
        mark();
        trigger(0, QString::fromLatin1(c.label));
        const auto sent = settle(2);
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0], (SentRequest{c.method, c.path, c.body}));
        EXPECT_EQ(sent[1], (SentRequest{"GET", "/api/users", ""}));
        EXPECT_EQ(titles.size(), *c.question ? 1 : 0);
        // The row is selected once, before the loop. The reload after each case must bring the
        // selection back, or the next action would have no row to work on.
        ASSERT_TRUE(waitUntil([&] { return table()->currentRow().has_value(); })) << "the selection is kept";
    }

    // The certificate package: the encoded name in the query, the plain
    // (made safe) name suggested, the file saved.
    QTemporaryDir dir;
    // saveAs is the path the save dialog returns, while saveStarts records the name the page
    // suggested, so the two can differ.
    saveAs = dir.filePath(QStringLiteral("cert.zip"));
    server.script(QStringLiteral("/api/package"), Answer{200, "PK-bytes", "application/zip"});
    mark();
    trigger(0, QStringLiteral("Package"));
    ASSERT_TRUE(waitUntil([&] { return status().startsWith(QLatin1String("Saved")); })) << status().toStdString();
    EXPECT_EQ(sentSince(), (std::vector<SentRequest>{{"GET", "/api/package?type=cert&user=a%20b%2Fc%3F%23..", ""}}));
    // Only the slash is replaced in the suggestion: "a b/c?#.." becomes "a b_c?#..". The leading
    // slash in the check ends the folder part.
    EXPECT_TRUE(saveStarts.last().endsWith(QLatin1String("/a b_c?#..-cert.zip"))) << saveStarts.last().toStdString();
    QFile saved(saveAs);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("PK-bytes"));
    select(table(), QStringLiteral("ana"));
    trigger(0, QStringLiteral("Package"));
    // Needs no wait, because the file name is asked for during the trigger itself.
    EXPECT_TRUE(saveStarts.last().endsWith(QLatin1String("/ana-cert.zip")));
}

// ---- groups ---------------------------------------------------------------

const char kGroups[] = R"([
  {"name": "__ANON__", "description": "everyone", "members": 12, "system": true},
  {"name": "ops team/1?", "description": "field", "members": ["ana"]},
  {"name": "sar", "system": "true"}
])";

TEST_F(UsersPageTest, GroupsPage)
{
    ServerListPage *list = open("groups", true);
    ASSERT_TRUE(list);
    EXPECT_EQ(page->objectName(), QStringLiteral("GroupsPage"));
    load(list, 0, QStringLiteral("/api/groups"), kGroups, 3);
    ServerTable *t = list->tables.at(0);
    EXPECT_EQ(headers(t), (QStringList{"Name", "Description", "Members", "Built in"}));
    // "members" is a plain number in this row and is shown as it is. The other two rows hold an
    // array and no value at all.
    EXPECT_EQ(rowTexts(t, QStringLiteral("__ANON__")), (QStringList{"__ANON__", "everyone", "12", "Yes"}));
    QStringList buttons;
    for (QPushButton *b : page->findChildren<QPushButton *>())
        buttons << b->text();
    // With just two actions each gets its own button, and there is no "More" menu as on the users
    // page.
    EXPECT_EQ(buttons, (QStringList{"Refresh", "New group", "Delete"}));

    // The built-in guard: an error, no question, no request; kept until
    // the next request.
    select(t, QStringLiteral("__ANON__"));
    trigger(0, QStringLiteral("Delete"));
    QTest::qWait(60);
    EXPECT_TRUE(sentSince().empty());
    EXPECT_TRUE(titles.isEmpty());
    EXPECT_EQ(status(), QStringLiteral("Built-in groups cannot be deleted."));
    EXPECT_TRUE(statusIsError());

    // "system" as a string or missing: not built in.
    for (const auto &[name, path] :
         {std::pair{"ops team/1?", "/api/groups/ops%20team%2F1%3F"}, std::pair{"sar", "/api/groups/sar"}}) {
        SCOPED_TRACE(name);
        select(t, QString::fromUtf8(name));
        handlers.push_back(yes());
        // A 204 reply without a body counts as success and is followed by the reload.
        server.script(QStringLiteral("DELETE ") + QString::fromLatin1(path), Answer{204, {}});
        mark();
        trigger(0, QStringLiteral("Delete"));
        const auto sent = settle(2);
        EXPECT_EQ(lastQuestion, QStringLiteral("Delete the group %1?").arg(QString::fromUtf8(name)));
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0], (SentRequest{"DELETE", path, ""}));
        EXPECT_EQ(sent[1], (SentRequest{"GET", "/api/groups", ""}));
        // The guard's error from before is gone by now, and a successful delete leaves no message
        // of its own.
        EXPECT_EQ(status(), QString());
    }

    // New group: both keys, trimmed; refused by the server: no refresh.
    std::vector<FormRow> opened;
    // The description is left alone and still goes out as an empty string.
    handlers.push_back(acceptForm({{"Name", " blue "}}, &opened));
    server.script(QStringLiteral("POST /api/groups"), Answer{201, "{}"});
    mark();
    trigger(0, QStringLiteral("New group"));
    auto sent = settle(2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (SentRequest{"POST", "/api/groups", compactJson(R"({"name":"blue","description":""})")}));
    EXPECT_EQ(titles.last(), QStringLiteral("New group"));
    EXPECT_EQ(opened, (std::vector<FormRow>{{"Name", "text", "", {}, ""}, {"Description", "text", "", {}, ""}}));
    handlers.push_back(acceptForm({{"Name", "blue"}, {"Description", " d "}}));
    // Replaces the 201 scripted above for the same path, so this second attempt is refused.
    server.script(QStringLiteral("POST /api/groups"), Answer{409, R"({"error":"exists"})"});
    mark();
    trigger(0, QStringLiteral("New group"));
    // One request is all that is expected, since a refused POST is not followed by a GET.
    sent = settle(1);
    EXPECT_EQ(sent, (std::vector<SentRequest>{{"POST", "/api/groups", compactJson(R"({"name":"blue","description":"d"})")}}));
    EXPECT_TRUE(statusIsError());
    // The administrator's page is destroyed before the user's page opens, so the last checks
    // cannot meet its buttons.
    page.reset();

    // A user sees neither action.
    ASSERT_TRUE(open("groups", false));
    EXPECT_FALSE(shown(0, QStringLiteral("New group")));
    EXPECT_FALSE(shown(0, QStringLiteral("Delete")));
}

} // namespace
