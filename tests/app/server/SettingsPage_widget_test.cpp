// The Settings page and the settings key editor against the stand-in: the
// tree of editors, saving only what the administrator changed, refusing
// numbers that are none, the filter, complex entries, the whole document
// as JSON, restart, and hostile documents.
#include "app/server/ui/ServerPageFactories.h"
#include "app/server/ui/SettingsKeyEditor.h"
#include "tests/app/server/AdminPagesFixture.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

using namespace vesk::app::server::ui;
using vesk::test::AdminPageTest;
using vesk::test::AdminRequest;
using vesk::test::compact;
using vesk::test::waitUntil;

namespace {

// Holds one entry for each kind of editor, plus values whose texts lose something: 0.125 shows as
// 0.13 and [true] as "Yes". The keys "a.b" and "x.y" contain dots themselves, so a path cannot be
// turned back into keys by splitting it.
const char *const kDocument = R"({
  "timeout": 30,
  "ratio": 0.125,
  "scale": 2.5,
  "motd": null,
  "title": "Ops",
  "tags": ["a", "b"],
  "none": [],
  "mixed": [1, "a", true],
  "flags": [true],
  "logging": {"debug": false, "file": {"path": "/var/log/tak.log", "keep": 7}},
  "network": {"tlsPort": 8089, "ports": [8080, 8443], "listeners": [{"port": 1}, {"port": 2}, {"port": 3}],
              "tls": {}},
  "a.b": 1,
  "sec": {"x.y": "old"},
  "peers": [{"name": "one"}]
})";

// The JSON editor's parts inside a running dialog.
struct JsonEditor {
    // All three pointers belong to the dialog, so this object may be used only while the dialog
    // lives.
    QPlainTextEdit *text = nullptr;
    QLabel *error = nullptr;
    QDialogButtonBox *buttons = nullptr;
    explicit JsonEditor(QDialog *d)
    {
        text = d->findChild<QPlainTextEdit *>();
        buttons = d->findChild<QDialogButtonBox *>();
        // The dialog has more than one label. The error label is told apart by having a style
        // sheet, which the hint label lacks.
        for (QLabel *l : d->findChildren<QLabel *>())
            if (!l->styleSheet().isEmpty())
                error = l;
    }
    // Check this before save(), which uses the button box without a test.
    bool ok() const { return text && buttons && error; }
    // click() runs the connected handler before it returns, so the result and the error text can
    // be read right afterwards.
    void save() { buttons->button(QDialogButtonBox::Save)->click(); }
};

// Drives the page through its widgets and checks the requests it sends. Settings are addressed by
// dotted path, and requests are counted from the last mark(). A good save makes the page reload
// and build new editors, so widget pointers must be fetched again after it.
class SettingsPageTest : public AdminPageTest {
protected:
    QTreeWidget *tree() const { return page->findChild<QTreeWidget *>(); }

    // The answers must be in place before the page opens, because it asks for the settings at
    // once. The mark comes last so that this first GET does not count in the test.
    void load(const char *document = kDocument)
    {
        answer(QStringLiteral("/api/settings"), QByteArray(document));
        answer(QStringLiteral("PUT /api/settings"), "{}");
        open(makeSettingsPage);
        // A failed ASSERT in a helper leaves only the helper; the calling test carries on.
        ASSERT_TRUE(waitUntil([&] { return tree()->topLevelItemCount() > 0; }));
        mark();
    }

    // The setting item of a path, searched through the whole tree.
    QTreeWidgetItem *item(const QString &path) const
    {
        // Works as a queue: items are taken from the front and children added at the back, so
        // upper levels are searched first and the first match wins.
        QList<QTreeWidgetItem *> todo;
        for (int i = 0; i < tree()->topLevelItemCount(); ++i)
            todo << tree()->topLevelItem(i);
        while (!todo.isEmpty()) {
            QTreeWidgetItem *it = todo.takeFirst();
            // The full path is stored in the first column's user data. The visible text is only a
            // label, such as "TLS port".
            if (it->data(0, Qt::UserRole).toString() == path)
                return it;
            for (int c = 0; c < it->childCount(); ++c)
                todo << it->child(c);
        }
        // This records a failure without stopping the test, so a caller still has to cope with the
        // null result.
        ADD_FAILURE() << "no setting " << path.toStdString();
        return nullptr;
    }
    // Gives null when the row has no inline editor or one of another class, so asking for a type
    // also checks the kind of editor.
    template <class W>
    W *editor(const QString &path) const
    {
        QTreeWidgetItem *it = item(path);
        return it ? qobject_cast<W *>(tree()->itemWidget(it, 1)) : nullptr;
    }

