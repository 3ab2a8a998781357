// The page kit against the team-server stand-in: the table, the page base,
// the list page and the form dialog.
#include "tests/app/server/ServerPageParts.h"
#include "app/server/ServerValueText.h"
#include "app/server/ui/ServerForm.h"
#include "app/server/ui/ServerListPage.h"
#include "app/server/ui/ServerPage.h"
#include "app/server/ui/ServerRowKeys.h"
#include "app/server/ui/ServerTable.h"
#include "tests/app/server/ServerKitFixture.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QVBoxLayout>

using vesk::app::server::ServerReply;
using vesk::app::server::ui::askForm;
using vesk::app::server::ui::ServerColumn;
using vesk::app::server::ui::ServerDialogs;
using vesk::app::server::ui::ServerListPage;
using vesk::app::server::ui::ServerRowAction;

using namespace vesk::app::server::ui;
using vesk::test::ServerKitTest;
using vesk::test::waitUntil;

namespace {

// The exact style sheet of an error status. Tests compare it as text, so a change of the page's
// error colour has to be made here too.
const QString kError = QStringLiteral("color: #b96a6a;");

// Text that is no valid JSON array gives an empty array without a word, so a typing mistake in a
// test's rows shows up as missing rows.
QJsonArray rowsOf(const char *json) { return QJsonDocument::fromJson(json).array(); }

// Texts come in the table's present order, because the tree's item index follows the sort. Rows
// hidden by the filter are left out unless `visibleOnly` is false.
QStringList columnTexts(const vesk::app::server::ui::ServerTable &t, int column, bool visibleOnly = true)
{
    QStringList texts;
    for (int i = 0; i < t.table->topLevelItemCount(); ++i)
        if (!visibleOnly || !t.table->topLevelItem(i)->isHidden())
            texts << t.table->topLevelItem(i)->text(column);
    return texts;
}

// Takes the first row whose first column is exactly `name`. Hidden rows are found too.
void select(vesk::app::server::ui::ServerTable &t, const QString &name)
{
    for (int i = 0; i < t.table->topLevelItemCount(); ++i)
        if (t.table->topLevelItem(i)->text(0) == name) {
            // Setting the current item changes the selection as a click would, so the details
            // follow through the table's own signals.
            t.table->setCurrentItem(t.table->topLevelItem(i));
            return;
        }
    // This failure does not stop the test; the caller goes on with the earlier selection.
    ADD_FAILURE() << "no row " << name.toStdString();
}

// A page that only counts its refreshes.
class PlainPage : public ServerPage {
public:
    using ServerPage::ServerPage;
    // Sends nothing, so the requests a test counts come from its own calls on the page.
    void refresh() override { ++refreshes; }
    int refreshes = 0;
};

// The columns used by most table and list tests: "name" comes first, which is the column `select`
// searches and the first sort goes by.
std::vector<ServerColumn> nameAndRole()
{
    return {vesk::app::server::ui::col(QStringLiteral("Name"), QStringLiteral("name")),
            vesk::app::server::ui::col(QStringLiteral("Role"), QStringLiteral("role"))};
}

// ---- table ----

TEST(ServerTableTest, FilterSortSelectionAndDetails)
{
    // One table goes through the whole test, so each step builds on the filter, sort order and
    // selection left by the one before.
    vesk::app::server::ui::ServerTable t(nameAndRole());
    QSignalSpy changed(&t, &vesk::app::server::ui::ServerTable::currentChanged);
    // The rows arrive as Bravo, Alpha, Charlie and their ids run 3, 1, 2. The order Alpha, Bravo,
    // Charlie can therefore come neither from the input nor from the ids.
    t.setRows(rowsOf(R"([
        {"id": 3, "name": "Bravo", "role": "LEAD", "network": {"tlsPort": 8089}, "lastSeen": "2024-03-01T23:30:00Z"},
        {"id": 1, "name": "Alpha", "role": "member"},
        {"id": 2, "name": "Charlie", "role": "Member"}])"));
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(columnTexts(t, 0), (QStringList{"Alpha", "Bravo", "Charlie"})) << "first by the first column";
    EXPECT_FALSE(t.currentRow());
    // The table itself is never shown, so isVisible() would be false for every part of it.
    // isVisibleTo() asks whether the part would show if the table did.
    EXPECT_FALSE(t.details->isVisibleTo(&t));
    EXPECT_FALSE(t.emptyLabel->isVisibleTo(&t));

    // Sorting by a header compares display texts.
    t.table->sortByColumn(0, Qt::AscendingOrder);
    EXPECT_EQ(columnTexts(t, 0), (QStringList{"Alpha", "Bravo", "Charlie"}));
    // The descending order set here stays in force and decides the row order after the refill
    // further down.
    t.table->sortByColumn(0, Qt::DescendingOrder);
    EXPECT_EQ(columnTexts(t, 0), (QStringList{"Charlie", "Bravo", "Alpha"}));

    // Selecting shows every field, nested ones flattened, with readable names.
    select(t, QStringLiteral("Bravo"));
    ASSERT_TRUE(t.currentRow());
    // The current row is the whole JSON object as received, including members without a column
    // such as "id" and "network".
    EXPECT_EQ(t.currentRow()->value("id").toInt(), 3);
    EXPECT_EQ(t.currentRow()->value("network").toObject().value("tlsPort").toInt(), 8089);
    QStringList fields;
    for (int i = 0; i < t.details->topLevelItemCount(); ++i)
        fields << t.details->topLevelItem(i)->text(0) + "=" + t.details->topLevelItem(i)->text(1);
    // Fields are ordered by key: id, lastSeen, name, network, role. The nested {"network":
    // {"tlsPort": 8089}} becomes one line with both names joined. The time is passed through
    // jsonTimeText, so the test does not depend on the form that function gives it.
    EXPECT_EQ(fields, (QStringList{"ID=3", "Last seen=" + vesk::app::server::jsonTimeText(QStringLiteral("2024-03-01T23:30:00Z")),
                                   "Name=Bravo", QString::fromUtf8("Network \u00b7 TLS port=8089"), "Role=LEAD"}));
    EXPECT_EQ(t.details->topLevelItem(0)->toolTip(1), QStringLiteral("3"));

    // The filter is trimmed and ignores case; the hidden selected row is no
    // longer current, while the details stay until the selection changes.
    t.filter->setText(QStringLiteral("  MEMBER "));
    // "member" and "Member" both match, while the selected Bravo, a LEAD, is hidden.
    EXPECT_EQ(columnTexts(t, 0).size(), 2);
    EXPECT_FALSE(t.currentRow());
    EXPECT_EQ(t.details->topLevelItemCount(), 5);
    // No new selection is made here. Bravo is current again just because it is visible again, so
    // hiding a row does not clear the tree's own selection.
    t.filter->setText(QStringLiteral("lead"));
    ASSERT_TRUE(t.currentRow());
    EXPECT_EQ(t.currentRow()->value("name").toString(), QStringLiteral("Bravo"));

    // A refill keeps the filter, the sort order and the selection by id,
    // even when the row moved.
    t.filter->clear();
    // Id 3 moved to second place and has a new name, yet it stays selected. "Bravo 2" stands
    // before "Able" because the sort is still descending.
    t.setRows(rowsOf(R"([{"id": 9, "name": "Able"}, {"id": 3, "name": "Bravo 2"}])"));
    EXPECT_EQ(columnTexts(t, 0), (QStringList{"Bravo 2", "Able"}));
    ASSERT_TRUE(t.currentRow());
    EXPECT_EQ(t.currentRow()->value("name").toString(), QStringLiteral("Bravo 2"));
    EXPECT_TRUE(t.details->isVisibleTo(&t));

    // Rows without any selection key lose it.
    t.setRows(rowsOf(R"([{"title": "x"}, {"title": "y"}])"));
    // "title" is none of the members a selection is remembered by, so no new row can be matched
    // with the old one and the details close.
    EXPECT_FALSE(t.currentRow());
    EXPECT_FALSE(t.details->isVisibleTo(&t));
}

// Each case fills a table, selects its first row, refills it and looks at which row is current.
// The key is chosen from the old row alone: in the first case uid "u1" picks the second new row,
// although the first one shares id 1.
TEST(ServerTableTest, SelectionKeysInOrderOfPreference)
{
    // The first key of uid, id, uuid, guid, name, hash that the row has
    // decides, compared as display text.
    const struct {
        const char *before;
        const char *after;
        const char *kept; // the "name" of the row kept, empty: none
    } cases[] = {
        {R"([{"uid": "u1", "id": 1, "name": "a"}])", R"([{"uid": "u2", "id": 1, "name": "b"}, {"uid": "u1", "name": "c"}])", "c"},
        {R"([{"id": 1, "name": "a"}])", R"([{"id": 1.0, "name": "b"}])", "b"},
        {R"([{"id": 1, "name": "a"}])", R"([{"id": "1", "name": "b"}])", "b"},
        {R"([{"hash": "h", "name": "a"}])", R"([{"name": "a"}])", "a"},
        {R"([{"hash": "h"}])", R"([{"hash": "h", "name": "z"}])", "z"},
        {R"([{"hash": "h", "name": "a"}])", R"([{"hash": "h"}])", ""},
        {R"([{"guid": "g", "hash": "h", "name": "a"}])", R"([{"guid": "x", "hash": "h", "name": "b"}])", ""},
    };
    // Display text makes 1, 1.0 and "1" equal. A row with both hash and name is remembered by its
    // name, so a new row with the same hash but no name is not matched. In the last case the
    // differing guid decides and the equal hash is not tried.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.before);
        // A new table for each case keeps a selection from reaching the next one.
        vesk::app::server::ui::ServerTable t({vesk::app::server::ui::col(QStringLiteral("Name"), QStringLiteral("name"))});
        t.setRows(rowsOf(c.before));
        t.table->setCurrentItem(t.table->topLevelItem(0));
        ASSERT_TRUE(t.currentRow());
        t.setRows(rowsOf(c.after));
        // Without a current row, value_or gives an empty object, so the check fails with an empty
        // name instead of reading an empty optional.
        if (*c.kept)
            EXPECT_EQ(t.currentRow().value_or(QJsonObject()).value("name").toString(), QString::fromLatin1(c.kept));
        else
            EXPECT_FALSE(t.currentRow());
    }
}

