/*
 * Builds a small grid form with addCaptionRow, then reads the grid back to see where each caption
 * and field landed. A caption belongs in column 0 and its field in column 1, one row high and as
 * wide as the requested span. One table of expected places drives the checks for both rows.
 */
#include "ui/kit/CaptionRow.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>
#include <gtest/gtest.h>

using vesk::ui::kit::addCaptionRow;

namespace {

struct Cell {
    int row = -1;
    int column = -1;
    int rowSpan = 0;
    int columnSpan = 0;
};

Cell cellOf(QGridLayout *grid, QWidget *widget)
{
    Cell cell;
    const int index = grid->indexOf(widget);
    // indexOf gives -1 for a widget the grid does not hold. The cell then keeps row and column -1
    // and spans of 0, which match none of the expected values.
    if (index >= 0)
        grid->getItemPosition(index, &cell.row, &cell.column, &cell.rowSpan, &cell.columnSpan);
    return cell;
}

} // namespace

TEST(CaptionRow, CaptionBesideItsFieldAcrossTheSpan)
{
    QWidget form;
    auto *grid = new QGridLayout(&form);
    auto *address = new QLineEdit;
    auto *name = new QLineEdit;
    addCaptionRow(grid, 0, QStringLiteral("Address"), address);
    addCaptionRow(grid, 3, QStringLiteral("Your name"), name, 2);

    const struct {
        QWidget *field;
        const char *caption;
        int row;
        int span;
    } cases[] = {{address, "Address", 0, 1}, {name, "Your name", 3, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.caption);
        const Cell field = cellOf(grid, c.field);
        EXPECT_EQ(field.row, c.row);
        EXPECT_EQ(field.column, 1);
        EXPECT_EQ(field.rowSpan, 1);
        EXPECT_EQ(field.columnSpan, c.span);
        QLayoutItem *captionItem = grid->itemAtPosition(c.row, 0);
        ASSERT_TRUE(captionItem);
        auto *caption = qobject_cast<QLabel *>(captionItem->widget());
        ASSERT_TRUE(caption);
        EXPECT_EQ(caption->text(), QString::fromUtf8(c.caption));
        EXPECT_EQ(caption->property("role").toString(), QStringLiteral("caption"));
        EXPECT_EQ(cellOf(grid, caption).columnSpan, 1);
        EXPECT_EQ(caption->parentWidget(), &form);
    }
    // Two rows of one caption and one field each make 4 items, so the skipped rows 1 and 2 got no
    // fillers.
    EXPECT_EQ(grid->count(), 4);
}