    // Returns what settled() reports, reload included; use puts() to look at the writes alone.
    std::vector<AdminRequest> saveAndSettle()
    {
        button(QStringLiteral("Save changes"))->click();
        return settled();
    }
    // Filters the requests since the last mark, so a reload that follows the save does not disturb
    // the count.
    std::vector<AdminRequest> puts()
    {
        std::vector<AdminRequest> out;
        for (const AdminRequest &r : sentSince())
            if (r.method == "PUT")
                out.push_back(r);
        return out;
    }
};

TEST_F(SettingsPageTest, TreeOfSectionsRowsAndEditors)
{
    // Top-level values without a section of their own go under "General", which comes first
    // although "a" sorts before "b". Each top-level object becomes a section.
    load(R"({"b": 5, "a": {"x": true, "inner": {}}, "c": {}})");
    ASSERT_EQ(tree()->topLevelItemCount(), 3);
    QTreeWidgetItem *general = tree()->topLevelItem(0);
    QTreeWidgetItem *a = tree()->topLevelItem(1);
    QTreeWidgetItem *c = tree()->topLevelItem(2);
    EXPECT_EQ(general->text(0), "General");
    EXPECT_EQ(a->text(0), "A");
    EXPECT_EQ(c->text(0), "C");
    EXPECT_TRUE(general->isExpanded());
    EXPECT_FALSE(a->isExpanded());
    for (QTreeWidgetItem *top : {general, a, c})
        EXPECT_EQ(top->font(0).weight(), QFont::Bold);
    ASSERT_EQ(general->childCount(), 1);
    // A value under "General" keeps its plain key as path; the section name is not part of it.
    EXPECT_EQ(general->child(0)->data(0, Qt::UserRole).toString(), "b");
    EXPECT_EQ(general->child(0)->toolTip(0), "b");
    ASSERT_NE(editor<QLineEdit>("b"), nullptr);
    EXPECT_EQ(editor<QLineEdit>("b")->text(), "5");
    ASSERT_NE(editor<QCheckBox>("a.x"), nullptr);
    EXPECT_TRUE(editor<QCheckBox>("a.x")->isChecked());
    // An empty object inside a section is a complex entry to be edited as JSON, while the empty
    // top-level "c" below is a section without rows.
    EXPECT_EQ(item("a.inner")->text(1), QStringLiteral("0 entries \u00b7 double-click to edit"));
    EXPECT_EQ(c->childCount(), 0);

    // An empty document: only the empty General section, and nothing to save.
    answer(QStringLiteral("/api/settings"), "{}");
    button(QStringLiteral("Refresh"))->click();
    // The count falls from 3 to 1, which shows that the new tree has replaced the old one.
    ASSERT_TRUE(waitUntil([&] { return tree()->topLevelItemCount() == 1; }));
    EXPECT_EQ(tree()->topLevelItem(0)->childCount(), 0);
    EXPECT_TRUE(tree()->topLevelItem(0)->isExpanded());
    // Placed after the reload so that its GET does not count as a request of the save.
    mark();
    EXPECT_TRUE(saveAndSettle().empty());
    EXPECT_EQ(status(), "Nothing changed.");
}

TEST_F(SettingsPageTest, EditorsShowTheirValues)
{
    load();
    EXPECT_EQ(editor<QLineEdit>("network.ports")->text(), "8080, 8443");
    EXPECT_EQ(editor<QLineEdit>("network.ports")->toolTip(), "Comma separated");
    EXPECT_EQ(editor<QLineEdit>("none")->text(), "");
    // Null and the empty list both show as an empty text, so the text alone does not tell which
    // value lies behind it.
    EXPECT_EQ(editor<QLineEdit>("motd")->text(), "");
    // Two decimals lose part of 0.125. An untouched editor therefore must not be read back as a
    // new value.
    EXPECT_EQ(editor<QLineEdit>("ratio")->text(), "0.13");
    EXPECT_EQ(editor<QLineEdit>("flags")->text(), "Yes");
    // Counts the elements of the list, not the members inside them.
    EXPECT_EQ(item("network.listeners")->text(1), QStringLiteral("3 entries \u00b7 double-click to edit"));
    EXPECT_EQ(item("peers")->text(1), QStringLiteral("1 entry \u00b7 double-click to edit"));
    EXPECT_EQ(item("network.tls")->text(1), QStringLiteral("0 entries \u00b7 double-click to edit"));
    EXPECT_EQ(item("network.tlsPort")->text(0), "TLS port");
}