TEST(ServerTableTest, EmptyListsOddRowsAndWidths)
{
    // The middle column has a title but no function for its text, which the odd rows below rely
    // on.
    vesk::app::server::ui::ServerTable t({vesk::app::server::ui::col(QStringLiteral("Name"), QStringLiteral("name")),
                                          ServerColumn{QStringLiteral("Blank"), {}},
                                          vesk::app::server::ui::col(QStringLiteral("Note"), QStringLiteral("note"))});
    t.setRows({});
    EXPECT_TRUE(t.emptyLabel->isVisibleTo(&t));
    EXPECT_EQ(t.emptyLabel->text(), QStringLiteral("Nothing here yet."));
    t.setEmptyText(QStringLiteral("No devices have connected."));
    EXPECT_EQ(t.emptyLabel->text(), QStringLiteral("Nothing here yet.")) << "takes effect at the next fill";
    t.setRows({});
    EXPECT_EQ(t.emptyLabel->text(), QStringLiteral("No devices have connected."));

    // Elements that are no objects give empty rows; an empty column function empty cells.
    const QString wide(400, QLatin1Char('W'));
    // The number, the text and the null are no objects. Each still takes a row, so the row count
    // matches the length of the array.
    t.setRows(QJsonArray{5, QStringLiteral("text"), QJsonValue(), QJsonObject{{"name", wide}, {"note", "n"}}});
    EXPECT_EQ(t.table->topLevelItemCount(), 4);
    // The three rows without a name show a dash in the first column; only the object has a text
    // there.
    EXPECT_EQ(columnTexts(t, 0, false).count(QStringLiteral("\u2014")), 3);
    EXPECT_EQ(columnTexts(t, 1, false), QStringList(4, QString()));
    // 400 wide letters would need far more than 260 pixels, so this width can only come from the
    // cap.
    EXPECT_EQ(t.table->columnWidth(0), 260) << "capped";
    EXPECT_FALSE(t.emptyLabel->isVisibleTo(&t));
    // A filter that hides every row shows no empty message.
    t.filter->setText(QStringLiteral("nothing matches"));
    // The message speaks of a list without rows, not of a filter without matches, so it stays
    // hidden while the four rows exist.
    EXPECT_EQ(columnTexts(t, 0).size(), 0);
    EXPECT_FALSE(t.emptyLabel->isVisibleTo(&t));

    // A one-column table is not resized to its contents.
    vesk::app::server::ui::ServerTable one({vesk::app::server::ui::col(QStringLiteral("Name"), QStringLiteral("name"))});
    // The width is taken before the fill and compared after it, because the starting width depends
    // on the style and is no fixed number.
    const int before = one.table->columnWidth(0);
    one.setRows(QJsonArray{QJsonObject{{"name", wide}}});
    EXPECT_EQ(one.table->columnWidth(0), before);
}

