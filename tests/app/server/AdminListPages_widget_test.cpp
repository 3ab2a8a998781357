// The administration list pages against the stand-in: server links (link
// codes, togglePeer's bodies), federation, maintenance jobs and server
// plugins (commands, log window, APK upload, plugin pages).
#include "app/server/ui/LinksPage.h"
#include "app/server/ui/ServerListPage.h"
#include "app/server/ui/ServerPageFactories.h"
#include "app/server/ui/ServerPluginsPage.h"
#include "tests/app/server/AdminPagesFixture.h"

#include <QAction>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFile>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>

using namespace vesk::app::server::ui;
using vesk::test::AdminPageTest;
using vesk::test::AdminRequest;
using vesk::test::compact;
using vesk::test::waitUntil;

namespace {

// Records the addresses handed to the desktop.
class UrlSink : public QObject {
    Q_OBJECT
public:
    UrlSink()
    {
        // QDesktopServices finds the slot by its name, so open has to stay a slot taking one QUrl.
        // Both schemes are caught: an https address such as the one in the "Elsewhere" row would
        // land in opened if the page let it through, instead of starting a real browser.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
    }
    ~UrlSink() override
    {
        // Handlers are registered for the whole process, so the sink takes its own out again. Left
        // in place, they would still name this object after the test that owns it has ended.
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened << url; }
};

// Shared by the list page tests. Tables are addressed by their position on the page, rows by the
// text of their first column, and actions by their visible label, so a relabelled action or a
// reordered table has to be followed in the tests.
class ListPageTest : public AdminPageTest {
protected:
    // The cast is unchecked: open() must have run first, with a factory whose page really is a
    // ServerListPage.
    ServerListPage *list() const { return static_cast<ServerListPage *>(page.get()); }
    ServerTable *table(int i) const { return list()->tables[size_t(i)]; }

    void loaded(int tableIndex, int rows)
    {
        // A failed ASSERT returns from this helper alone, so the calling test goes on after a
        // timeout. Waiting for 0 rows tells something only if the table held rows before; an empty
        // table meets it at once.
        ASSERT_TRUE(waitUntil([&] { return table(tableIndex)->table->topLevelItemCount() == rows; }));
    }
    void select(int tableIndex, const QString &firstColumn)
    {
        QTreeWidget *t = table(tableIndex)->table;
        // The comparison is exact and case-sensitive, and the first matching row wins, so "alpha"
        // does not select a row "ALPHA".
        for (int i = 0; i < t->topLevelItemCount(); ++i)
            if (t->topLevelItem(i)->text(0) == firstColumn) {
                t->setCurrentItem(t->topLevelItem(i));
                return;
            }
        ADD_FAILURE() << "no row " << firstColumn.toStdString();
    }
    // A row action by its label: a button, or an entry of a "More" menu.
    void run(const QString &label)
    {
        // The entries of the whole page are searched in order, whichever table they belong to, so
        // the first entry with the label is the one that runs.
        for (const auto &entry : list()->actionEntries) {
            if (entry.button && entry.button->text() == label) {
                // click() on a disabled button does nothing. Without this check the test would
                // fail later, waiting for a request that was not sent.
                ASSERT_TRUE(entry.button->isEnabled()) << label.toStdString();
                entry.button->click();
                return;
            }
            if (entry.action && entry.action->text() == label) {
                ASSERT_TRUE(entry.action->isEnabled()) << label.toStdString();
                // trigger() runs a menu entry without its menu being opened. Like click(), it does
                // nothing on a disabled action, hence the check before it.
                entry.action->trigger();
                return;
            }
        }
        ADD_FAILURE() << "no action " << label.toStdString();
    }
    bool enabled(const QString &label) const
    {
        for (const auto &entry : list()->actionEntries) {
            if (entry.button && entry.button->text() == label)
                return entry.button->isEnabled();
            if (entry.action && entry.action->text() == label)
                return entry.action->isEnabled();
        }
        // An unknown label reads as disabled, so a false result does not by itself show that the
        // action exists.
        return false;
    }