TEST_F(SettingsPageTest, SavesOnlyTheChangedValuesAsOneNestedObject)
{
    load();
    answer(QStringLiteral("GET /api/settings"), QByteArray(kDocument), 200, 400);
    // Untouched editors send nothing, although 0.125, [true] and the mixed
    // list do not read back from their texts.
    EXPECT_TRUE(saveAndSettle().empty());
    EXPECT_EQ(status(), "Nothing changed.");
    EXPECT_FALSE(statusIsError());

    // Two values in the same section must meet in one object; two separate "network" objects could
    // not stand in one JSON body.
    editor<QLineEdit>("network.tlsPort")->setText("8090");
    editor<QLineEdit>("network.ports")->setText("8080, 9090");
    button(QStringLiteral("Save changes"))->click();
    // The success text lasts only until the reload is answered, so it has to be caught in between.
    ASSERT_TRUE(waitUntil([&] { return status().startsWith("Saved"); }));
    EXPECT_EQ(status(), "Saved 2 changes. Ports and listeners change after a restart.");
    EXPECT_FALSE(statusIsError());
    ASSERT_EQ(puts().size(), 1u);
    // Only the two edited members appear, with their keys sorted. The list is sent as numbers
    // although it was typed as text.
    EXPECT_EQ(puts()[0].body, R"({"network":{"ports":[8080,9090],"tlsPort":8090}})");
    // The reload follows and its good reply clears the status line.
    ASSERT_TRUE(waitUntil([&] { return sentSince().size() == 2 && status().isEmpty(); }));
    EXPECT_EQ(sentSince()[1], (AdminRequest{"GET", "/api/settings", {}}));
}

// One change at a time: what the editor's new text sends.
TEST_F(SettingsPageTest, ReadsEachKindOfEditorBack)
{
    // Each case sets one editor, saves and compares the body of the PUT.
    struct Case {
        const char *path;
        const char *text; // nullptr: toggle the check box twice
        const char *body; // nullptr: nothing is sent
    };
    // A list of numbers drops an empty piece, so "8080,,9090" gives two ports; a list of strings
    // also drops a blank one. Numbers are read in full, whether 45 or 45.5. Keys holding dots
    // return unchanged: "a.b" stays one key, and "sec.x.y" becomes "x.y" inside "sec".
    const Case cases[] = {
        {"network.ports", "8080,,9090", R"({"network":{"ports":[8080,9090]}})"},
        {"tags", "a, , b", nullptr}, // the same two strings again
        {"tags", "a, , c", R"({"tags":["a","c"]})"},
        {"none", "5", R"({"none":["5"]})"}, // an empty list is no number list
        {"timeout", "45", R"({"timeout":45})"},
        {"timeout", "45.5", R"({"timeout":45.5})"},
        {"scale", "3", R"({"scale":3})"},
        {"ratio", "0.5", R"({"ratio":0.5})"},
        {"motd", "", nullptr},
        {"motd", "x", R"({"motd":"x"})"},
        {"title", "Ops", nullptr},
        {"title", "Ops 2", R"({"title":"Ops 2"})"},
        {"logging.file.keep", "14", R"({"logging":{"file":{"keep":14}}})"},
        {"a.b", "2", R"({"a.b":2})"},
        {"sec.x.y", "new", R"({"sec":{"x.y":"new"}})"},
        {"logging.debug", nullptr, nullptr},
    };
    // One load serves all cases, since each reload brings the original document back.
    load();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " <- " + (c.text ? c.text : "toggled twice"));
        mark();
        if (c.text) {
            // Fetched anew for each case, because the reload after a save has replaced the
            // widgets.
            auto *edit = editor<QLineEdit>(QString::fromUtf8(c.path));
            ASSERT_NE(edit, nullptr);
            edit->setText(QString::fromUtf8(c.text));
        } else {
            auto *box = editor<QCheckBox>(QString::fromUtf8(c.path));
            ASSERT_NE(box, nullptr);
            // Two clicks return the box to its first state. What counts is the final value, not
            // that the user touched it.
            box->click();
            box->click();
        }
        saveAndSettle();
        if (!c.body) {
            // The streamed message is evaluated only on failure, so front() is not called on an
            // empty list.
            EXPECT_TRUE(puts().empty()) << puts().front();
            EXPECT_EQ(status(), "Nothing changed.");
            // Nothing was saved and no reload follows, so the typed text stays. It does not
            // disturb the next case, as it counts as unchanged.
            continue;
        }
        ASSERT_EQ(puts().size(), 1u);
        EXPECT_EQ(puts()[0].body, compact(c.body));
        // The reload brings fresh editors for the next case.
        ASSERT_TRUE(waitUntil([&] { return sentSince().size() >= 2; }));
        // The request has been sent, but its reply still has to arrive and rebuild the tree.
        QTest::qWait(50);
    }
}

