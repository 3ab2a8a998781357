/*
 * Exercises a CommandBar: its notification bell, the connected and clock widgets, the window
 * buttons, the ribbon collapse button and the way it gives up space when narrow. Parts are found
 * by object name or accessor, and their texts, tooltips and styles are compared after each setter.
 * Layout results are read only after the bar is shown and events have been processed. The
 * connected button and the clock label have no parent, so each test that makes a bar deletes them
 * itself at the end.
 */
#include "app/kit/CommandBar.h"
#include "tests/app/kit/TabStrip.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace vesk::app::kit;
using vesk::test::makeTabs;

namespace {

// Gives null when no tool button has that object name; most callers use the result unchecked, so a
// renamed button would crash the test.
QToolButton *button(CommandBar &bar, const char *name) { return bar.findChild<QToolButton *>(QString::fromLatin1(name)); }

} // namespace

TEST(CommandBarTest, BellConnectedAndWindowState)
{
    // The menus are declared before the bar, which holds pointers to them, so they are destroyed
    // after it.
    QMenu mainMenu, settingsMenu;
    CommandBar bar(&mainMenu, &settingsMenu);
    QToolButton *bell = button(bar, "NotificationBell");
    ASSERT_NE(bell, nullptr);
    struct Case {
        int count;
        const char *text;
        const char *tip;
        bool unread;
    };
    // Zero and negative counts both mean nothing unread. From 100 on the badge stops at 99+, while
    // the tooltip keeps the full number, as in 1000.
    const Case cases[] = {
        {0, "", "Notifications", false},
        {-3, "", "Notifications", false},
        {1, "1", "1 new notification", true},
        {2, "2", "2 new notifications", true},
        {99, "99", "99 new notifications", true},
        {100, "99+", "100 new notifications", true},
        {1000, "99+", "1000 new notifications", true},
    };
    for (const Case &c : cases) {
        bar.setUnread(c.count);
        EXPECT_EQ(bell->text(), QString::fromLatin1(c.text)) << c.count;
        EXPECT_EQ(bell->toolTip(), QString::fromLatin1(c.tip)) << c.count;
        EXPECT_EQ(bell->property("unread").toBool(), c.unread) << c.count;
        // Without a number the bell shows its icon alone, so no room is kept for an empty text.
        EXPECT_EQ(bell->toolButtonStyle(), c.unread ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
        EXPECT_FALSE(bell->icon().isNull());
    }
    for (const int n : {0, 1, 12}) {
        bar.setConnected(n);
        EXPECT_EQ(bar.connectedButton()->text(), QStringLiteral("%1 connected").arg(n));
    }
    // Nothing in the bar owns these two, as the missing parents show, hence the explicit deletes
    // that follow.
    EXPECT_EQ(bar.connectedButton()->parent(), nullptr);
    EXPECT_EQ(bar.clockLabel()->parent(), nullptr);
    delete bar.connectedButton();
    delete bar.clockLabel();

    EXPECT_EQ(bar.accountButton()->text(), QStringLiteral("Sign In"));
    QToolButton *maximize = button(bar, "WindowMaximize");
    bar.setMaximized(true);
    EXPECT_EQ(maximize->toolTip(), QStringLiteral("Restore Down"));
    bar.setMaximized(false);
    EXPECT_EQ(maximize->toolTip(), QStringLiteral("Maximize"));
    for (const char *name : {"WindowMinimize", "WindowMaximize", "WindowClose"})
        EXPECT_EQ(button(bar, name)->property("role").toString(), QStringLiteral("window"));

    // The spies have to be connected before the clicks, because QSignalSpy records only what is
    // emitted after it was created.
    QSignalSpy bellSpy(&bar, &CommandBar::bellClicked), minSpy(&bar, &CommandBar::minimizeRequested),
        maxSpy(&bar, &CommandBar::maximizeRequested), closeSpy(&bar, &CommandBar::closeRequested);
    bell->click();
    button(bar, "WindowMinimize")->click();
    button(bar, "WindowMaximize")->click();
    button(bar, "WindowClose")->click();
    // Four signals in all with one of them the close request leaves three for the other buttons.
    EXPECT_EQ(bellSpy.count() + minSpy.count() + maxSpy.count() + closeSpy.count(), 4);
    EXPECT_EQ(closeSpy.count(), 1);
}

TEST(CommandBarTest, ClockInsetAndWindowButtons)
{
    // The clock has capital day and month names, a two-digit year and two spaces before the time.
    EXPECT_EQ(CommandBar::clockText(QDateTime(QDate(2026, 12, 16), QTime(5, 59, 21))), QStringLiteral("WED 16 DEC 26  05:59:21"));
    QMenu menu;
    CommandBar bar(&menu, &menu);
    EXPECT_EQ(bar.height(), 36);
    // The inset is added to the height instead of being taken from the row: 36 + 8 = 44, with the
    // row starting at y = 8.
    bar.setTopInset(8);
    EXPECT_EQ(bar.minimumHeight(), 44);
    bar.resize(900, 44);
    bar.show();
    QApplication::processEvents();
    EXPECT_EQ(bar.findChild<QWidget *>("CommandRow")->y(), 8);
    QWidget *row = bar.findChild<QWidget *>("CommandRow");
    bar.setWindowButtonsVisible(true);
    // With window buttons the right margin drops to 0 so that they reach the edge; without them it
    // is 6.
    EXPECT_EQ(row->layout()->contentsMargins(), QMargins(4, 0, 0, 0));
    EXPECT_FALSE(bar.findChild<QWidget *>("WindowButtons")->isHidden());
    bar.setWindowButtonsVisible(false);
    EXPECT_EQ(row->layout()->contentsMargins(), QMargins(4, 0, 6, 0));
    delete bar.connectedButton();
    delete bar.clockLabel();
}

TEST(CommandBarTest, CollapseButtonMirrorsTheAction)
{
    QMenu menu;
    CommandBar bar(&menu, &menu);
    // Declared after the bar and so destroyed first: the bar has to cope with its action going
    // away.
    QAction collapse;
    collapse.setCheckable(true);
    QToolButton *b = button(bar, "RibbonCollapse");
    EXPECT_TRUE(b->isHidden());
    bar.setCollapseAction(&collapse);
    EXPECT_FALSE(b->isHidden());
    EXPECT_EQ(b->toolTip(), QString::fromUtf8("Collapse the ribbon to its tab names, for more map  \u00b7  Ctrl+F1"));
    // The click must pass through to the action, and the tooltip follows the action's state.
    // Unchecking the action directly then tests the way back.
    b->click();
    EXPECT_TRUE(collapse.isChecked());
    EXPECT_EQ(b->toolTip(), QString::fromUtf8("Show the ribbon  \u00b7  Ctrl+F1"));
    collapse.setChecked(false);
    EXPECT_EQ(b->toolTip(), QString::fromUtf8("Collapse the ribbon to its tab names, for more map  \u00b7  Ctrl+F1"));
    delete bar.connectedButton();
    delete bar.clockLabel();
}

TEST(CommandBarTest, NarrowingDropsTextsThenTabsFromTheRight)
{
    QMenu menu;
    CommandBar bar(&menu, &menu);
    QList<QToolButton *> tabs;
    // makeTabs fills `tabs` from left to right, so index 2 is Analysis and the last one is
    // Offline.
    bar.setTabHost(makeTabs({"Home", "Map", "Analysis", "Team", "Drones", "Offline"}, tabs));
    QAction layers(QStringLiteral("Layers panel"));
    QToolButton *action = bar.addTabAction(&layers);
    EXPECT_EQ(action->objectName(), QStringLiteral("TabAction"));
    bar.resize(2000, 36);
    bar.show();
    QApplication::processEvents();
    // Asks isHidden and not isVisible, so that only tabs the bar has hidden itself are listed.
    auto hidden = [&] {
        QStringList names;
        for (QToolButton *t : tabs)
            if (t->isHidden())
                names << t->text();
        return names;
    };
    EXPECT_TRUE(hidden().isEmpty());
    EXPECT_EQ(action->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    EXPECT_TRUE(button(bar, "TabOverflow")->isHidden());

    tabs[2]->setChecked(true); // the current tab is never hidden
    QApplication::processEvents();
    // 200 pixels are too few even without texts, so the bar must go through both stages: icons
    // only, then tabs moved out behind the overflow button. Offline is the rightmost tab and
    // therefore goes first.
    bar.resize(200, 36);
    QApplication::processEvents();
    EXPECT_EQ(action->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_EQ(bar.accountButton()->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_FALSE(button(bar, "TabOverflow")->isHidden());
    EXPECT_FALSE(tabs[2]->isHidden());
    EXPECT_FALSE(hidden().isEmpty());
    EXPECT_TRUE(hidden().contains("Offline"));

    // Widening must undo both stages, in texts and tabs alike.
    bar.resize(2000, 36);
    QApplication::processEvents();
    EXPECT_TRUE(hidden().isEmpty());
    EXPECT_EQ(action->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    EXPECT_TRUE(button(bar, "TabOverflow")->isHidden());

    // Caption points: empty surface yes, any button no.
    const QPoint onTab = tabs[0]->mapTo(&bar, QPoint(3, 3));
    // Points are mapped into the bar's own coordinates, which isCaptionPoint expects. The rule is
    // not a button, so it counts as empty surface.
    const QPoint onRule = bar.findChild<QWidget *>("CommandRule")->mapTo(&bar, QPoint(0, 5));
    const QPoint onBell = button(bar, "NotificationBell")->mapTo(&bar, QPoint(5, 5));
    const QPoint stretch = action->mapTo(&bar, QPoint(-20, 10)); // just left of the first pane action
    EXPECT_FALSE(bar.isCaptionPoint(onTab));
    EXPECT_FALSE(bar.isCaptionPoint(onBell));
    EXPECT_TRUE(bar.isCaptionPoint(onRule));
    EXPECT_TRUE(bar.isCaptionPoint(stretch));
    delete bar.connectedButton();
    delete bar.clockLabel();
}