    // Questions answered `yes`; text dialogs with `typed` (nullopt cancels);
    // JSON editors saved untouched. What each showed is kept.
    void answerAll(bool yes, std::optional<QString> typed = QString())
    {
        // The handler runs after answerAll has returned, when a dialog comes up, so yes and typed
        // are captured by value. The branches go from special to general: message boxes and input
        // dialogs are QDialogs too and have to be taken out before the tests that look at child
        // widgets.
        answerDialogs([this, yes, typed](QDialog *d) {
            titles << d->windowTitle();
            if (auto *box = qobject_cast<QMessageBox *>(d)) {
                lastQuestion = box->text();
                // A message box reports the standard button that was pressed, not Accepted or
                // Rejected, so the answer has to be a button value.
                return int(yes ? QMessageBox::Yes : QMessageBox::No);
            }
            if (auto *input = qobject_cast<QInputDialog *>(d)) {
                // The text is kept before typed replaces it, so shownTexts holds what the dialog
                // offered. That is how the link code reaches the tests.
                shownTexts << input->textValue();
                if (!typed)
                    return int(QDialog::Rejected);
                input->setTextValue(*typed);
                return int(QDialog::Accepted);
            }
            // The log window and the JSON editor both hold a plain text field; what tells them
            // apart is that the log window has no button box. A button box added to it would send
            // it into the Save branch below.
            if (auto *log = d->findChild<QPlainTextEdit *>(); log && !d->findChild<QDialogButtonBox *>()) {
                shownTexts << log->toPlainText();
                // The look of the window is copied here because the checks run after the dialog
                // has closed.
                logFont = log->font();
                logSize = d->size();
                logReadOnly = log->isReadOnly();
                return int(QDialog::Rejected);
            }
            if (auto *buttons = d->findChild<QDialogButtonBox *>()) {
                // Save is clicked instead of returning Accepted, so the editor's own handling
                // runs. result() then gives what that handling set; until a dialog is finished it
                // is 0, the same value as Rejected.
                buttons->button(QDialogButtonBox::Save)->click();
                return d->result();
            }
            return int(QDialog::Rejected);
        });
    }
    QStringList titles;
    QStringList shownTexts;
    QFont logFont;
    QSize logSize;
    bool logReadOnly = false;
};

// ---- server links ----

const char *const kPeers = R"([{"name": "alpha", "url": "https://a", "enabled": true},
                               {"name": "bravo"}, {"name": "ghost"}])";
// The names are chosen to test matching: "alpha" stands here twice, "ALPHA" differs only in case,
// "bravo" has no enabled member, and "ghost" from kPeers is absent. The member "other" must not
// turn up in what is sent back.
const char *const kPeerSettings = R"({"other": 1, "peers": [
    {"name": "alpha", "enabled": true, "groups": ["x"]}, {"name": "bravo", "url": "https://b"},
    {"name": "ALPHA", "enabled": true}, {"name": "alpha"}]})";

class LinksPageTest : public ListPageTest {
protected:
    void SetUp() override
    {
        ListPageTest::SetUp();
        answer(QStringLiteral("/api/peers"), kPeers);
        // The settings answers carry their method because reading and writing the same path need
        // different replies.
        answer(QStringLiteral("GET /api/settings"), kPeerSettings);
        answer(QStringLiteral("PUT /api/settings"), "{}");
        answer(QStringLiteral("/api/links/invite"), R"({"code": "L-1"})");
        answer(QStringLiteral("/api/links/join"), "{}");
        open(makeLinksPage);
        loaded(0, 3);
        // The order matters: the requests of the first load get time to go out, then the mark is
        // set behind them. Each test then counts just what its own actions send.
        settled();
        mark();
    }
};

TEST_F(LinksPageTest, ActionsStandAsThreeButtonsAndAMoreMenu)
{
    QStringList buttons, entries;
    for (const auto &e : list()->actionEntries)
        (e.button ? buttons : entries) << (e.button ? e.button->text() : e.action->text());
    EXPECT_EQ(buttons, (QStringList{"Create a link code", "Use a link code", "Turn on"}));
    EXPECT_EQ(entries, (QStringList{"Turn off", "All links as JSON", "Delete"}));
    // No row has been selected yet, so an action on a row is off, while one for the whole list is
    // available.
    EXPECT_FALSE(enabled("Turn on"));
    EXPECT_TRUE(enabled("All links as JSON"));
    EXPECT_EQ(table(0)->emptyText, "No links. Link this server to another TAK server to share traffic both ways.");
}