TEST_F(SettingsPageTest, RefusesNumbersThatAreNoneAndNamesTheSetting)
{
    struct Case {
        const char *path;
        const char *text;
        const char *words;
    };
    // "80O" ends in a letter, and an empty text is no number and does not become null. "nan" needs
    // its own check, because Qt's number parsing accepts it while JSON cannot hold it. A blank
    // piece is refused in a number list, unlike the fully empty piece in "8080,,9090". The mixed
    // list shows as "1, a, Yes"; once changed it is read as numbers and fails.
    const Case cases[] = {
        {"network.tlsPort", "80O", R"("network.tlsPort" takes a number; nothing was saved.)"},
        {"network.tlsPort", "", R"("network.tlsPort" takes a number; nothing was saved.)"},
        {"network.tlsPort", "nan", R"("network.tlsPort" takes a number; nothing was saved.)"},
        {"network.ports", "8080, ,9090", R"("network.ports" takes numbers separated by commas; nothing was saved.)"},
        {"network.ports", "8080, 80O", R"("network.ports" takes numbers separated by commas; nothing was saved.)"},
        {"mixed", "1, a, No", R"("mixed" takes numbers separated by commas; nothing was saved.)"},
    };
    load();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " <- " + c.text);
        mark();
        // A good change elsewhere does not go out alone either.
        editor<QLineEdit>("title")->setText("Changed");
        // No save succeeds here, so no reload replaces this editor and the pointer stays good for
        // the whole case.
        QLineEdit *edit = editor<QLineEdit>(QString::fromUtf8(c.path));
        const QString before = edit->text();
        edit->setText(QString::fromUtf8(c.text));
        // No request at all may go out: the valid title change must wait until the bad value is
        // mended.
        EXPECT_TRUE(saveAndSettle().empty());
        EXPECT_EQ(status(), QString::fromUtf8(c.words));
        EXPECT_TRUE(statusIsError());
        // The edits stay for the administrator to mend.
        EXPECT_EQ(edit->text(), QString::fromUtf8(c.text));
        // Without this the bad text would still be there in the next case, and the message could
        // name the wrong setting.
        edit->setText(before);
    }
}

TEST_F(SettingsPageTest, FailedSaveKeepsTheEdits)
{
    load();
    // Set after load(), which registers a success reply for the same request.
    answer(QStringLiteral("PUT /api/settings"), R"({"error":"read-only"})", 500);
    editor<QLineEdit>("title")->setText("Changed");
    saveAndSettle();
    EXPECT_EQ(puts().size(), 1u);
    EXPECT_TRUE(statusIsError());
    // After a good save a GET would follow and replace the editors, losing what was typed.
    EXPECT_EQ(sentSince().size(), 1u) << "no reload after a refused save";
    EXPECT_EQ(editor<QLineEdit>("title")->text(), "Changed");
}

TEST_F(SettingsPageTest, FilterShowsMatchesWithTheirSections)
{
    load();
    // The inline editors are line edits too, so the placeholder check makes sure that the filter
    // field was found.
    auto *filter = page->findChild<QLineEdit *>();
    ASSERT_EQ(filter->placeholderText(), "Find a setting");
    // Blanks at the ends and upper case must not matter.
    filter->setText(" PORT ");
    EXPECT_FALSE(item("network.tlsPort")->isHidden());
    EXPECT_FALSE(item("network.ports")->isHidden());
    // The listeners hold members named "port", but the filter does not search the contents of a
    // complex entry.
    EXPECT_TRUE(item("network.listeners")->isHidden());
    EXPECT_TRUE(item("timeout")->isHidden());
    QTreeWidgetItem *network = item("network.tlsPort")->parent();
    EXPECT_FALSE(network->isHidden());
    // "network" starts collapsed. A match inside it would stay out of sight unless the filter
    // opened it.
    EXPECT_TRUE(network->isExpanded());
    EXPECT_TRUE(tree()->topLevelItem(0)->isHidden()) << "General holds no port";
    filter->clear();
    EXPECT_FALSE(item("timeout")->isHidden());
    EXPECT_FALSE(item("network.listeners")->isHidden());
    EXPECT_TRUE(network->isExpanded()) << "the filter never collapses";

    // A section's own label shows the section without its rows.
    filter->setText("general");
    EXPECT_FALSE(tree()->topLevelItem(0)->isHidden());
    // The row stays hidden because neither its label nor its path holds "general".
    EXPECT_TRUE(item("timeout")->isHidden());

    // A reload keeps the filter on the new tree.
    filter->setText("keep");
    button(QStringLiteral("Refresh"))->click();
    // Waits only for the request; the pause after it gives the reply time to build the new tree.
    ASSERT_TRUE(waitForSent(1));
    QTest::qWait(100);
    EXPECT_FALSE(item("logging.file.keep")->isHidden());
    // A sibling of the match stays hidden, although the sections above both are shown.
    EXPECT_TRUE(item("logging.file.path")->isHidden());
}