// Rows of extreme size and odd content must neither hang the table nor break it: thousands of
// members, a text of 1,048,576 characters, invalid bytes and times with nine fraction digits.
TEST(ServerTableTest, HostileRowsStayResponsive)
{
    vesk::app::server::ui::ServerTable t(nameAndRole());
    QJsonObject many;
    // 10000 members and the name added after the loop give the 10001 detail lines expected below.
    for (int i = 0; i < 10000; ++i)
        many.insert(QStringLiteral("k%1").arg(i), i);
    many.insert("name", "many");
    QJsonObject huge{{"name", QString(1 << 20, QLatin1Char('x'))}, {"role", QString::fromUtf8("\xef\xbf\xbd")}};
    // fromUtf8 puts a replacement character in place of bytes that are not UTF-8, so the table
    // receives a valid string with odd characters in it.
    const QString badUtf8 = QString::fromUtf8("bad \xff\xfe bytes \xc3");
    QJsonArray rows{many, huge, QJsonObject{{"name", "nano"}, {"at", "2024-01-02T03:04:05.123456789Z"}},
                    QJsonObject{{"name", badUtf8}, {"t", "0001-01-01T00:00:00.123456789Z"}}};
    // The time covers the fill and the building of the details together. The 20 s limit is wide
    // enough for a slow machine and still stops work that grows out of hand with the number of
    // members.
    QElapsedTimer clock;
    clock.start();
    t.setRows(rows);
    select(t, QStringLiteral("many"));
    EXPECT_EQ(t.details->topLevelItemCount(), 10001);
    EXPECT_LT(clock.elapsed(), 20000);
    // A time in the year 1 reads as "never", even with a fraction of a second behind it.
    EXPECT_EQ(vesk::app::server::cellText(QStringLiteral("t"), rows.last().toObject()), QStringLiteral("never"));
}

TEST(ServerTableTest, DoubleClickActivatesTheRow)
{
    vesk::app::server::ui::ServerTable t(nameAndRole());
    // The mouse events need real positions. Size and show come first so that the tree is laid out
    // and visualItemRect returns a usable place.
    t.resize(500, 400);
    t.show();
    t.setRows(rowsOf(R"([{"id": 1, "name": "alpha"}, {"id": 2, "name": "bravo"}])"));
    QSignalSpy activated(&t, &vesk::app::server::ui::ServerTable::activated);
    QTreeWidgetItem *item = t.table->findItems(QStringLiteral("bravo"), Qt::MatchExactly).value(0);
    ASSERT_TRUE(item);
    const QPoint at = t.table->visualItemRect(item).center();
    // Item positions are relative to the viewport, so the events go there and not to the tree. The
    // single click before the double click must not activate the row, hence the count of exactly
    // one.
    QTest::mouseClick(t.table->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(t.table->viewport(), Qt::LeftButton, {}, at);
    ASSERT_EQ(activated.count(), 1);
    // The signal carries the row's JSON object, so a receiver needs no look at the selection.
    EXPECT_EQ(activated.at(0).at(0).value<QJsonObject>().value("name").toString(), QStringLiteral("bravo"));
}

// ---- page base ----

TEST_F(ServerKitTest, PageFrameButtonsAndStatus)
{
    PlainPage page(&session, this->dialogs(), QStringLiteral("Devices connected now."));
    // The hint is the first item of the page's layout. The page without a hint below has its
    // toolbar in that place.
    auto *hint = qobject_cast<QLabel *>(page.layout()->itemAt(0)->widget());
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->text(), QStringLiteral("Devices connected now."));
    EXPECT_EQ(hint->property("role").toString(), QStringLiteral("hint"));
    int clicks = 0;
    QPushButton *a = page.addButton(QStringLiteral("First"), QString(), [&] { ++clicks; });
    // A button without an action is allowed: its click below does nothing, and `clicks` stays at
    // 1.
    QPushButton *b = page.addButton(QStringLiteral("Second"), QStringLiteral("refresh"), {});
    EXPECT_EQ(vesk::test::pageToolbar(page)->indexOf(a), 0);
    EXPECT_EQ(vesk::test::pageToolbar(page)->indexOf(b), 1);
    // New buttons go in before the stretch, which keeps them together on the left in the order
    // they were added.
    EXPECT_EQ(vesk::test::pageToolbar(page)->count(), 3) << "the closing stretch stays last";
    EXPECT_TRUE(a->icon().isNull());
    EXPECT_FALSE(b->icon().isNull());
    EXPECT_EQ(a->cursor().shape(), Qt::PointingHandCursor);
    a->click();
    b->click();
    EXPECT_EQ(clicks, 1);

    PlainPage bare(&session, this->dialogs(), QString());
    EXPECT_EQ(bare.layout()->itemAt(0)->layout(), vesk::test::pageToolbar(bare)) << "no hint line";

    page.setStatus(QStringLiteral("Working"), false);
    // The page is not shown here, so the test asks isHidden(), which tells whether the label
    // itself was hidden.
    EXPECT_FALSE(vesk::test::pageStatus(page)->isHidden());
    EXPECT_TRUE(vesk::test::pageStatus(page)->styleSheet().isEmpty());
    page.setStatus(QStringLiteral("Broken"), true);
    EXPECT_EQ(vesk::test::pageStatus(page)->styleSheet(), kError);
    // An empty text hides the status line even when the error flag is set.
    page.setStatus(QString(), true);
    EXPECT_TRUE(vesk::test::pageStatus(page)->isHidden());
}

TEST_F(ServerKitTest, ContentTablesAndButtonsOfAPage)
{
    // A table made from member columns keeps their order and shows each member as cellText does.
    PlainPage page(&session, this->dialogs(), QString());
    ServerTable *named = page.addTable(QStringLiteral("PageDevices"),
                                       memberColumns({{"Callsign", "callsign"}, {"Last seen", "lastSeen"}, {"Note", "note"}}),
                                       QStringLiteral("No device yet."), 2);
    // The second table gets no name, no columns and no empty text, to show which defaults remain.
    ServerTable *plain = page.addTable(QString(), memberColumns({}), QString(), 1);
    // Stops the test on a wrong count, since the columns are then read by index.
    ASSERT_EQ(named->columns.size(), 3u);
    EXPECT_EQ(named->columns[0].title, QStringLiteral("Callsign"));
    EXPECT_EQ(named->columns[2].title, QStringLiteral("Note"));
    EXPECT_EQ(named->table->headerItem()->text(1), QStringLiteral("Last seen"));
    // A text, a time and a boolean, so that the comparison with cellText covers more than plain
    // strings.
    const QJsonObject row{{"callsign", "Alpha"}, {"lastSeen", "2026-12-28T03:00:00Z"}, {"note", true}};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(named->columns[size_t(i)].text(row),
                  vesk::app::server::cellText(QStringList{"callsign", "lastSeen", "note"}[i], row))
            << i;
    EXPECT_TRUE(plain->columns.empty());

    // Both sit in the content area in order, with their stretch; only a given name and empty text are set.
    auto *content = page.findChild<QVBoxLayout *>(QStringLiteral("serverPageContent"));
    ASSERT_TRUE(content);
    ASSERT_EQ(content->count(), 2);
    EXPECT_EQ(content->itemAt(0)->widget(), named);
    EXPECT_EQ(content->stretch(0), 2);
    EXPECT_EQ(content->itemAt(1)->widget(), plain);
    EXPECT_EQ(content->stretch(1), 1);
    EXPECT_EQ(named->objectName(), QStringLiteral("PageDevices"));
    EXPECT_TRUE(plain->objectName().isEmpty());
    // An empty text takes effect only at a fill, so both tables are filled with no rows before
    // their labels are read.
    named->setRows({});
    plain->setRows({});
    EXPECT_EQ(named->emptyLabel->text(), QStringLiteral("No device yet."));
    EXPECT_EQ(plain->emptyLabel->text(), QStringLiteral("Nothing here yet."));

    // A made button looks like the toolbar's, runs its action, and is placed nowhere.
    int clicks = 0;
    // makeButton differs from addButton in that the caller places the result. The toolbar still
    // holds only its stretch afterwards.
    QPushButton *button = page.makeButton(QStringLiteral("Zoom to"), QStringLiteral("my_location"), [&] { ++clicks; });
    QPushButton *silent = page.makeButton(QStringLiteral("Nothing"), QString(), {});
    EXPECT_EQ(button->text(), QStringLiteral("Zoom to"));
    EXPECT_FALSE(button->icon().isNull());
    EXPECT_TRUE(silent->icon().isNull());
    EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(vesk::test::pageToolbar(page)->count(), 1) << "only the closing stretch";
    button->click();
    button->click();
    silent->click();
    EXPECT_EQ(clicks, 2);

    // A row holds its widgets in order, then a stretch that keeps them to the left.
    page.addRow({button, silent});
    // The row is appended behind the two tables, as the third item of the content area.
    ASSERT_EQ(content->count(), 3);
    auto *buttonRow = qobject_cast<QHBoxLayout *>(content->itemAt(2)->layout());
    ASSERT_TRUE(buttonRow);
    ASSERT_EQ(buttonRow->count(), 3);
    EXPECT_EQ(buttonRow->itemAt(0)->widget(), button);
    EXPECT_EQ(buttonRow->itemAt(1)->widget(), silent);
    EXPECT_TRUE(buttonRow->itemAt(2)->spacerItem());
    EXPECT_EQ(buttonRow->stretch(2), 1);
    // Placing the buttons in the page's layout makes the page their parent, which then deletes
    // them.
    EXPECT_EQ(button->parentWidget(), &page);
}