TEST_F(LinksPageTest, TogglePeerBodies)
{
    struct Case {
        const char *row;
        const char *action;
        const char *peers;
    };
    // Each case starts from kPeerSettings, since the scripted GET reply does not change after a
    // PUT. Turning alpha off sets enabled to false in both "alpha" entries, adding the member to
    // the second and keeping groups in the first, and leaves "ALPHA" alone. Turning bravo on adds
    // enabled and keeps its url. Deleting alpha drops both entries and keeps the order of the
    // rest.
    const Case cases[] = {
        {"alpha", "Turn off",
         R"([{"name":"alpha","enabled":false,"groups":["x"]},{"name":"bravo","url":"https://b"},
             {"name":"ALPHA","enabled":true},{"name":"alpha","enabled":false}])"},
        {"bravo", "Turn on",
         R"([{"name":"alpha","enabled":true,"groups":["x"]},{"name":"bravo","url":"https://b","enabled":true},
             {"name":"ALPHA","enabled":true},{"name":"alpha"}])"},
        {"alpha", "Delete", R"([{"name":"bravo","url":"https://b"},{"name":"ALPHA","enabled":true}])"},
    };
    answerAll(true);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.row);
        mark();
        select(0, QString::fromUtf8(c.row));
        run(QString::fromUtf8(c.action));
        ASSERT_TRUE(waitForSent(3));
        // waitForSent is content with three or more requests. The extra wait gives a surplus one
        // time to appear, so that the exact count below means something.
        const auto sent = settled();
        ASSERT_EQ(sent.size(), 3u);
        EXPECT_EQ(sent[0], (AdminRequest{"GET", "/api/settings", {}}));
        EXPECT_EQ(sent[1].method, "PUT");
        // compact() writes the expected text with sorted keys, so the cases may list members in a
        // different order from the request. The body holds peers alone; "other" is not sent along.
        EXPECT_EQ(sent[1].body, compact((std::string(R"({"peers":)") + c.peers + "}").c_str()));
        EXPECT_EQ(sent[2], (AdminRequest{"GET", "/api/peers", {}})) << "the list reloads";
    }
    EXPECT_EQ(lastQuestion, "Delete the link alpha?");
}

TEST_F(LinksPageTest, NothingIsSentWithoutAMatchOrAPeersList)
{
    answerAll(false);
    select(0, "alpha");
    run("Delete");
    // The question comes before the settings are fetched, so No leaves not even a GET.
    EXPECT_TRUE(settled().empty()) << "No to the question";

    // The ghost row comes from the peers list but has no entry in the settings. The GET is
    // therefore sent, the name is not found, and no PUT follows.
    select(0, "ghost");
    run("Turn off");
    ASSERT_TRUE(waitUntil([&] { return !status().isEmpty(); }));
    EXPECT_EQ(status(), "No link named ghost in the server's settings; nothing was changed.");
    EXPECT_TRUE(statusIsError());
    EXPECT_EQ(settled(), (std::vector<AdminRequest>{{"GET", "/api/settings", {}}}));

    mark();
    // Here peers is a string instead of an array, which is reported differently from a name that
    // was not found.
    answer(QStringLiteral("GET /api/settings"), R"({"peers": "none"})");
    select(0, "alpha");
    run("Turn on");
    // The status still shows the message about ghost until the new reply arrives, so waiting for a
    // non-empty status would succeed too early.
    ASSERT_TRUE(waitUntil([&] { return status().startsWith("The server's settings"); }));
    EXPECT_EQ(status(), "The server's settings list no links; nothing was changed.");
    EXPECT_EQ(settled().size(), 1u);

    // A direct call behaves the same for a failed load: nothing more.
    mark();
    answer(QStringLiteral("GET /api/settings"), R"({"error":"x"})", 500);
    togglePeer(*page, QStringLiteral("alpha"), true);
    // After a failed load there is no later event to wait for, so a longer fixed wait gives an
    // unwanted PUT or reload time to show up.
    EXPECT_EQ(settled(300).size(), 1u);
}