TEST_F(SettingsPageTest, ComplexEntriesOpenTheKeyEditorOnTheirTopKey)
{
    load();
    // The dialog callback holds these by reference and serves every dialog of this test, so
    // "typed" must be set before the next double-click.
    QStringList titles;
    QString shown;
    QString typed; // empty: save untouched
    answerDialogs([&](QDialog *d) {
        titles << d->windowTitle();
        JsonEditor e(d);
        EXPECT_TRUE(e.ok());
        shown = e.text->toPlainText();
        if (!typed.isEmpty())
            e.text->setPlainText(typed);
        e.save();
        return d->result();
    });
    // Sections and rows with an inline editor do nothing.
    emit tree()->itemDoubleClicked(tree()->topLevelItem(1), 0);
    emit tree()->itemDoubleClicked(item("timeout"), 1);
    EXPECT_TRUE(settled().empty());
    EXPECT_TRUE(titles.isEmpty());

    emit tree()->itemDoubleClicked(item("network.listeners"), 0);
    ASSERT_TRUE(waitUntil([&] { return !titles.isEmpty(); }));
    EXPECT_EQ(titles.value(0), "Edit network.listeners");
    // The title names the clicked row, but the editor shows the whole "network" object. Both sides
    // are parsed, so spacing does not matter.
    EXPECT_EQ(QJsonDocument::fromJson(shown.toUtf8()).object(),
              QJsonDocument::fromJson(kDocument).object().value("network").toObject());
    settled();
    // The editor fetches the settings itself before it opens. An untouched save ends there,
    // without a PUT or a reload.
    EXPECT_EQ(sentSince(), (std::vector<AdminRequest>{{"GET", "/api/settings", {}}})) << "saved untouched";
    EXPECT_EQ(status(), "Nothing changed.");

    mark();
    typed = R"({"tlsPort": 9000})";
    answer(QStringLiteral("GET /api/settings"), QByteArray(kDocument), 200, 300);
    // The first column opened the editor above; the second must do so too.
    emit tree()->itemDoubleClicked(item("network.listeners"), 1);
    ASSERT_TRUE(waitUntil([&] { return status().startsWith("Saved"); }));
    EXPECT_EQ(status(), "Saved. Ports and listeners change after a restart.");
    ASSERT_EQ(puts().size(), 1u);
    // The typed object is sent as the complete value of "network", without adding the members that
    // were left out.
    EXPECT_EQ(puts()[0].body, R"({"network":{"tlsPort":9000}})");
    // One GET for the editor, one PUT, and one GET for the page's reload.
    ASSERT_TRUE(waitUntil([&] { return sentSince().size() == 3; }));
    EXPECT_EQ(sentSince()[2].rawPath, "/api/settings") << "the page reloads";

    // The key of a dotted name is the name itself.
    answer(QStringLiteral("GET /api/settings"), R"({"x.y": {"z": [{"a": 1}]}})");
    button(QStringLiteral("Refresh"))->click();
    // Two items are "General" and the new section "x.y".
    ASSERT_TRUE(waitUntil([&] { return tree()->topLevelItemCount() == 2; }));
    mark();
    typed = R"({"z": []})";
    // The path "x.y.z" has to lead back to the key "x.y". Cutting it at the first dot would edit a
    // key "x" that does not exist.
    emit tree()->itemDoubleClicked(item("x.y.z"), 0);
    ASSERT_TRUE(waitUntil([&] { return !puts().empty(); }));
    EXPECT_EQ(puts()[0].body, R"({"x.y":{"z":[]}})");
}

