// The imagery catalogue dialog over the shipped catalogue.

#include "offline/ImageryCatalogue.h"
#include "offline/ui/ImageryCatalogDialog.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace vesk::offline;

namespace {

// Drives the catalogue dialog through its own widgets and compares what it lists with
// catalogEntries(). A fresh Dialog per test finds the search box, list, two filters and hint
// label, and routes onAdd into a vector that tests read back. Each row carries an index into
// catalogEntries() as user data, so rowEntry() turns a visible row back into its entry. Member
// order matters: the dialog must exist before the lookups that follow it. The callback holds this,
// so a Dialog must stay where it was built.
struct Dialog {
    vesk::offline::ui::ImageryCatalog dialog{nullptr};
    QLineEdit *search = dialog.findChild<QLineEdit *>();
    QTreeWidget *list = dialog.findChild<QTreeWidget *>();
    QList<QComboBox *> filters = dialog.findChildren<QComboBox *>();
    QLabel *count = nullptr;
    std::vector<CatalogEntry> added;

    Dialog()
    {
        for (QLabel *label : dialog.findChildren<QLabel *>()) {
            if (label->property("role").toString() == QStringLiteral("hint"))
                count = label;
        }
        dialog.onAdd = [this](const CatalogEntry &e) { added.push_back(e); };
    }
    QComboBox *service() const { return filters.at(0); }
    QComboBox *category() const { return filters.at(1); }
    const CatalogEntry &rowEntry(int row) const
    {
        return catalogEntries().at(list->topLevelItem(row)->data(0, Qt::UserRole).toULongLong());
    }
};

// The text expected in the hint label. Exactly 600 matches still gives "600 of N sources"; 601
// switches to the text about the first 600, which leaves out the catalogue's total.
QString countText(qint64 matches)
{
    const qint64 total = static_cast<qint64>(catalogEntries().size());
    if (matches > 600)
        return QStringLiteral("%1 sources match; the first 600 are listed. Narrow the search to see the rest.").arg(matches);
    return QStringLiteral("%1 of %2 sources").arg(matches).arg(total);
}

} // namespace

TEST(ImageryCatalogDialog, ListsTheFirst600BestFirst)
{
    Dialog d;
    ASSERT_NE(d.search, nullptr);
    ASSERT_NE(d.count, nullptr);
    ASSERT_EQ(d.filters.size(), 2);
    EXPECT_EQ(d.dialog.windowTitle(), QStringLiteral("Imagery Catalog"));
    const auto &entries = catalogEntries();
    // The cap shows only if the catalogue holds more than 600 entries; otherwise the row count
    // below would be wrong.
    ASSERT_GT(entries.size(), 600u);
    EXPECT_EQ(d.list->topLevelItemCount(), 600);
    EXPECT_EQ(d.count->text(), countText(static_cast<qint64>(entries.size())));
    // The first row is current from the start, so there is a row to add before the user picks one.
    EXPECT_EQ(d.list->currentItem(), d.list->topLevelItem(0));
    // With no search or filter, row n must hold catalogue index n, which shows that the dialog
    // keeps the catalogue's own order.
    for (int row = 0; row < 600; ++row)
        EXPECT_EQ(d.list->topLevelItem(row)->data(0, Qt::UserRole).toULongLong(), static_cast<quint64>(row));
    EXPECT_TRUE(d.rowEntry(0).best);
    EXPECT_FALSE(d.list->topLevelItem(0)->icon(0).isNull());

    // Blanks only count as an empty search.
    d.search->setText(QStringLiteral("   "));
    EXPECT_EQ(d.list->topLevelItemCount(), 600);
    EXPECT_EQ(d.count->text(), countText(static_cast<qint64>(entries.size())));
}