TEST_F(LinksPageTest, LinkCodes)
{
    answerAll(true, std::nullopt);
    run("Create a link code");
    run("Use a link code");
    // A code of blanks is trimmed to nothing and counts as no code, so like the two cancelled
    // dialogs before it this sends no request.
    answerAll(true, QStringLiteral("   "));
    run("Use a link code");
    EXPECT_TRUE(settled().empty());

    // An empty name still asks for a code; the code dialog comes, then the reload.
    answerAll(true, QString());
    run("Create a link code");
    ASSERT_TRUE(waitForSent(2));
    auto sent = settled();
    EXPECT_EQ(sent[0], (AdminRequest{"POST", "/api/links/invite", R"({"name":""})"}));
    EXPECT_EQ(sent[1], (AdminRequest{"GET", "/api/peers", {}}));
    EXPECT_EQ(titles.last(), "Link code");
    // The code is shown as the text of an input dialog, so answerAll records "L-1" before it types
    // its own answer over it.
    EXPECT_EQ(shownTexts.last(), "L-1");

    mark();
    // A reply without a code still brings up the dialog, with an empty text, and the reload still
    // follows as the second request.
    answer(QStringLiteral("/api/links/invite"), "{}");
    answerAll(true, QStringLiteral("  Other side "));
    run("Create a link code");
    ASSERT_TRUE(waitForSent(2));
    // The name is trimmed at both ends, while the blank inside "Other side" stays.
    EXPECT_EQ(settled()[0].body, R"({"name":"Other side"})");
    EXPECT_EQ(shownTexts.last(), "") << "no code in the answer";

    mark();
    answerAll(true, QStringLiteral(" c-2 "));
    run("Use a link code");
    ASSERT_TRUE(waitForSent(2));
    EXPECT_EQ(settled(),
              (std::vector<AdminRequest>{{"POST", "/api/links/join", R"({"code":"c-2"})"}, {"GET", "/api/peers", {}}}));
}

TEST_F(LinksPageTest, AllLinksAsJsonEditsThePeersMember)
{
    answerAll(true);
    run("All links as JSON");
    ASSERT_TRUE(waitUntil([&] { return titles.contains("Server links"); }));
    // answerAll saves the editor as it was opened. The unchanged value is noticed, so the GET that
    // filled the editor remains the sole request.
    EXPECT_EQ(status(), "Nothing changed.") << "saved untouched";
    EXPECT_EQ(settled(), (std::vector<AdminRequest>{{"GET", "/api/settings", {}}}));
}

// ---- federation ----

TEST_F(ListPageTest, FederationListsAndItsSettings)
{
    answer(QStringLiteral("/api/federation"), R"({"federates": [{"name": "Org B", "groups": ["a", "b"]}]})");
    // The connections list fails here while the others succeed, which shows that one failed list
    // does not keep the rest from filling.
    answer(QStringLiteral("/api/fedhub/connections"), R"({"error": "no hub"})", 404);
    answer(QStringLiteral("/Marti/api/federatecertificates"), R"({"items": []})");
    answer(QStringLiteral("GET /api/settings"), R"({"federation": {"enabled": false}})");
    answer(QStringLiteral("PUT /api/settings"), "{}");
    open(makeFederationPage);
    loaded(0, 1);
    EXPECT_EQ(table(0)->table->topLevelItem(0)->text(3), "a, b");
    // The lists arrive independently, so having the federates does not mean the certificates are
    // there too. The label is asked for visibility relative to the page, which does not depend on
    // the page's own window being visible.
    ASSERT_TRUE(waitUntil([&] { return table(2)->emptyLabel->isVisibleTo(page.get()); }));
    EXPECT_EQ(table(2)->emptyLabel->text(), "No federate certificates are trusted.");
    EXPECT_TRUE(enabled("Federation settings")) << "needs no row";

    answer(QStringLiteral("/api/federation"), R"({"federates": []})");
    answer(QStringLiteral("/api/fedhub/connections"), "[]");
    page->refresh();
    loaded(0, 0);
    EXPECT_EQ(table(0)->emptyLabel->text(), "No federates are connected.");

    settled();
    mark();
    // answerAll would save the editor untouched and so send nothing. This handler writes a new
    // value before clicking Save; it may capture by reference because it is used within this test.
    answerDialogs([&](QDialog *d) {
        titles << d->windowTitle();
        auto *text = d->findChild<QPlainTextEdit *>();
        text->setPlainText(R"({"enabled": true})");
        d->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save)->click();
        return d->result();
    });
    run("Federation settings");
    // Five requests: the GET that fills the editor, the PUT with the changed member, and a reload
    // of each of the three lists.
    ASSERT_TRUE(waitForSent(5));
    const auto sent = settled();
    EXPECT_EQ(titles, (QStringList{"Federation"}));
    EXPECT_EQ(sent[1], (AdminRequest{"PUT", "/api/settings", R"({"federation":{"enabled":true}})"}));
    EXPECT_EQ(sent.size(), 5u) << "then all three lists again";
}