TEST_F(SettingsPageTest, WholeDocumentAsJson)
{
    load();
    QString typed;
    QString title;
    answerDialogs([&](QDialog *d) {
        title = d->windowTitle();
        JsonEditor e(d);
        if (!typed.isEmpty())
            e.text->setPlainText(typed);
        e.save();
        return d->result();
    });
    // The dialog runs inside this click, so the title is known when it returns. No request is
    // seen, so the editor works on the document that the page has already loaded.
    button(QStringLiteral("config.json"))->click();
    EXPECT_EQ(title, "config.json");
    EXPECT_TRUE(settled().empty()) << "saved untouched";
    EXPECT_EQ(status(), "Nothing changed.");

    typed = R"({"title": "New"})";
    // The reload after the save asks for the settings again, and its reply clears the success text
    // waited for below.
    answer(QStringLiteral("GET /api/settings"), QByteArray(kDocument), 200, 300);
    button(QStringLiteral("config.json"))->click();
    ASSERT_TRUE(waitUntil([&] { return status() == "Saved config.json."; }));
    ASSERT_EQ(puts().size(), 1u);
    // The typed document is the body itself, not wrapped in a key as with the key editor.
    EXPECT_EQ(puts()[0].body, R"({"title":"New"})");
}

TEST_F(SettingsPageTest, RestartAsksFirst)
{
    load();
    answer(QStringLiteral("POST /api/restart"), "{}");
    // "No" comes first, to show that the question appears and that refusing it sends nothing.
    answerQuestions(QMessageBox::No);
    button(QStringLiteral("Restart server"))->click();
    EXPECT_EQ(lastQuestion, "Restart the server? Every device disconnects and reconnects within a minute.");
    EXPECT_EQ(lastTitle, "VESK Dididovevov");
    EXPECT_TRUE(settled().empty());
    answerQuestions(QMessageBox::Yes);
    button(QStringLiteral("Restart server"))->click();
    ASSERT_TRUE(waitUntil([&] { return status() == "The server is restarting."; }));
    // The POST must stand alone: unlike a save, a restart does not make the page ask for the
    // settings again.
    EXPECT_EQ(settled(), (std::vector<AdminRequest>{{"POST", "/api/restart", {}}})) << "no reload";

    // The "Yes" from above still answers the question, so this click reaches the server and is
    // refused there.
    answer(QStringLiteral("POST /api/restart"), R"({"error":"busy"})", 409);
    button(QStringLiteral("Restart server"))->click();
    ASSERT_TRUE(waitUntil([&] { return statusIsError(); }));
    EXPECT_NE(status(), "The server is restarting.");
}

TEST_F(SettingsPageTest, FailedLoadKeepsTheTree)
{
    load();
    answer(QStringLiteral("GET /api/settings"), R"({"error":"down"})", 503);
    // Typed before the reload, so its survival shows that the old editors were not rebuilt.
    editor<QLineEdit>("title")->setText("kept");
    button(QStringLiteral("Refresh"))->click();
    ASSERT_TRUE(waitUntil([&] { return statusIsError(); }));
    EXPECT_EQ(editor<QLineEdit>("title")->text(), "kept");
}

