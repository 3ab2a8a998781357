// The command bar's "More tabs" menu opens, lists the tabs that did not fit
// and switches to the one chosen.
#include "app/kit/CommandBar.h"
#include "tests/app/kit/TabStrip.h"
#include "ui/kit/Kit.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace vesk::app::kit;
using vesk::test::makeTabs;

namespace {

struct RunnerReset {
    ~RunnerReset() { vesk::ui::kit::setMenuRunner({}); }
};

} // namespace

TEST(OverflowMenu, OpensWithTheHiddenTabsAndSwitchesToTheChosenOne)
{
    RunnerReset reset;
    QMenu menu;
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    auto &bar = *new CommandBar(&menu, &menu);
    column->addWidget(&bar);
    QList<QToolButton *> tabs;
    bar.setTabHost(makeTabs({"Home", "Map", "Analysis", "Team", "Drones", "Offline"}, tabs));
    window.resize(2000, 36);
    window.show();
    QApplication::processEvents();
    window.resize(200, 36);
    QApplication::processEvents();
    auto *overflow = bar.findChild<QToolButton *>(QStringLiteral("TabOverflow"));
    ASSERT_NE(overflow, nullptr);
    ASSERT_FALSE(overflow->isHidden());

    QStringList hidden;
    for (QToolButton *tab : tabs)
        if (tab->isHidden())
            hidden << tab->text();
    ASSERT_TRUE(hidden.contains(QStringLiteral("Offline")));

    QStringList offered;
    int opened = 0;
    QPoint openedAt;
    vesk::ui::kit::setMenuRunner([&](QMenu &shown, const QPoint &at) -> QAction * {
        ++opened;
        openedAt = at;
        QAction *pick = nullptr;
        for (QAction *entry : shown.actions()) {
            offered << entry->text();
            if (entry->text() == QLatin1String("Offline"))
                pick = entry;
        }
        return pick;
    });
    overflow->click();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(offered, hidden); // the hidden tabs, in tab order
    EXPECT_EQ(openedAt, overflow->mapToGlobal(QPoint(0, overflow->height())));
    EXPECT_TRUE(tabs.last()->isChecked());
    EXPECT_FALSE(tabs.first()->isChecked());

    // A disabled choice does not fire.
    tabs.first()->click();
    vesk::ui::kit::setMenuRunner([](QMenu &shown, const QPoint &) -> QAction * {
        QAction *last = shown.actions().constLast();
        last->setEnabled(false);
        return last;
    });
    overflow->click();
    EXPECT_TRUE(tabs.first()->isChecked());
    tabs.last()->click();

    // Dismissed: nothing changes.
    vesk::ui::kit::setMenuRunner([](QMenu &, const QPoint &) -> QAction * { return nullptr; });
    overflow->click();
    EXPECT_TRUE(tabs.last()->isChecked());
    // The clock and the connected button are the status bar's; here they join the window.
    bar.connectedButton()->setParent(&window);
    bar.clockLabel()->setParent(&window);
}