// ---- jobs ----

TEST_F(ListPageTest, JobCommandsAndStopRepeating)
{
    // The id differs from the shown name and holds a blank: the row is selected as "Vacuum", but
    // the request path has to carry "nightly%20vacuum".
    answer(QStringLiteral("GET /api/jobs"), R"([{"id": "nightly vacuum", "name": "Vacuum", "every": "1 d",
                                                 "paused": true}])");
    answer(QStringLiteral("GET /api/repeated"), R"([{"uid": "u/1 x", "callsign": "Alarm", "type": "b-a"}])");
    answer(QStringLiteral("POST /api/jobs/nightly%20vacuum/run"), "{}");
    answer(QStringLiteral("POST /api/jobs/nightly%20vacuum/pause"), "{}");
    answer(QStringLiteral("POST /api/jobs/nightly%20vacuum/resume"), "{}");
    // The slash in "u/1 x" has to be sent as %2F, or it would split the uid into two path
    // segments.
    answer(QStringLiteral("DELETE /api/repeated/u%2F1%20x"), "{}");
    open(makeJobsPage);
    loaded(0, 1);
    loaded(1, 1);
    EXPECT_EQ(table(0)->table->topLevelItem(0)->text(3), "Yes");
    EXPECT_FALSE(enabled("Run now"));
    EXPECT_FALSE(enabled("Stop repeating"));
    // Both rows are selected once, before the loop. Each command reloads the lists, so the
    // selection has to survive a reload for the next action to be enabled.
    select(0, "Vacuum");
    select(1, "Alarm");
    // A question that did come would be answered No and leave its title in titles, which the check
    // after the stop expects to be empty.
    answerAll(false); // no question may come
    for (const char *verb : {"run", "pause", "resume"}) {
        SCOPED_TRACE(verb);
        mark();
        run(QString::fromLatin1(verb) == "run"     ? QStringLiteral("Run now")
            : QString::fromLatin1(verb) == "pause" ? QStringLiteral("Pause")
                                                   : QStringLiteral("Resume"));
        // Three requests: the command itself, then both lists of the page.
        ASSERT_TRUE(waitForSent(3));
        const auto sent = settled();
        EXPECT_EQ(sent[0], (AdminRequest{"POST", "/api/jobs/nightly%20vacuum/" + QByteArray(verb), "{}"}));
        EXPECT_EQ(sent.size(), 3u) << "both lists reload";
    }
    mark();
    run("Stop repeating");
    ASSERT_TRUE(waitForSent(3));
    EXPECT_EQ(settled()[0], (AdminRequest{"DELETE", "/api/repeated/u%2F1%20x", {}}));
    EXPECT_TRUE(titles.isEmpty()) << "no question before stopping";

    // A failed command reloads nothing; a failed list leaves the other filled.
    mark();
    answer(QStringLiteral("POST /api/jobs/nightly%20vacuum/run"), R"({"error":"busy"})", 409);
    run("Run now");
    EXPECT_EQ(settled(300).size(), 1u);
    // The two lists now behave differently in one refresh: the jobs become empty, while the failed
    // list has to keep its "Alarm" row.
    answer(QStringLiteral("GET /api/repeated"), R"({"error":"x"})", 500);
    answer(QStringLiteral("GET /api/jobs"), "[]");
    page->refresh();
    loaded(0, 0);
    EXPECT_EQ(table(1)->table->topLevelItemCount(), 1);
    EXPECT_EQ(table(0)->emptyLabel->text(), "Nothing here yet.");
}

// ---- server plugins ----

class PluginsPageTest : public ListPageTest {
protected:
    void SetUp() override
    {
        ListPageTest::SetUp();
        answer(QStringLiteral("GET /api/server-plugins"), R"([{"name": "geo fence/x", "state": "running",
                                                               "enabled": true, "restarts": 2}])");
        answer(QStringLiteral("GET /api/plugins"), R"([{"id": 17, "name": "Helper", "package": "com.x"}])");
        // The page rows cover a path on this server, an address on another host, and a url that is
        // a number, for which path is used instead.
        answer(QStringLiteral("GET /api/plugin-pages"), R"([{"title": "Board", "plugin": "p", "url": "/ext/board?x=1"},
            {"title": "Elsewhere", "url": "https://evil.example/"}, {"title": "Plain", "url": 5, "path": "p/q"}])");
        open(makePluginsPage);
        loaded(0, 1);
        loaded(1, 1);
        loaded(2, 3);
        settled();
        mark();
    }
};