TEST_F(ServerKitTest, KeyedRowActionsRunOnlyWithAUsableKey)
{
    PlainPage page(&session, this->dialogs(), QString());
    // The action keeps a reference to this list, so it must live as long as the action is used.
    std::vector<std::pair<QJsonObject, QString>> runs;
    const ServerRowAction action = keyedRowAction(QStringLiteral("Edit"), QStringLiteral("edit"), true, QStringLiteral("uid"),
                                                  [&](ServerPage &on, const QJsonObject &row, const QString &segment) {
                                                      EXPECT_EQ(&on, &page);
                                                      runs.emplace_back(row, segment);
                                                  });
    EXPECT_EQ(action.label, QStringLiteral("Edit"));
    EXPECT_EQ(action.icon, QStringLiteral("edit"));
    EXPECT_TRUE(action.needsRow);
    EXPECT_TRUE(action.adminOnly);

    const struct {
        // The key becomes one part of a path: "a/b c" is encoded as "a%2Fb%20c", because a bare
        // slash would split it in two. A number is used as its text. An empty text, a boolean and
        // a missing key all count as unusable.
        QJsonObject row;
        const char *segment; // null: nothing runs
    } cases[] = {
        {QJsonObject{{"uid", "a/b c"}, {"name", "first"}}, "a%2Fb%20c"},
        {QJsonObject{{"uid", 42}}, "42"},
        {QJsonObject{{"uid", ""}}, nullptr},
        {QJsonObject{{"uid", true}}, nullptr},
        {QJsonObject{{"name", "no key"}}, nullptr},
        {QJsonObject(), nullptr},
    };
    for (const auto &c : cases) {
        runs.clear();
        action.run(page, c.row);
        if (!c.segment) {
            EXPECT_TRUE(runs.empty()) << QJsonDocument(c.row).toJson().constData();
            continue;
        }
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].first, c.row);
        EXPECT_EQ(runs[0].second, QString::fromLatin1(c.segment));
        // The action must hand over the same segment that rowKeySegment gives, so code that builds
        // a path on its own reaches the same item.
        EXPECT_EQ(runs[0].second, vesk::app::server::ui::rowKeySegment(c.row, QStringLiteral("uid")));
    }

    // A download action keyed by another member asks nothing for a row without it.
    const ServerRowAction download =
        rowDownloadAction(QStringLiteral("Package"), false, QStringLiteral("name"), QStringLiteral("/api/package?user="),
                          QString(), QStringLiteral(".zip"), QStringLiteral("package.zip"));
    EXPECT_EQ(download.icon, QStringLiteral("download"));
    EXPECT_TRUE(download.needsRow);
    EXPECT_FALSE(download.adminOnly);
    QStringList asked;
    // The hook is set after the page was made and still takes effect, because the fixture's
    // dialogs look at `answers` when the question is asked. The empty name returned stands for a
    // cancelled dialog, so no download follows.
    answers.saveFileName = [&](QWidget *, const QString &, const QString &start) {
        asked << QFileInfo(start).fileName();
        return QString();
    };
    // The row has a "uid", but this action is keyed by "name".
    download.run(page, QJsonObject{{"uid", "x"}});
    EXPECT_TRUE(asked.isEmpty()) << "no file is asked for without the key";
    download.run(page, QJsonObject{{"name", "sar team"}});
    // The suggested name is the key with the ending added, "sar team.zip", passed through
    // safeDownloadName with "package.zip" as the fallback.
    EXPECT_EQ(asked, QStringList{
                         vesk::app::server::ui::safeDownloadName(QStringLiteral("sar team.zip"), QStringLiteral("package.zip"))});
}