TEST_F(SettingsPageTest, HostileDocumentsWriteNothingUntouched)
{
    // 20 levels deep, keys holding ".", mixed lists, and about 10 MiB in all.
    QJsonObject deep{{QStringLiteral("leaf"), 1}};
    // Wraps from the inside outwards: "l0" lies next to the leaf and "l19" is outermost. The path
    // further down therefore counts from 19 to 0.
    for (int i = 0; i < 20; ++i)
        deep = QJsonObject{{QStringLiteral("l%1").arg(i), deep}};
    // Inside ".", the empty key has the path "..": the outer key, the separating dot and an empty
    // name. Splitting such a path at its dots would give only empty names.
    QJsonObject document{{QStringLiteral("deep"), deep},
                         {QStringLiteral("big"), QString(10 * 1024 * 1024, QLatin1Char('x'))},
                         {QStringLiteral("..."), QJsonArray{1, QStringLiteral("two"), false, QJsonValue()}},
                         {QStringLiteral("."), QJsonObject{{QStringLiteral(""), 3}}}};
    const QByteArray bytes = QJsonDocument(document).toJson(QJsonDocument::Compact);
    // load() takes a C string. Compact JSON escapes control characters, so no zero byte can end it
    // early.
    load(bytes.constData());
    QString deepPath = QStringLiteral("deep");
    for (int i = 19; i >= 0; --i)
        deepPath += QStringLiteral(".l%1").arg(i);
    ASSERT_NE(editor<QLineEdit>(deepPath + ".leaf"), nullptr);
    // The huge text is shown read-only, so it cannot be altered through this editor.
    EXPECT_TRUE(editor<QLineEdit>("big")->isReadOnly());
    EXPECT_TRUE(saveAndSettle().empty());
    EXPECT_EQ(status(), "Nothing changed.");

    editor<QLineEdit>(deepPath + ".leaf")->setText("2");
    // Both edits have to find their way back to the exact nested keys, one through 21 levels and
    // one through an empty name.
    editor<QLineEdit>("..")->setText("4");
    saveAndSettle();
    ASSERT_EQ(puts().size(), 1u);
    QJsonObject expectDeep{{QStringLiteral("leaf"), 2}};
    for (int i = 0; i < 20; ++i)
        expectDeep = QJsonObject{{QStringLiteral("l%1").arg(i), expectDeep}};
    const QJsonObject expected{{QStringLiteral("deep"), expectDeep}, {QStringLiteral("."), QJsonObject{{QStringLiteral(""), 4}}}};
    // Only the two changed branches are sent; the large text and the mixed list are absent. Keys
    // are sorted, so "." precedes "deep".
    EXPECT_EQ(puts()[0].body, QJsonDocument(expected).toJson(QJsonDocument::Compact));
}

// ---- the JSON editor on its own ----

class EditJsonTest : public AdminPageTest {};

TEST_F(EditJsonTest, ParseErrorsKeepTheDialogOpenUntilMended)
{
    const QString broken = QStringLiteral("{\n  \"a\": [1, 2]\n");
    // The same parser supplies the expected position and words, so the check does not depend on
    // how Qt phrases its errors.
    QJsonParseError expected;
    QJsonDocument::fromJson(broken.toUtf8(), &expected);
    ASSERT_NE(expected.error, QJsonParseError::NoError);
    QString errorText;
    bool stillOpen = false;
    answerDialogs([&](QDialog *d) {
        JsonEditor e(d);
        EXPECT_TRUE(e.ok());
        EXPECT_EQ(d->size(), QSize(640, 560));
        EXPECT_EQ(e.text->lineWrapMode(), QPlainTextEdit::NoWrap);
        e.text->setPlainText(broken);
        e.save();
        // Read before the second save, which may change the label.
        errorText = e.error->text();
        // An accepted dialog would already carry this result, so anything else means that the
        // first save did not close it.
        stillOpen = d->result() != QDialog::Accepted;
        // Only the closing brace was missing, so adding it makes the text valid.
        e.text->setPlainText(broken + "}");
        e.save();
        return d->result();
    });
    QWidget parent;
    // Returns once the callback has dealt with the dialog, so the captured values are ready for
    // the checks.
    const auto got = editJson(dialogs(), &parent, QStringLiteral("T"), QStringLiteral("hint"), QJsonObject{{"a", 1}});
    EXPECT_EQ(errorText, QStringLiteral("Not valid JSON at character %1: %2").arg(expected.offset).arg(expected.errorString()));
    EXPECT_TRUE(stillOpen);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, QJsonValue(QJsonObject{{"a", QJsonArray{1, 2}}}));
}