TEST_F(PluginsPageTest, PluginCommandsLogAndRemoval)
{
    QStringList buttons, entries;
    // Just the actions of the first table are collected, because entry.list tells which table an
    // action belongs to and the page has three.
    for (const auto &e : list()->actionEntries)
        if (e.list == 0)
            (e.button ? buttons : entries) << (e.button ? e.button->text() : e.action->text());
    EXPECT_EQ(buttons, (QStringList{"Turn on", "Turn off", "Restart"}));
    EXPECT_EQ(entries, (QStringList{"Log", "Remove"}));

    // Selected once for the commands, the log and the removal below, so the row has to stay
    // selected through the reloads in between.
    select(0, "geo fence/x");
    for (const char *verb : {"enable", "disable", "restart"})
        answer(QStringLiteral("POST /api/server-plugins/geo%20fence%2Fx/") + verb, "{}");
    const QStringList labels = {"Turn on", "Turn off", "Restart"};
    // Paired with labels by index: "Turn on" sends enable, "Turn off" sends disable, and "Restart"
    // sends restart.
    const char *verbs[] = {"enable", "disable", "restart"};
    for (int i = 0; i < 3; ++i) {
        mark();
        run(labels[i]);
        ASSERT_TRUE(waitForSent(4));
        const auto sent = settled();
        EXPECT_EQ(sent[0], (AdminRequest{"POST", "/api/server-plugins/geo%20fence%2Fx/" + QByteArray(verbs[i]), "{}"}));
        EXPECT_EQ(sent.size(), 4u) << "all three lists reload";
    }

    // This sets up the recording of the log windows, which close the same way whatever yes is, and
    // gives the No for the first "Remove" further down.
    answerAll(false);
    struct LogCase {
        QByteArray body;
        const char *shown;
    };
    // A JSON array becomes one line per element, and an element that is not a string leaves its
    // line empty: "one", 2, "three" gives "one", a blank line, "three". An empty array is shown as
    // its raw text, text that is not JSON is kept with its final newline, and an empty body still
    // opens the window.
    const LogCase logs[] = {{R"(["one", 2, "three"])", "one\n\nthree"}, {"[]", "[]"}, {"plain text\n", "plain text\n"}, {"", ""}};
    for (const LogCase &c : logs) {
        mark();
        Answer a{200, c.body, "text/plain"};
        server.script(QStringLiteral("GET /api/server-plugins/geo%20fence%2Fx/logs"), a);
        // shownTexts grows over the whole test, so a new window is recognised by the count going
        // up by one, even if its text equals the one before.
        const qsizetype before = shownTexts.size();
        run("Log");
        ASSERT_TRUE(waitUntil([&] { return shownTexts.size() == before + 1; }));
        EXPECT_EQ(shownTexts.last(), QString::fromUtf8(c.shown));
        EXPECT_EQ(titles.last(), "geo fence/x");
        EXPECT_EQ(settled().size(), 1u) << "no reload after the log";
    }
    EXPECT_EQ(logSize, QSize(720, 480));
    EXPECT_EQ(logFont.pixelSize(), 11);
    EXPECT_TRUE(logReadOnly);

    mark();
    run("Remove");
    EXPECT_EQ(lastQuestion, "Remove the plugin geo fence/x?");
    // The No from answerAll(false) still applies, so the question is shown but no DELETE goes out.
    EXPECT_TRUE(settled().empty());
    answer(QStringLiteral("DELETE /api/server-plugins/geo%20fence%2Fx"), "{}");
    answerAll(true);
    run("Remove");
    ASSERT_TRUE(waitForSent(4));
    EXPECT_EQ(settled()[0], (AdminRequest{"DELETE", "/api/server-plugins/geo%20fence%2Fx", {}}));
}

