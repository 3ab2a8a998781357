#include "app/kit/CommandBar.h"
#include "app/kit/Ribbon.h"
#include "app/kit/StyleSheet.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace vesk::app::kit;

// The tab row sits in the command bar, the pages below it in another parent:
// the ribbon leaves a gap in its black top edge exactly under the open tab,
// whose own black side borders meet the two ends of the gap.
TEST(RibbonJoin, TopEdgeOpensUnderTheCheckedTabAndMeetsItsBorders)
{
    QMenu menu; // outlives the bar that shows it
    QAction zoom(QStringLiteral("Zoom In"));
    QWidget window;
    window.setStyleSheet(applicationStyleSheet());
    auto *column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *bar = new CommandBar(&menu, &menu);
    auto *ribbon = new Ribbon;
    for (const char *name : {"Map", "Search", "View"})
        ribbon->addTab(QString::fromLatin1(name));
    ribbon->addGroup(QStringLiteral("Navigate"))->addButton(&zoom);
    bar->setTabHost(ribbon->tabRow());
    column->addWidget(bar);
    column->addWidget(ribbon);
    window.resize(900, 200);
    window.show();

    const QColor black(0, 0, 0);
    struct Case {
        const char *tab;
    };
    for (const Case &c : {Case{"Search"}, Case{"Map"}, Case{"View"}}) {
        SCOPED_TRACE(c.tab);
        ASSERT_TRUE(ribbon->showTab(QString::fromLatin1(c.tab)));
        QApplication::processEvents();
        QToolButton *open = nullptr;
        for (QToolButton *t : ribbon->tabRow()->findChildren<QToolButton *>())
            if (t->isChecked())
                open = t;
        ASSERT_NE(open, nullptr);
        ASSERT_EQ(open->text(), QString::fromLatin1(c.tab));
        const QImage picture = window.grab().toImage();
        const int left = open->mapTo(&window, QPoint(0, 0)).x();
        const int right = left + open->width() - 1;
        const int edge = ribbon->mapTo(&window, QPoint(0, 0)).y();
        const int tabBottom = open->mapTo(&window, QPoint(0, open->height() - 1)).y();
        // The open tab's side borders reach down to its bottom row ...
        EXPECT_EQ(picture.pixelColor(left, tabBottom), black);
        EXPECT_EQ(picture.pixelColor(right, tabBottom), black);
        // ... and the ribbon's edge is black up to them and open between.
        EXPECT_EQ(picture.pixelColor(left, edge), black);
        EXPECT_EQ(picture.pixelColor(right, edge), black);
        for (int x = left + 1; x < right; ++x)
            ASSERT_NE(picture.pixelColor(x, edge), black) << "x " << x;
        for (int x = 0; x < left; x += 7)
            EXPECT_EQ(picture.pixelColor(x, edge), black) << "x " << x;
        for (int x = right; x < window.width() - 1; x += 7)
            EXPECT_EQ(picture.pixelColor(x, edge), black) << "x " << x;
        // The gap shows the page colour, the same as the tab's face above it.
        EXPECT_EQ(picture.pixelColor((left + right) / 2, edge), picture.pixelColor((left + right) / 2, tabBottom));
    }
}
