/*
 * These tests drive a Ribbon through its public calls and through simulated clicks and wheel
 * events, then check the child widgets, which they find by type, object name or role property. The
 * tab row is a widget of its own beside the ribbon: the scrolling test lays both out in one
 * window, while other tests leave the row without a parent. Signal spies count tab and collapse
 * changes, so a repeated or missing signal fails as well as a wrong final state.
 */
#include "app/kit/Ribbon.h"
#include "tests/app/kit/SentClicks.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <gtest/gtest.h>

using namespace vesk::app::kit;

namespace {

// The list comes in child order, so a position in it serves as the tab index. This holds only
// while the row contains no tool buttons besides the tabs.
QList<QToolButton *> tabs(Ribbon &ribbon) { return ribbon.tabRow()->findChildren<QToolButton *>(); }

// The second half of a double click: Qt sends the double-click event in
// place of the second press.
void secondClick(QWidget *w) { vesk::test::sendSecondClick(w, QPoint(3, 3)); }

// The order matters: the tab handles a complete ordinary click before the double-click event
// reaches it, as with a real mouse.
void doubleClick(QWidget *w)
{
    vesk::test::sendClick(w, QPoint(3, 3));
    secondClick(w);
}

} // namespace

TEST(WrapRibbonLabel, Table)
{
    struct Case {
        const char *in;
        const char *out;
    };
    // Labels of up to nine characters stay whole; longer ones break at the space that leaves the
    // shortest longest line. "Add Point Here" gives 9 ("Add Point") against 10 ("Point Here"), so
    // the later space wins, while "abc defgh ij" gives 8 for the first space against 9 for the
    // second. The ellipsis and outer spaces go first, so "Add Key…" counts as 7. "Reprojection"
    // has no space to break at.
    const Case cases[] = {
        {"Download Area", "Download\nArea"},
        {"Add Point Here", "Add Point\nHere"},
        {"Get Plugins\u2026", "Get\nPlugins"},
        {"Add Key\u2026", "Add Key"},
        {"A B C D E", "A B C D E"},
        {"Clear Viewshed", "Clear\nViewshed"},
        {"abc defgh ij", "abc\ndefgh ij"},
        {"  Tiny map \u2026 ", "Tiny map"},
        {"Reprojection", "Reprojection"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(wrapRibbonLabel(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(RibbonTest, GroupsOnlyMakeAHiddenHomeTab)
{
    Ribbon ribbon;
    RibbonGroup *a = ribbon.addGroup("Navigate");
    RibbonGroup *b = ribbon.addGroup("Measure");
    ASSERT_EQ(tabs(ribbon).size(), 1);
    EXPECT_EQ(tabs(ribbon)[0]->text(), QStringLiteral("Home"));
    EXPECT_TRUE(ribbon.tabRow()->isHidden());
    QWidget *page = a->parentWidget();
    auto *layout = qobject_cast<QHBoxLayout *>(page->layout());
    // A rule stands only between two groups, none before the first or after the last.
    ASSERT_EQ(layout->count(), 4); // group, rule, group, stretch
    EXPECT_EQ(layout->itemAt(0)->widget(), a);
    EXPECT_EQ(layout->itemAt(1)->widget()->objectName(), QStringLiteral("RibbonRule"));
    EXPECT_EQ(layout->itemAt(2)->widget(), b);
    EXPECT_EQ(a->findChild<QLabel *>()->text(), QStringLiteral("NAVIGATE"));
    EXPECT_EQ(a->findChild<QLabel *>()->property("role").toString(), QStringLiteral("groupCaption"));
}

TEST(RibbonTest, TabsByNameAndButtons)
{
    Ribbon ribbon;
    QSignalSpy changed(&ribbon, &Ribbon::tabChanged);
    const QStringList names{"Map", "Search", "UAS", "Draw", "Search & Rescue", "Data", "Plugins", "View"};
    for (const QString &n : names)
        ribbon.addTab(n);
    // The spy was in place before the first tab, so this shows that the first tab becomes current
    // without a signal.
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(ribbon.currentIndex(), 0);
    EXPECT_TRUE(tabs(ribbon)[0]->isChecked());
    EXPECT_FALSE(tabs(ribbon)[1]->isChecked());
    // A single ampersand in button text marks a shortcut letter, so the name's own is doubled to
    // be drawn as one.
    EXPECT_EQ(tabs(ribbon)[4]->text(), QStringLiteral("Search && Rescue"));
    struct Case {
        const char *name;
        int index; // -1: no match
    };
    // Matching ignores case and accepts the start of a name. "sea" fits both tabs 1 and 4, and the
    // first of them wins.
    for (const Case c :
         {Case{"search & rescue", 4}, Case{"Search", 1}, Case{"sea", 1}, Case{"uas", 2}, Case{"Nothing", -1}, Case{"vie", 7}}) {
        // A failed lookup must leave the current tab alone: "Nothing" comes after "uas", so the
        // index stays 2.
        const int before = ribbon.currentIndex();
        EXPECT_EQ(ribbon.showTab(QString::fromLatin1(c.name)), c.index >= 0) << c.name;
        EXPECT_EQ(ribbon.currentIndex(), c.index >= 0 ? c.index : before) << c.name;
    }
    // Unlike showTab, adding a group needs the whole name, though still in any case; a mere
    // beginning gives null.
    EXPECT_EQ(ribbon.addGroupToTab("sea", "x"), nullptr);
    RibbonGroup *rescue = ribbon.addGroupToTab("SEARCH & RESCUE", "Plan");
    ASSERT_NE(rescue, nullptr);
    EXPECT_EQ(rescue->parentWidget()->property("role").toString(), QStringLiteral("ribbonHolder"));

    QAction viewshed(QStringLiteral("Clear Viewshed"));
    QToolButton *button = rescue->addButton(&viewshed);
    EXPECT_EQ(button->text(), QStringLiteral("Clear\nViewshed"));
    EXPECT_EQ(button->property("role").toString(), QStringLiteral("ribbon"));
    EXPECT_EQ(button->height(), 62);
    // The button follows later changes of its action's text and wraps the new text again.
    viewshed.setText(QStringLiteral("Download Area"));
    EXPECT_EQ(button->text(), QStringLiteral("Download\nArea"));
    QMenu menu;
    QToolButton *menuButton = rescue->addMenuButton("Basemap", "map", "Pick a basemap", &menu);
    EXPECT_EQ(menuButton->text(), QString::fromUtf8("Basemap \u25BE"));
    EXPECT_EQ(menuButton->popupMode(), QToolButton::InstantPopup);
    EXPECT_FALSE(menuButton->icon().isNull());
    // This test never gave the row a parent, so it deletes the row itself, while the ribbon still
    // exists.
    delete ribbon.tabRow();
}

TEST(RibbonTest, CollapseByDoubleClickAndReopenByClick)
{
    Ribbon ribbon;
    ribbon.addTab("Map");
    ribbon.addTab("Data");
    QSignalSpy collapsed(&ribbon, &Ribbon::collapsedChanged);
    // The ribbon is open already, so setting the same state must emit nothing.
    ribbon.setCollapsed(false);
    EXPECT_EQ(collapsed.count(), 0);
    doubleClick(tabs(ribbon)[0]);
    ASSERT_EQ(collapsed.count(), 1);
    EXPECT_TRUE(collapsed[0][0].toBool());
    EXPECT_TRUE(ribbon.findChild<QStackedWidget *>("RibbonPages")->isHidden());
    // On a collapsed ribbon the first click opens it and the double click keeps it open.
    QSignalSpy changed(&ribbon, &Ribbon::tabChanged);
    tabs(ribbon)[1]->click();
    secondClick(tabs(ribbon)[1]);
    // One collapse and one reopening make two. If the second click toggled the ribbon again, the
    // count would be 3.
    ASSERT_EQ(collapsed.count(), 2);
    EXPECT_FALSE(collapsed[1][0].toBool());
    EXPECT_FALSE(ribbon.isCollapsed());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(ribbon.currentIndex(), 1);
    delete ribbon.tabRow();
}

TEST(RibbonTest, ChevronsWheelAndRemoval)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    Ribbon *ribbon = new Ribbon;
    ribbon->addTab("Map");
    layout->addWidget(ribbon->tabRow());
    layout->addWidget(ribbon);
    RibbonGroup *first = ribbon->addGroup("One");
    QList<QAction *> actions;
    for (int i = 0; i < 30; ++i) {
        actions.append(new QAction(QStringLiteral("Action %1").arg(i), &window));
        first->addButton(actions.back());
    }
    window.resize(500, 150);
    window.show();
    // The second round handles layout work posted during the first, so the scroll range is settled
    // before it is read.
    QApplication::processEvents();
    QApplication::processEvents();
    auto *left = ribbon->findChild<QToolButton *>("RibbonScrollLeft");
    auto *right = ribbon->findChild<QToolButton *>("RibbonScrollRight");
    auto *bar = ribbon->findChild<QScrollArea *>("RibbonScroll")->horizontalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_TRUE(left->isHidden());
    EXPECT_FALSE(right->isHidden());
    right->click();
    EXPECT_EQ(bar->value(), 120);
    EXPECT_FALSE(left->isHidden());
    // A wheel notch over a tab scrolls the page 60 px to the left.
    QWheelEvent wheel(QPointF(3, 3), QPointF(3, 3), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(tabs(*ribbon)[0], &wheel);
    EXPECT_EQ(bar->value(), 60);
    // At the far end the click has nowhere left to scroll, and the right chevron is hidden.
    bar->setValue(bar->maximum());
    right->click();
    EXPECT_TRUE(right->isHidden());
    EXPECT_FALSE(left->isHidden());
    ribbon->setCollapsed(true);
    EXPECT_TRUE(left->isHidden() && right->isHidden());
    ribbon->setCollapsed(false);

    // Removing: a group made for a named tab takes its holder and rule along.
    RibbonGroup *held = ribbon->addGroupToTab("map", "Held");
    auto *page = qobject_cast<QHBoxLayout *>(first->parentWidget()->layout());
    const int before = page->count();
    ribbon->removeWidget(held);
    ribbon->removeWidget(nullptr);
    // Removed widgets are deleted later, and processEvents does not carry out such deletions here,
    // so they are sent explicitly before counting.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The holder is a single layout item with the rule inside it, so the count falls by one, not
    // two.
    EXPECT_EQ(page->count(), before - 1);
    RibbonGroup *second = ribbon->addGroup("Two");
    const int withSecond = page->count();
    ribbon->removeWidget(second);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(page->count(), withSecond - 1); // the rule in front of it stays
    // The last item is the stretch, so the leftover rule is the one before it.
    EXPECT_EQ(page->itemAt(page->count() - 2)->widget()->objectName(), QStringLiteral("RibbonRule"));
}