TEST(ImageryCatalogDialog, FiltersAndColumns)
{
    Dialog d;
    const auto &entries = catalogEntries();
    // The category filter: "All categories", then shown names in order.
    EXPECT_EQ(d.category()->itemText(0), QStringLiteral("All categories"));
    // Index 0 is "All categories" and stands outside the sorting, so the first pair compared is
    // items 1 and 2.
    for (int i = 2; i < d.category()->count(); ++i)
        EXPECT_LE(d.category()->itemText(i - 1), d.category()->itemText(i));
    // Entries without a category are filed under the key "-". findData gives -1 for a missing key
    // and 0 would be "All categories", so a real match is at least 1.
    const int blank = d.category()->findData(QStringLiteral("-"));
    ASSERT_GE(blank, 1);
    EXPECT_EQ(d.category()->itemText(blank), QStringLiteral("Other"));
    EXPECT_EQ(d.service()->itemText(1), QStringLiteral("Tile services"));

    // Tile services without a category.
    d.service()->setCurrentIndex(1);
    d.category()->setCurrentIndex(blank);
    qint64 expected = 0;
    // The whole && expression is evaluated before +=, so each entry adds 0 or 1.
    for (const auto &e : entries)
        expected += e.type == QLatin1String("tms") && e.category.isEmpty();
    EXPECT_EQ(d.list->topLevelItemCount(), expected);
    EXPECT_EQ(d.count->text(), countText(expected));
    for (int row = 0; row < d.list->topLevelItemCount(); ++row) {
        EXPECT_EQ(d.rowEntry(row).type, QStringLiteral("tms"));
        EXPECT_TRUE(d.rowEntry(row).category.isEmpty());
        EXPECT_EQ(d.list->topLevelItem(row)->text(1), QStringLiteral("Tiles"));
        EXPECT_EQ(d.list->topLevelItem(row)->text(2), QStringLiteral("Other"));
    }

    // WMS in aerial imagery: rows show their zoom range and tooltip.
    d.service()->setCurrentIndex(2);
    d.category()->setCurrentIndex(d.category()->findData(QStringLiteral("photo")));
    expected = 0;
    for (const auto &e : entries)
        expected += e.type == QLatin1String("wms") && e.category == QLatin1String("photo");
    // Compares the hint rather than the row count, because the rows stop at 600 while the hint
    // still reports every match.
    EXPECT_EQ(d.count->text(), countText(expected));
    // Without a row the loop below would pass without checking anything.
    ASSERT_GT(d.list->topLevelItemCount(), 0);
    for (int row = 0; row < d.list->topLevelItemCount(); ++row) {
        const CatalogEntry &e = d.rowEntry(row);
        QTreeWidgetItem *item = d.list->topLevelItem(row);
        EXPECT_EQ(item->text(1), QStringLiteral("WMS"));
        EXPECT_EQ(item->text(2), QStringLiteral("Aerial imagery"));
        EXPECT_EQ(item->text(3), QStringLiteral("%1–%2").arg(e.minZoom).arg(e.maxZoom));
        // The tooltip is the name alone, or the name, an empty line and the description.
        EXPECT_EQ(item->toolTip(0), e.description.isEmpty() ? e.name : e.name + QStringLiteral("\n\n") + e.description);
    }
}

TEST(ImageryCatalogDialog, SearchMatchesIdsIgnoringCaseAndAdds)
{
    Dialog d;
    const auto &entries = catalogEntries();
    // An entry found only by its id.
    const CatalogEntry *target = nullptr;
    // Picks an entry whose name and description lack its id, so a hit must come from the id. Ids
    // of six characters or fewer are passed over, since short text is likelier to match many other
    // entries.
    for (const auto &e : entries) {
        if (e.id.size() > 6 && !e.name.contains(e.id, Qt::CaseInsensitive) &&
            !e.description.contains(e.id, Qt::CaseInsensitive)) {
            target = &e;
            break;
        }
    }
    ASSERT_NE(target, nullptr);
    d.search->setText(target->id.toUpper());
    ASSERT_GE(d.list->topLevelItemCount(), 1);
    // Other entries may match too, so the target may be on any row.
    bool listed = false;
    for (int row = 0; row < d.list->topLevelItemCount(); ++row)
        listed = listed || d.rowEntry(row).id == target->id;
    EXPECT_TRUE(listed);

    // Enter adds the first row, twice; the dialog stays open.
    d.dialog.show();
    QPushButton *addButton = nullptr;
    for (QPushButton *b : d.dialog.findChildren<QPushButton *>())
        if (b->text() == QStringLiteral("Add to Map"))
            addButton = b;
    ASSERT_NE(addButton, nullptr);
    // Return in the search box reaches this button because QDialog clicks its default button on
    // that key.
    EXPECT_TRUE(addButton->isDefault());
    // Noted before the key presses, so the checks also show that the first add did not move the
    // selection.
    const QString first = d.rowEntry(0).id;
    QTest::keyClick(d.search, Qt::Key_Return);
    QTest::keyClick(d.search, Qt::Key_Return);
    ASSERT_EQ(d.added.size(), 2u);
    EXPECT_EQ(d.added[0].id, first);
    EXPECT_EQ(d.added[1].id, first);
    EXPECT_TRUE(d.dialog.isVisible());

    // A double click adds that row.
    d.search->clear();
    // The rectangle is in viewport coordinates, so the mouse events go to the viewport and not to
    // the tree itself.
    const QPoint at = d.list->visualItemRect(d.list->topLevelItem(2)).center();
    // An item view takes a double click only on the row last pressed, so a single click comes
    // first. That click must add nothing: the total goes from 2 to 3, not 4.
    QTest::mouseClick(d.list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(d.list->viewport(), Qt::LeftButton, {}, at);
    ASSERT_EQ(d.added.size(), 3u);
    EXPECT_EQ(d.added[2].id, d.rowEntry(2).id);

    // Nothing matches: nothing to add.
    d.search->setText(QStringLiteral("no source is called this 7f3a"));
    EXPECT_EQ(d.list->topLevelItemCount(), 0);
    EXPECT_EQ(d.count->text(), countText(0));
    // Called directly, with no current row to add; it must return without calling onAdd.
    d.dialog.addSelected();
    EXPECT_EQ(d.added.size(), 3u);
}