TEST_F(EditJsonTest, ValuesInAndOut)
{
    struct Case {
        const char *name;
        QJsonValue value;
        const char *typed; // nullptr: saved untouched
        // Empty means that the dialog gave no result. This differs from a result holding an
        // undefined value, which an untouched missing member returns.
        std::optional<QJsonValue> expected;
        bool cancel = false;
    };
    const QJsonObject object{{"a", 1}};
    // The type may change freely: an object can become a list, and null can too. A value that is
    // neither object nor list is typed as bare JSON, so a new string needs its quotes.
    const Case cases[] = {
        {"array typed over an object", object, "[1, 2]", QJsonValue(QJsonArray{1, 2})},
        {"object untouched", object, nullptr, QJsonValue(object)},
        {"cancelled", object, "[1]", std::nullopt, true},
        {"missing member untouched", QJsonValue(QJsonValue::Undefined), nullptr, QJsonValue(QJsonValue::Undefined)},
        {"missing member given a value", QJsonValue(QJsonValue::Undefined), "{\"on\": true}",
         QJsonValue(QJsonObject{{"on", true}})},
        {"string untouched", QJsonValue("text"), nullptr, QJsonValue("text")},
        {"string edited", QJsonValue("text"), "\"other\"", QJsonValue("other")},
        {"number edited", QJsonValue(5), "6", QJsonValue(6)},
        {"null edited to a list", QJsonValue(QJsonValue::Null), "[\"x\"]", QJsonValue(QJsonArray{"x"})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString shown;
        answerDialogs([&](QDialog *d) {
            JsonEditor e(d);
            shown = e.text->toPlainText();
            if (c.typed)
                e.text->setPlainText(QString::fromUtf8(c.typed));
            if (c.cancel)
                e.buttons->button(QDialogButtonBox::Cancel)->click();
            else
                e.save();
            return d->result();
        });
        QWidget parent;
        const auto got = editJson(dialogs(), &parent, QStringLiteral("T"), QStringLiteral("hint"), c.value);
        // Presence is compared first, because reading an empty optional would be undefined.
        EXPECT_EQ(got.has_value(), c.expected.has_value());
        if (got && c.expected)
            EXPECT_EQ(*got, *c.expected);
        // A string is shown with its JSON quotes, so the text saves back as the same string.
        if (c.value.isString())
            EXPECT_EQ(shown, "\"text\"");
    }
    // A lone value typed where an object was shown is no document.
    answerDialogs([&](QDialog *d) {
        // The starting value decides what is accepted: 6 was fine in place of 5 above, but 5 in
        // place of an object is refused. The dialog is then not accepted, and editJson returns
        // nothing.
        JsonEditor e(d);
        e.text->setPlainText("5");
        e.save();
        EXPECT_TRUE(e.error->text().startsWith("Not valid JSON at character "));
        return d->result();
    });
    QWidget parent;
    EXPECT_FALSE(editJson(dialogs(), &parent, QStringLiteral("T"), QString(), object));
}

TEST_F(EditJsonTest, KeyEditorSendsOnlyItsMemberAndStopsOnFailures)
{
    answer(QStringLiteral("GET /api/settings"), R"({"peers": [{"name": "a", "password": "********"}], "other": 1})");
    answer(QStringLiteral("PUT /api/settings"), "{}");
    open(makeSettingsPage, false);
    QString hint;
    QString typed = QStringLiteral("[]");
    bool cancel = false;
    answerDialogs([&](QDialog *d) {
        // The reverse of the search in JsonEditor: the label without a style sheet carries the
        // hint.
        for (QLabel *l : d->findChildren<QLabel *>())
            if (l->styleSheet().isEmpty())
                hint = l->text();
        JsonEditor e(d);
        e.text->setPlainText(typed);
        if (cancel)
            e.buttons->button(QDialogButtonBox::Cancel)->click();
        else
            e.save();
        return d->result();
    });
    // The callback reads "cancel" and "typed" by reference, so each run is set up by changing them
    // before the call.
    cancel = true;
    editSettingsKey(*page, QStringLiteral("peers"), QStringLiteral("Server links"));
    // The GET comes before the dialog opens, so cancelling can only prevent the PUT.
    EXPECT_EQ(settled(), (std::vector<AdminRequest>{{"GET", "/api/settings", {}}})) << "cancel sends no PUT";
    EXPECT_EQ(hint, "The \"peers\" part of the server's config.json. Passwords show as ******** and stay as they "
                    "are unless you replace them.");
    EXPECT_EQ(status(), "");

    mark();
    cancel = false;
    // Replaces the success reply, so that this run passes the dialog and fails at the write.
    answer(QStringLiteral("PUT /api/settings"), R"({"error":"no"})", 500);
    editSettingsKey(*page, QStringLiteral("peers"), QStringLiteral("Server links"));
    auto sent = settled(300);
    // GET and PUT only; a failed write is not followed by a reload.
    ASSERT_EQ(sent.size(), 2u);
    // The member "other" was loaded too but is not sent back, so this editor cannot overwrite it.
    EXPECT_EQ(sent[1], (AdminRequest{"PUT", "/api/settings", R"({"peers":[]})"}));
    EXPECT_TRUE(statusIsError());

    mark();
    answer(QStringLiteral("GET /api/settings"), R"({"error":"no"})", 500);
    editSettingsKey(*page, QStringLiteral("peers"), QStringLiteral("Server links"));
    // The callback would save at once if a dialog appeared, so a second request would show that an
    // editor had opened.
    EXPECT_EQ(settled(300).size(), 1u) << "no editor after a failed load";
}

} // namespace