TEST_F(PluginsPageTest, AppsUploadAndDeleteById)
{
    EXPECT_TRUE(enabled("Upload APK")) << "needs no row";
    QTemporaryDir dir;
    const QString file = dir.filePath("app one.apk");
    {
        // The inner scope closes the file, which writes out its buffered bytes before the upload
        // reads it.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("APK!");
    }
    answer(QStringLiteral("POST /api/plugins"), "{}");
    ServerDialogs dialogs;
    QString caption;
    dialogs.openFileName = [&](QWidget *, const QString &c) {
        caption = c;
        return file;
    };
    // The page was built in SetUp, so the file chooser set here works only because answers is
    // consulted when a dialog is needed, not when the page is made.
    answers = dialogs;
    run("Upload APK");
    ASSERT_TRUE(waitForSent(4));
    auto sent = settled();
    EXPECT_EQ(caption, "Upload an APK");
    // The query carries the file name without its directory and with the blank encoded, and the
    // body is the bare content of the file.
    EXPECT_EQ(sent[0], (AdminRequest{"POST", "/api/plugins?name=app%20one.apk", "APK!"}));
    EXPECT_EQ(sent.size(), 4u);

    mark();
    answer(QStringLiteral("DELETE /api/plugins/17"), "{}");
    answerAll(true);
    select(1, "Helper");
    run("Delete");
    EXPECT_EQ(lastQuestion, "Delete Helper?");
    ASSERT_TRUE(waitForSent(4));
    // The question names the app by its text, while the request uses its id, the number 17 from
    // the reply.
    EXPECT_EQ(settled()[0], (AdminRequest{"DELETE", "/api/plugins/17", {}}));
}

TEST_F(PluginsPageTest, PluginPagesOpenOnlyOnTheSignedInServer)
{
    UrlSink sink;
    const QString base = server.address();
    select(2, "Board");
    run("Open in the browser");
    select(2, "Plain");
    run("Open in the browser");
    // Qt calls a registered handler directly from openUrl, so the addresses are there as soon as
    // run returns and no wait is needed.
    ASSERT_EQ(sink.opened.size(), 2);
    EXPECT_EQ(sink.opened[0].toString(), base + "/ext/board?x=1");
    // The row "Plain" falls back to its path "p/q", which has no leading slash and is resolved
    // against the root of the server.
    EXPECT_EQ(sink.opened[1].toString(), base + "/p/q");
    select(2, "Elsewhere");
    run("Open in the browser");
    EXPECT_EQ(sink.opened.size(), 2);
    EXPECT_EQ(status(), "That page is not on the signed-in server, so it was not opened.");
    EXPECT_TRUE(settled().empty()) << "opening sends nothing";
}

TEST(PluginPageUrlTest, AddressesFromRows)
{
    const QUrl server(QStringLiteral("https://tak.example:8443"));
    struct Case {
        const char *row;
        const char *url; // nullptr: not opened
    };
    const Case cases[] = {
        {R"({"url": "/ext/a"})", "https://tak.example:8443/ext/a"},
        {R"({"url": "ext/a"})", "https://tak.example:8443/ext/a"},
        {R"({"url": "/ext/a b?x=1#top"})", "https://tak.example:8443/ext/a%20b?x=1#top"},
        {R"({"path": "/p"})", "https://tak.example:8443/p"},
        {R"({"url": null, "path": "/p"})", "https://tak.example:8443/p"},
        {R"({})", "https://tak.example:8443"},
        {R"({"url": "https://tak.example:8443/same"})", "https://tak.example:8443/same"},
        {R"({"url": "https://TAK.example:8443/same"})", "https://tak.example:8443/same"},
        {R"({"url": "https://evil.example/x"})", nullptr},
        {R"({"url": "//evil.example/x"})", nullptr},
        {R"({"url": "http://tak.example:8443/x"})", nullptr},
        {R"({"url": "https://tak.example/x"})", nullptr},
        {R"j({"url": "javascript:alert(1)"})j", nullptr},
        {R"({"url": "file:///etc/passwd"})", nullptr},
    };
    for (const Case &c : cases) {
        const auto got = pluginPageUrl(server, QJsonDocument::fromJson(c.row).object());
        EXPECT_EQ(got.has_value(), c.url != nullptr) << c.row;
        // The value is read only where one was both returned and expected; a mismatch has been
        // reported by the line before. FullyEncoded keeps the blank as %20, where the default form
        // would show it decoded.
        if (got && c.url)
            EXPECT_EQ(got->toString(QUrl::FullyEncoded), QString::fromUtf8(c.url)) << c.row;
    }
}

} // namespace

#include "AdminListPages_widget_test.moc"