TEST_F(ServerKitTest, CallsShowTheirOutcomeAndReachTheCallback)
{
    signIn();
    PlainPage page(&session, this->dialogs(), QString());
    server.script(QStringLiteral("/api/gone"), Answer{204, {}});
    server.script(QStringLiteral("/api/broken"), Answer{500, R"({"error":"disk full"})"});
    server.script(QStringLiteral("POST /api/groups"), Answer{201, R"({"id":"g1"})"});

    // Replies are recorded in order of arrival. Each step waits for its own entry before the next
    // call, so the status line read in between belongs to the latest reply.
    std::vector<int> statuses;
    const auto record = [&](const ServerReply &r) { statuses.push_back(r.status); };
    bool returned = false;
    // A caller may finish its own work after call() returns before the callback runs. The flag set
    // below catches a callback that comes earlier.
    page.call(QStringLiteral("GET"), QStringLiteral("/api/broken"), QJsonValue::Null, [&](const ServerReply &r) {
        EXPECT_TRUE(returned) << "never before call returns";
        record(r);
    });
    returned = true;
    ASSERT_TRUE(waitUntil([&] { return statuses.size() == 1; }));
    EXPECT_EQ(statuses[0], 500);
    // The expected text is built from a reply made by hand with status 500 and the "error" member
    // of the scripted body, so the wording stays in errorText alone.
    EXPECT_EQ(vesk::test::pageStatus(page)->text(), vesk::app::server::ServerSession::errorText([] {
                  ServerReply r;
                  r.status = 500;
                  r.error = QStringLiteral("disk full");
                  return r;
              }()));
    EXPECT_EQ(vesk::test::pageStatus(page)->styleSheet(), kError);

    page.call(QStringLiteral("DELETE"), QStringLiteral("/api/gone"), QJsonValue::Null, record);
    ASSERT_TRUE(waitUntil([&] { return statuses.size() == 2; }));
    // An answer without a body, status 204, is a success.
    EXPECT_EQ(statuses[1], 204);
    EXPECT_TRUE(vesk::test::pageStatus(page)->isHidden()) << "a good reply clears an earlier error";

    // The callback is left empty here, so the test waits for the request to reach the server
    // instead of for a recorded status.
    page.call(QStringLiteral("POST"), QStringLiteral("/api/groups"), QJsonObject{{"name", "sar"}}, {});
    ASSERT_TRUE(waitUntil([&] { return sent("POST", "/api/groups") == 1; }));
    EXPECT_EQ(server.requests("POST", "/api/groups").constFirst().body, QByteArray(R"({"name":"sar"})"));
}

TEST_F(ServerKitTest, PageDestroyedBeforeTheReplyGetsNoCallback)
{
    signIn();
    server.script(QStringLiteral("/api/slow"), Answer{200, "[]", "application/json", 300});
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("a.txt"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    server.script(QStringLiteral("POST /api/files"), Answer{201, "{}", "application/json", 300});
    ServerDialogs dialogs;
    dialogs.openFileName = [&](QWidget *, const QString &) { return file; };
    // `answers` gets its own copy of the hooks, but the lambda still refers to the local `file`,
    // which must outlive the upload.
    answers = dialogs;
    int callbacks = 0;
    auto *page = new PlainPage(&session, this->dialogs(), QString());
    page->call(QStringLiteral("GET"), QStringLiteral("/api/slow"), QJsonValue::Null, [&](const ServerReply &) { ++callbacks; });
    page->uploadFile(QStringLiteral("/api/files"), QStringLiteral("Upload"), [&](const ServerReply &) { ++callbacks; });
    // The page goes while the call and the upload are both unanswered. Their callbacks refer to
    // things a real page would own, so neither may run from here on.
    delete page;
    // Both requests must have reached the server; otherwise the missing callbacks would prove
    // nothing.
    ASSERT_TRUE(waitUntil([&] { return sent("GET", "/api/slow") == 1 && sent("POST", "/api/files?name=a.txt") == 1; }));
    // There is no condition to wait for when nothing should happen, so late replies get a fixed
    // time to arrive.
    QTest::qWait(700);
    EXPECT_EQ(callbacks, 0);
}

TEST_F(ServerKitTest, QuestionsGuardRemovals)
{
    signIn();
    PlainPage page(&session, this->dialogs(), QString());
    server.script(QStringLiteral("DELETE /api/devices/a%2Fb"), Answer{204, {}});
    // A visible status is set first, to show that a "No" leaves the line as it was.
    page.setStatus(QStringLiteral("kept"), false);
    int callbacks = 0;
    answerQuestions(QMessageBox::No);
    // The slash within the id is encoded, so the server sees one path part, "a%2Fb", and the
    // question still shows the plain "a/b".
    const QString path = QStringLiteral("/api/devices/") + vesk::app::server::encodePathPart(QStringLiteral("a/b"));
    page.confirmThenCall(QStringLiteral("Forget a/b? It can connect again."), QStringLiteral("DELETE"), path,
                         [&](const ServerReply &) { ++callbacks; });
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(lastTitle, QStringLiteral("VESK Dididovevov"));
    EXPECT_EQ(lastQuestion, QStringLiteral("Forget a/b? It can connect again."));
    // Gives a request sent by mistake time to reach the server before the count is read.
    QTest::qWait(200);
    EXPECT_EQ(sent("DELETE", "/api/devices/a%2Fb"), 0);
    EXPECT_EQ(vesk::test::pageStatus(page)->text(), QStringLiteral("kept"));

    answerQuestions(QMessageBox::Yes);
    // Only a 204 adds to the count. Reaching exactly 1 also shows that the callback of the
    // declined question was not run later.
    page.confirmThenCall(QStringLiteral("Forget a/b?"), QStringLiteral("DELETE"), path,
                         [&](const ServerReply &r) { callbacks += r.status == 204; });
    ASSERT_TRUE(waitUntil([&] { return callbacks == 1; }));
    EXPECT_EQ(sent("DELETE", "/api/devices/a%2Fb"), 1);
    EXPECT_TRUE(vesk::test::pageStatus(page)->isHidden());
}

TEST_F(ServerKitTest, UploadsAndDownloadsThroughChosenFiles)
{
    signIn();
    QTemporaryDir dir;
    const QString plan = dir.filePath(QStringLiteral("my plan.kml"));
    QFile f(plan);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<kml/>");
    f.close();
    server.script(QStringLiteral("POST /api/files"), Answer{201, R"({"hash":"h1"})"});
    server.script(QStringLiteral("GET /api/files/h1"), Answer{200, "payload", "application/octet-stream"});

    // Starts empty, which stands for a cancelled dialog. The hooks read these variables when
    // asked, so each step below changes the answer by assigning to them.
    QString chosenOpen;
    QStringList captions;
    ServerDialogs dialogs;
    dialogs.openFileName = [&](QWidget *, const QString &caption) {
        captions << caption;
        return chosenOpen;
    };
    QString saveStart;
    QString chosenSave;
    dialogs.saveFileName = [&](QWidget *, const QString &caption, const QString &start) {
        captions << caption;
        saveStart = start;
        return chosenSave;
    };
    answers = dialogs;

    PlainPage page(&session, this->dialogs(), QString());
    std::vector<int> replies;
    // Cancelled: nothing sent, the callback dropped.
    page.uploadFile(QStringLiteral("/api/files"), QStringLiteral("Upload to the server"),
                    [&](const ServerReply &r) { replies.push_back(r.status); });
    // Cancelling is no error and leaves no message.
    EXPECT_TRUE(vesk::test::pageStatus(page)->isHidden());

    chosenOpen = plan;
    page.uploadFile(QStringLiteral("/api/files"), QStringLiteral("Upload to the server"),
                    [&](const ServerReply &r) { replies.push_back(r.status); });
    // Read directly after the call, before any reply is waited for: the progress text is set at
    // once.
    EXPECT_EQ(vesk::test::pageStatus(page)->text(), QStringLiteral("Uploading my plan.kml\u2026"));
    ASSERT_TRUE(waitUntil([&] { return replies.size() == 1; }));
    EXPECT_EQ(replies[0], 201);
    // The file name travels in the query with its space encoded, and the body holds the file's
    // bytes and nothing else.
    EXPECT_EQ(sent("POST", "/api/files?name=my%20plan.kml"), 1);
    EXPECT_EQ(server.requests("POST", "/api/files").constLast().body, QByteArray("<kml/>"));
    EXPECT_EQ(vesk::test::pageStatus(page)->text(), QStringLiteral("Uploaded my plan.kml"));
    // The cancelled upload asked for a file as well, hence two captions.
    EXPECT_EQ(captions, (QStringList{"Upload to the server", "Upload to the server"}));

    // A path with a query gets "&"; odd names are encoded on the way and shown as they are.
    const QString odd = dir.filePath(QStringLiteral("r\u00e9sum\u00e9 #1 & 2.txt"));
    QFile g(odd);
    ASSERT_TRUE(g.open(QIODevice::WriteOnly));
    // The file stays empty; only its name matters here, and an empty file can be uploaded.
    g.close();
    chosenOpen = odd;
    page.uploadFile(QStringLiteral("/api/files?mission=m%201"), QStringLiteral("Upload"), {});
    ASSERT_TRUE(
        waitUntil([&] { return sent("POST", "/api/files?mission=m%201&name=r%C3%A9sum%C3%A9%20%231%20%26%202.txt") == 1; }));
    ASSERT_TRUE(waitUntil([&] { return vesk::test::pageStatus(page)->text().startsWith(QStringLiteral("Uploaded")); }));
    EXPECT_EQ(vesk::test::pageStatus(page)->text(), QStringLiteral("Uploaded r\u00e9sum\u00e9 #1 & 2.txt"));

    // A file that cannot be read is reported at once as an error.
    chosenOpen = dir.filePath(QStringLiteral("missing.kml"));
    replies.clear();
    page.uploadFile(QStringLiteral("/api/files"), QStringLiteral("Upload"),
                    [&](const ServerReply &r) { replies.push_back(r.status); });
    ASSERT_TRUE(waitUntil([&] { return replies.size() == 1; }));
    // Status 0 means that no HTTP answer came. The callback still runs, so a caller hears of this
    // failure as of any other.
    EXPECT_EQ(replies[0], 0);
    EXPECT_EQ(vesk::test::pageStatus(page)->styleSheet(), kError);

    // Downloads start in the download folder with the suggested name.
    chosenSave = dir.filePath(QStringLiteral("saved.bin"));
    page.saveDownload(QStringLiteral("/api/files/h1"), QStringLiteral("plan.kml"));
    // The dialog starts from a full path; only its last part is the suggestion.
    EXPECT_EQ(QFileInfo(saveStart).fileName(), QStringLiteral("plan.kml"));
    EXPECT_EQ(captions.constLast(), QStringLiteral("Save"));
    // From here on the messages use the name the user chose, not the suggested "plan.kml".
    EXPECT_EQ(vesk::test::pageStatus(page)->text(), QStringLiteral("Downloading saved.bin\u2026"));
    ASSERT_TRUE(waitUntil([&] { return vesk::test::pageStatus(page)->text().startsWith(QStringLiteral("Saved")); }));
    EXPECT_EQ(vesk::test::pageStatus(page)->text(), QStringLiteral("Saved ") + QDir::toNativeSeparators(chosenSave));
    // The bytes are read back from the disk, so the "Saved" message is not taken as proof.
    QFile saved(chosenSave);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("payload"));
}

// ---- list page ----

std::vector<ServerRowAction> actions(int n, std::vector<QJsonObject> *runs = nullptr)
{
    // Every second action gets an icon, and none needs a row or an administrator; tests set those
    // flags on the returned list. `runs` may be null, and otherwise must outlive the actions,
    // which keep the pointer.
    std::vector<ServerRowAction> list;
    for (int i = 0; i < n; ++i)
        list.push_back({QStringLiteral("Action %1").arg(i + 1), i % 2 ? QStringLiteral("delete") : QString(), false, false,
                        [runs](ServerPage &, const QJsonObject &row) {
                            if (runs)
                                runs->push_back(row);
                        }});
    return list;
}

// Four is the limit for separate buttons. With five, the first three stay and the other two move
// under "More", so the menu never opens for a single action.
TEST_F(ServerKitTest, ActionLayoutsForFourAndFive)
{
    for (int n : {4, 5}) {
        SCOPED_TRACE(n);
        ServerListPage page(&session, this->dialogs(), QString(),
                            {{QString(), QString(), QString(), nameAndRole(), actions(n), {}, {}}});
        QStringList inline_;
        QStringList menu;
        // An entry has either a button or a menu action, and the other pointer is null.
        for (const auto &e : page.actionEntries) {
            if (e.button)
                inline_ << e.button->text();
            if (e.action)
                menu << e.action->text();
        }
        QPushButton *more = nullptr;
        // "More" is looked up by its text among the page's children, as the entries only describe
        // the given actions.
        for (QPushButton *b : page.findChildren<QPushButton *>())
            if (b->text() == QLatin1String("More"))
                more = b;
        if (n == 4) {
            EXPECT_EQ(inline_, (QStringList{"Action 1", "Action 2", "Action 3", "Action 4"}));
            EXPECT_TRUE(menu.isEmpty());
            EXPECT_FALSE(more);
        } else {
            EXPECT_EQ(inline_, (QStringList{"Action 1", "Action 2", "Action 3"}));
            EXPECT_EQ(menu, (QStringList{"Action 4", "Action 5"}));
            ASSERT_TRUE(more);
            ASSERT_TRUE(more->menu());
            EXPECT_EQ(more->menu()->actions().size(), 2);
            EXPECT_FALSE(more->icon().isNull());
        }
    }
}

TEST_F(ServerKitTest, ActionsFollowRightsAndSelection)
{
    signIn(false);
    std::vector<QJsonObject> runs;
    auto list = actions(5, &runs);
    // With five actions, 0 to 2 are buttons and 3 and 4 are in the menu. Each flag is thus set
    // once on a button and once on a menu entry, while action 2 has neither flag.
    list[0].needsRow = true;
    list[1].adminOnly = true;
    list[3].adminOnly = true; // in the menu
    list[4].needsRow = true;  // in the menu
    server.script(QStringLiteral("/api/devices"),
                  Answer{200, R"({"devices": [{"uid": "d1", "name": "one"}, {"uid": "d2", "name": "two"}]})"});
    ServerListPage page(&session, this->dialogs(), QString(),
                        {{QStringLiteral("Devices"),
                          QStringLiteral("/api/devices"),
                          QStringLiteral("devices"),
                          nameAndRole(),
                          list,
                          QString(),
                          {}}});
    page.show();
    const auto &e = page.actionEntries;
    ASSERT_EQ(e.size(), 5u);
    // A missing row disables an action but leaves it in sight, whereas a missing right hides it.
    EXPECT_FALSE(e[0].button->isEnabled());
    EXPECT_TRUE(e[0].button->isVisibleTo(&page));
    EXPECT_FALSE(e[1].button->isVisibleTo(&page));
    EXPECT_FALSE(e[3].action->isVisible());
    EXPECT_TRUE(e[2].button->isEnabled());
    EXPECT_FALSE(e[4].action->isEnabled());

    // An action that needs no row runs with an empty object.
    e[2].button->click();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].isEmpty());

    page.refresh();
    vesk::app::server::ui::ServerTable *table = page.tables[0];
    // The rows come with the reply, after refresh() has returned, so the selection has to wait for
    // them.
    ASSERT_TRUE(waitUntil([&] { return table->table->topLevelItemCount() == 2; }));
    select(*table, QStringLiteral("two"));
    EXPECT_TRUE(e[0].button->isEnabled());
    EXPECT_TRUE(e[4].action->isEnabled());
    e[4].action->trigger();
    ASSERT_EQ(runs.size(), 2u);
    // The menu action receives the row that is current when it is triggered.
    EXPECT_EQ(runs[1].value("uid").toString(), QStringLiteral("d2"));
    // A filter hiding the selection disables; clearing enables again.
    table->filter->setText(QStringLiteral("one"));
    // The row is still selected in the tree, but a hidden row is not current, and the actions go
    // by the current row.
    EXPECT_FALSE(e[0].button->isEnabled());
    table->filter->clear();
    EXPECT_TRUE(e[0].button->isEnabled());
    // A refill that cannot keep the selection disables.
    server.script(QStringLiteral("/api/devices"), Answer{200, R"({"devices": [{"uid": "d3", "name": "three"}]})"});
    page.refresh();
    ASSERT_TRUE(waitUntil([&] { return table->table->topLevelItemCount() == 1; }));
    // The new list has no "d2", so no row is current any more.
    EXPECT_FALSE(e[0].button->isEnabled());

    // Becoming an administrator shows the admin actions without a rebuild.
    server.setAdmin(true);
    // The session asks the server again who is signed in. The page has to follow that change by
    // itself, as nothing here tells it to.
    session.refreshMe();
    ASSERT_TRUE(waitUntil([&] { return session.isAdmin(); }));
    // The entries are the same objects as before; only their visibility changed.
    EXPECT_TRUE(e[1].button->isVisibleTo(&page));
    EXPECT_TRUE(e[3].action->isVisible());
}

TEST_F(ServerKitTest, ListsFetchTheirRowsAndKeepThemOnFailure)
{
    signIn();
    // Four shapes of reply: a bare array, an array under a key, an object without the expected
    // key, and one that needs its own function.
    server.script(QStringLiteral("/api/plain"), Answer{200, R"([{"id": 1, "name": "a"}, {"id": 2, "name": "b"}])"});
    server.script(QStringLiteral("/api/keyed"), Answer{200, R"({"items": [{"id": 1, "name": "k"}]})"});
    server.script(QStringLiteral("/api/missing"), Answer{200, R"({"other": []})"});
    server.script(QStringLiteral("/api/custom"), Answer{200, R"({"a": {"list": [{"name": "x"}, {"name": "y"}]}})"});
    // When a list has such a function, it decides alone: the key given next to it, "ignored", is
    // not in the reply, and both rows still arrive.
    const auto rowsFn = [](const QJsonValue &reply) { return reply.toObject().value("a").toObject().value("list").toArray(); };
    ServerListPage page(
        &session, this->dialogs(), QStringLiteral("Lists."),
        {{QString(), QStringLiteral("/api/plain"), QString(), nameAndRole(), {}, {}, {}},
         {QString(), QStringLiteral("/api/keyed"), QStringLiteral("items"), nameAndRole(), {}, {}, {}},
         {QString(), QStringLiteral("/api/missing"), QStringLiteral("items"), nameAndRole(), {}, QStringLiteral("No items."), {}},
         {QString(), QStringLiteral("/api/custom"), QStringLiteral("ignored"), nameAndRole(), {}, {}, rowsFn},
         {QStringLiteral("Local"), QString(), QString(), nameAndRole(), {}, {}, {}}});
    EXPECT_EQ(page.findChildren<QPushButton *>().constFirst()->text(), QStringLiteral("Refresh"));
    page.refresh();
    // Each table is waited for on its own, since the replies may arrive in any order. The one
    // without the expected key gets no rows and is recognised by its empty text.
    ASSERT_TRUE(waitUntil([&] { return page.tables[3]->table->topLevelItemCount() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return page.tables[0]->table->topLevelItemCount() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return page.tables[1]->table->topLevelItemCount() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return page.tables[2]->emptyLabel->text() == QLatin1String("No items."); }));
    EXPECT_FALSE(page.tables[2]->emptyLabel->isHidden());
    // The last list has no path, so refresh() asks nothing for it and its label never gets a text.
    EXPECT_EQ(page.tables[4]->emptyLabel->text(), QString()) << "a list without a path is never filled";
    for (const char *path : {"/api/plain", "/api/keyed", "/api/missing", "/api/custom"})
        EXPECT_EQ(sent("GET", path), 1) << path;

    // A failure keeps the rows and shows the error in the error colour.
    ServerListPage one(&session, this->dialogs(), QString(),
                       {{QString(), QStringLiteral("/api/plain"), QString(), nameAndRole(), {}, {}, {}}});
    // The rows are loaded once before the failure, so there is something to keep.
    one.refresh();
    ASSERT_TRUE(waitUntil([&] { return one.tables[0]->table->topLevelItemCount() == 2; }));
    server.script(QStringLiteral("/api/plain"), Answer{503, R"({"error":"maintenance"})"});
    one.refresh();
    // The rows do not change on a failure; the status line is the sign that the second reply came.
    ASSERT_TRUE(waitUntil([&] { return !vesk::test::pageStatus(one)->isHidden(); }));
    EXPECT_EQ(vesk::test::pageStatus(one)->styleSheet(), kError);
    EXPECT_EQ(one.tables[0]->table->topLevelItemCount(), 2);
}

// ---- form dialog ----

TEST_F(ServerKitTest, FormsStartFromTheirValuesAndReturnWhatWasEntered)
{
    // The start values mix fitting ones with ones of the wrong type or out of range, and the last
    // field repeats the key "name". The positions matter: fields 0, 2 and 12 are used again
    // further down.
    const std::vector<vesk::app::server::ui::ServerField> fields = {
        {QStringLiteral("name"),
         QStringLiteral("Name"),
         vesk::app::server::ui::ServerField::Text,
         QStringLiteral("  Ops  "),
         {},
         {}},
        {QStringLiteral("numberAsText"), QStringLiteral("Text"), vesk::app::server::ui::ServerField::Text, 5, {}, {}},
        {QStringLiteral("password"),
         QStringLiteral("Password"),
         vesk::app::server::ui::ServerField::Password,
         QJsonValue(),
         {},
         {}},
        {QStringLiteral("days"),
         QStringLiteral("Days"),
         vesk::app::server::ui::ServerField::Number,
         30,
         {},
         QStringLiteral("Lifetime in days")},
        {QStringLiteral("half"), QStringLiteral("Half"), vesk::app::server::ui::ServerField::Number, 2.5, {}, {}},
        {QStringLiteral("big"), QStringLiteral("Big"), vesk::app::server::ui::ServerField::Number, 2000000000.0, {}, {}},
        {QStringLiteral("negative"), QStringLiteral("Negative"), vesk::app::server::ui::ServerField::Number, -4, {}, {}},
        {QStringLiteral("admin"), QStringLiteral("Admin"), vesk::app::server::ui::ServerField::Check, true, {}, {}},
        {QStringLiteral("truthy"),
         QStringLiteral("Truthy"),
         vesk::app::server::ui::ServerField::Check,
         QStringLiteral("true"),
         {},
         {}},
        {QStringLiteral("role"),
         QStringLiteral("Role"),
         vesk::app::server::ui::ServerField::Choice,
         QStringLiteral("OWNER"),
         {QStringLiteral("subscriber"), QStringLiteral("owner")},
         {}},
        {QStringLiteral("other"),
         QStringLiteral("Other"),
         vesk::app::server::ui::ServerField::Choice,
         QStringLiteral("nobody"),
         {QStringLiteral("a"), QStringLiteral("b")},
         {}},
        {QStringLiteral("none"), QStringLiteral("None"), vesk::app::server::ui::ServerField::Choice, QJsonValue(), {}, {}},
        {QStringLiteral("notes"),
         QStringLiteral("Notes"),
         vesk::app::server::ui::ServerField::MultiLine,
         QStringLiteral(" keep \n"),
         {},
         {}},
        {QStringLiteral("name"),
         QStringLiteral("Again"),
         vesk::app::server::ui::ServerField::Text,
         QStringLiteral("later wins"),
         {},
         {}},
    };
    QWidget parent;
    QString okText;
    QStringList labels;
    QString hintRole;
    answerDialogs([&](QDialog *dialog) {
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("New group"));
        EXPECT_GE(dialog->minimumWidth(), 420);
        // Labels are read from the form's rows, so their number shows that each field got a row,
        // the repeated key included.
        auto *form = dialog->findChild<QFormLayout *>();
        for (int r = 0; r < form->rowCount(); ++r)
            labels << qobject_cast<QLabel *>(form->itemAt(r, QFormLayout::LabelRole)->widget())->text();
        for (QLabel *l : dialog->findChildren<QLabel *>())
            if (l->text() == QLatin1String("Lifetime in days"))
                hintRole = l->property("role").toString();
        auto *buttons = dialog->findChild<QDialogButtonBox *>();
        QPushButton *ok = buttons->button(QDialogButtonBox::Ok);
        okText = ok->text();
        EXPECT_EQ(ok->property("role").toString(), QStringLiteral("primary"));
        const auto edits = dialog->findChildren<QLineEdit *>(QString(), Qt::FindChildrenRecursively);
        for (QLineEdit *e : edits) {
            // Only the password field hides its text, which is how it is told apart from the other
            // line edits.
            if (e->echoMode() == QLineEdit::Password)
                e->setText(QStringLiteral("  spaced secret  "));
        }
        // The click accepts the dialog although it was never run, and result() then holds the code
        // the hook passes back.
        ok->click();
        return dialog->result();
    });
    // askForm returns after the hook has answered, so the labels and texts collected in it are
    // complete below.
    const auto values = askForm(dialogs(), &parent, QStringLiteral("New group"), fields, QStringLiteral("Create"));
    ASSERT_TRUE(values);
    EXPECT_EQ(okText, QStringLiteral("Create"));
    EXPECT_EQ(labels.size(), int(fields.size()));
    EXPECT_EQ(labels.value(3), QStringLiteral("Days"));
    EXPECT_EQ(hintRole, QStringLiteral("hint"));
    // Values that do not fit fall back: the number 5 gives an empty text, 2.5 gives 0, -4 is
    // raised to 0, 2000000000 is cut to 1000000000, and the text "true" leaves a box unchecked.
    // "OWNER" finds "owner" without regard to case, "nobody" takes the first choice, and a list
    // without choices gives an empty text. Of the two "name" fields the later one is kept.
    const QJsonObject expected = QJsonDocument::fromJson(R"({
        "name": "later wins", "numberAsText": "", "password": "  spaced secret  ",
        "days": 30, "half": 0, "big": 1000000000, "negative": 0,
        "admin": true, "truthy": false, "role": "owner", "other": "a", "none": "",
        "notes": " keep \n"})")
                                     .object();
    EXPECT_EQ(*values, expected) << QJsonDocument(*values).toJson().toStdString();

    // Typed text is trimmed except in passwords and multi-line fields.
    answerDialogs([&](QDialog *dialog) {
        // A spin box holds a line edit of its own, which must not receive this text, so edits
        // whose parent is a spin box are passed over.
        for (QLineEdit *e : dialog->findChildren<QLineEdit *>())
            if (e->echoMode() == QLineEdit::Normal && !qobject_cast<QSpinBox *>(e->parent()))
                e->setText(QStringLiteral("  typed  "));
        dialog->findChild<QPlainTextEdit *>()->setPlainText(QStringLiteral("  lines  "));
        okText = dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->text();
        // The dialog is not closed here. askForm goes by the code the hook returns and reads the
        // fields afterwards.
        return int(QDialog::Accepted);
    });
    const auto typed = askForm(dialogs(), &parent, QStringLiteral("Edit"), {fields[0], fields[2], fields[12]}, QString());
    ASSERT_TRUE(typed);
    // An empty button text keeps the standard label. It can differ by platform and language, so it
    // is read from a fresh button box.
    EXPECT_EQ(okText, QDialogButtonBox(QDialogButtonBox::Ok).button(QDialogButtonBox::Ok)->text());
    EXPECT_EQ(typed->value("name").toString(), QStringLiteral("typed"));
    // The loop wrote only to edits with normal echo, so the password stays as empty as it started.
    EXPECT_EQ(typed->value("password").toString(), QString());
    EXPECT_EQ(typed->value("notes").toString(), QStringLiteral("  lines  "));

    // Cancelled or closed: nothing, whatever was typed.
    for (int result : {int(QDialog::Rejected), 99}) {
        // 99 is no result code of a dialog; it marks the round in which the test closes the window
        // instead of returning Rejected itself.
        answerDialogs([&](QDialog *dialog) {
            dialog->findChild<QLineEdit *>()->setText(QStringLiteral("typed"));
            return result == 99 ? (dialog->close(), dialog->result()) : result;
        });
        // No object at all comes back, which a caller can tell from a form accepted with empty
        // fields.
        EXPECT_FALSE(askForm(dialogs(), &parent, QStringLiteral("Edit"), {fields[0]}, QString()));
    }
}

} // namespace
