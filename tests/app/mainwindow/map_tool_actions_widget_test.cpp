// The map tools as window commands: the globe's tool actions, the
// workbench's tool actions, their checked states following the globe's tool,
// the units choice and the point menu's tool entries.
#include "app/mainwindow/MainWindow.h"

#include "app/globe/GlobeView.h"
#include "ui/kit/Kit.h"
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/WorkbenchContext.h"
#include "app/workbench/WorkbenchDrawing.h"
#include "app/workbench/tools/MapTools.h"
#include "map/overlays/OverlayFactories.h"
#include "tests/app/mainwindow/RunningMapTools.h"
#include "tests/support/EngineServicesFixture.h"

#include <QAction>
#include <QActionGroup>
#include <QLabel>
#include <QMenu>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QWidgetAction>
#include <gtest/gtest.h>

using vesk::app::test::RunningMapTool;
using vesk::app::test::runningMapTools;
using vesk::app::test::startMapTool;

using namespace vesk::app::mainwindow;

namespace {

// Drives a whole MainWindow over fixture services and checks that the tool commands, the globe's
// current tool and the checked marks agree. Control usually starts at a QAction trigger or a point
// menu entry, passes to the globe or the workbench, and comes back as a checked state set from the
// globe's toolChanged signal. Globe tools are matched by number: the action at index i of
// globeToolActions stands for MapTool value i + 1. The tests share two pieces of state outside the
// window, the stored settings and the kit's menu runner, so the fixture resets both around them.
class MapToolActionsTest : public ::testing::Test {
protected:
    // The window reads the stored units choice while it is being built, so a value left by an
    // earlier run would break the check for imperial on a fresh profile.
    void SetUp() override { QSettings().clear(); }
    void TearDown() override
    {
        // The runner belongs to the kit and not to a window. One left installed would answer the
        // menus of the next test.
        vesk::ui::kit::setMenuRunner({});
        QSettings().clear();
    }
};

// Every workbench tool action in the order the workbench unchecks them.
std::vector<QAction *> workbenchTools(const vesk::app::workbench::GisWorkbench &workbench)
{
    // With the sixteen draw actions counted below this gives twenty entries. The route action is
    // not among them, so tests that need it must ask for it by itself.
    std::vector<QAction *> all{workbench.actions().identifyAction, workbench.actions().selectAction,
                               workbench.actions().lineOfSightAction, workbench.actions().editVerticesAction};
    // The map gives pairs of kind and action, and only the action is wanted here.
    for (const auto &[kind, action] : workbench.actions().drawActions)
        all.push_back(action);
    return all;
}

// Runs the point menu at a spot and picks the entry with this text.
void choosePointEntry(MainWindow &window, const QString &entry, double lat, double lon)
{
    // The entry text is captured by value because the runner stays installed after this function
    // returns, until another runner replaces it or TearDown removes it.
    vesk::ui::kit::setMenuRunner([entry](QMenu &menu, const QPoint &) -> QAction * {
        for (QAction *a : menu.actions())
            if (a->text() == entry)
                return a;
        // Null means that nothing was picked. A misspelt entry therefore does not fail here; it
        // shows up in the caller as a tool or signal that never came.
        return nullptr;
    });
    // The runner ignores the position it is handed, so only the latitude and longitude matter to
    // the outcome.
    window.showMapContextMenu(lat, lon, QPoint(10, 10));
}

} // namespace

// Looks up nine actions by their menu text, mnemonic ampersand included, and compares what a user
// sees of them with one table row each. A renamed menu entry fails at the lookup.
TEST_F(MapToolActionsTest, GlobeToolActionsAsATable)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    // A tooltip with a key is the tip, this separator and the key's text, as in "Measure a
    // distance along a line of clicks  ·  Ctrl+Shift+D".
    const QString dot = QStringLiteral("  \u00b7  ");
    struct Row {
        const char *text;
        const char *shortcut; // empty: none
        const char *iconText;
        const char *tip;
        bool checkable;
        // Counted from 1, so that 0 is free to mean that no tool belongs to the action.
        int tool; // its MapTool, 0 for a plain action
    };
    const Row rows[] = {
        {"Measure &Distance", "Ctrl+Shift+D", "Distance", "Measure a distance along a line of clicks", true, 1},
        {"Measure &Area", "Ctrl+Shift+A", "Area", "Measure the area inside a shape of clicks", true, 2},
        {"Measure &Bearing", "Ctrl+Shift+B", "Bearing", "The true and magnetic bearing from one click to the next", true, 3},
        {"Elevation &Profile", "Ctrl+Shift+E", "Profile", "The elevation profile along a line of clicks", true, 4},
        {"&Viewshed", "Ctrl+Shift+V", "Viewshed", "What can be seen from a point: click the observer's position", true, 5},
        {"Point &Info", "Ctrl+Shift+I", "Point Info",
         "A point's position in every format, its elevation and its daylight: click the ground", true, 6},
        {"Clear &Measurement", "", "Clear", "Take the measurement off the map", false, 0},
        {"Viewshed &Parameters", "", "Parameters", "The viewshed's radius and heights", false, 0},
        {"&Clear Viewshed", "", "Clear Viewshed", "Take the viewshed off the map", false, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        QAction *a = window.action(QString::fromUtf8(row.text));
        ASSERT_NE(a, nullptr);
        const QString shortcut = QString::fromLatin1(row.shortcut);
        // An empty string makes an empty key sequence, which equals the shortcut of an action that
        // has none, so the keyless rows need no branch.
        EXPECT_EQ(a->shortcut(), QKeySequence(shortcut));
        EXPECT_EQ(a->iconText(), QString::fromUtf8(row.iconText));
        // The tooltip is compared with the key exactly as the table spells it, so the spelling in
        // the table matters here as well as the key it stands for.
        EXPECT_EQ(a->toolTip(), shortcut.isEmpty() ? QString::fromUtf8(row.tip) : QString::fromUtf8(row.tip) + dot + shortcut);
        EXPECT_FALSE(a->icon().isNull());
        EXPECT_EQ(a->isCheckable(), row.checkable);
        EXPECT_FALSE(a->isChecked());
        // A shortcut answers only through a widget the action was added to. Being in the window's
        // own list makes the key work without its menu open, and keyless actions are kept out of
        // that list.
        EXPECT_EQ(window.actions().contains(a), !shortcut.isEmpty()) << "window-wide exactly when it has a key";
        // Distance is tool 1 and sits at index 0, Point Info is tool 6 and sits at index 5. The
        // three plain actions have no place in the array.
        if (row.tool)
            EXPECT_EQ(window.menus().globeToolActions[std::size_t(row.tool - 1)], a);
    }
}

// Covers ownership and keys first, then that starting one tool unchecks the previous one, whether
// both belong to the workbench or one belongs to the globe.
TEST_F(MapToolActionsTest, WorkbenchToolActionsBelongToTheWorkbench)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    vesk::app::workbench::GisWorkbench *workbench = window.workbench();
    EXPECT_EQ(workbench->actions().drawActions.size(), 16u) << "ten drawing tools and six field tools";
    for (QAction *action : workbenchTools(*workbench)) {
        SCOPED_TRACE(action->text().toStdString());
        EXPECT_TRUE(action->isCheckable());
        EXPECT_FALSE(action->isChecked());
        EXPECT_EQ(action->parent(), workbench) << "the workbench's own action";
        // Its key (draw Sector has none) answers anywhere in the window.
        EXPECT_EQ(window.actions().contains(action), !action->shortcut().isEmpty());
    }
    // The route action is missing from workbenchTools, so its existence, checkability and owner
    // are tested separately.
    ASSERT_NE(workbench->actions().routeAction, nullptr);
    EXPECT_TRUE(workbench->actions().routeAction->isCheckable());
    EXPECT_EQ(workbench->actions().routeAction->parent(), workbench);

    // Drawing: the action starts the tool (the globe reports an installed
    // tool) and is the only one checked; a second trigger puts it away.
    QAction *line = workbench->actions().drawAction(vesk::app::workbench::DrawKind::Line);
    QAction *polygon = workbench->actions().drawAction(vesk::app::workbench::DrawKind::Polygon);
    line->trigger();
    // The globe reports the same Interaction value whichever workbench tool is installed, so the
    // checked action is what tells Line from Polygon.
    EXPECT_EQ(window.globe()->currentTool(), vesk::app::globe::MapTool::Interaction);
    EXPECT_TRUE(line->isChecked());
    // Polygon is triggered while Line still runs, so the switch must uncheck Line without a step
    // through no tool.
    polygon->trigger();
    EXPECT_TRUE(polygon->isChecked());
    EXPECT_FALSE(line->isChecked());
    polygon->trigger();
    EXPECT_EQ(window.globe()->currentTool(), vesk::app::globe::MapTool::None);
    for (QAction *each : workbenchTools(*workbench))
        EXPECT_FALSE(each->isChecked()) << each->text().toStdString();

    // A measuring mode of the globe, or its point information, started while
    // a draw tool runs leaves no workbench tool checked.
    for (int globeTool : {0, 5}) {
        SCOPED_TRACE(globeTool);
        line->trigger();
        // Without this guard the later check that Line is unchecked would also pass if Line had
        // never started.
        ASSERT_TRUE(line->isChecked());
        window.menus().globeToolActions[std::size_t(globeTool)]->trigger();
        // Index 0 must give tool 1 and index 5 must give tool 6.
        EXPECT_EQ(int(window.globe()->currentTool()), globeTool + 1);
        EXPECT_FALSE(line->isChecked());
        // The second trigger ends the globe's tool, so the next round begins with nothing running.
        window.menus().globeToolActions[std::size_t(globeTool)]->trigger();
    }
}

TEST_F(MapToolActionsTest, NoKeyIsBoundTwice)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    // The window's actions and the workbench's (a child of the window).
    QHash<QString, QString> owner;
    // The search goes through the whole object tree below the window. That is how it meets the
    // workbench's actions, whose parent is the workbench and not the window.
    for (QAction *a : window.findChildren<QAction *>()) {
        // Keyless actions would otherwise share the empty string as their key and be reported as
        // clashes.
        if (a->shortcut().isEmpty())
            continue;
        // Portable text spells a key the same on every platform, which the two lookups at the end
        // rely on.
        const QString key = a->shortcut().toString(QKeySequence::PortableText);
        EXPECT_FALSE(owner.contains(key)) << key.toStdString() << ": " << owner.value(key).toStdString() << " and "
                                          << a->text().toStdString();
        // Inserting replaces an earlier owner, so if three actions shared a key, the third would
        // be reported against the second.
        owner.insert(key, a->text());
    }
    // These two lookups also prove that the loop really found keyed actions; an empty search would
    // pass the clash check without testing anything.
    EXPECT_EQ(owner.value(QStringLiteral("Ctrl+Shift+V")), QStringLiteral("&Viewshed"));
    EXPECT_EQ(owner.value(QStringLiteral("Ctrl+Shift+I")), QStringLiteral("Point &Info"));
}

// Goes through the globe tools one at a time. A first trigger must start the tool and check its
// action alone, and a second must end it and clear the mark.
TEST_F(MapToolActionsTest, TriggeringAToolActionRequestsItsToolAndASecondTriggerEndsIt)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    const auto &tools = window.menus().globeToolActions;
    for (std::size_t i = 0; i < tools.size(); ++i) {
        SCOPED_TRACE(tools[i]->text().toStdString());
        tools[i]->trigger();
        EXPECT_EQ(int(window.globe()->currentTool()), int(i) + 1);
        for (std::size_t j = 0; j < tools.size(); ++j)
            EXPECT_EQ(tools[j]->isChecked(), i == j) << tools[j]->text().toStdString();
        tools[i]->trigger();
        EXPECT_EQ(window.globe()->currentTool(), vesk::app::globe::MapTool::None);
        EXPECT_FALSE(tools[i]->isChecked());
    }
    // One tool replaces another.
    tools[0]->trigger();
    // The bearing tool is triggered with no second trigger of the distance tool, so the
    // replacement itself has to clear the first mark.
    tools[2]->trigger();
    EXPECT_EQ(window.globe()->currentTool(), vesk::app::globe::MapTool::Bearing);
    EXPECT_FALSE(tools[0]->isChecked());
    EXPECT_TRUE(tools[2]->isChecked());
}

TEST_F(MapToolActionsTest, PanAndLookPutsAwayWhateverToolRuns)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    QAction *panAndLook = window.action(QStringLiteral("&Pan and Look"));
    ASSERT_NE(panAndLook, nullptr);
    vesk::app::globe::GlobeView *globe = window.globe();
    for (const RunningMapTool &c : runningMapTools(window)) {
        SCOPED_TRACE(c.name);
        startMapTool(*globe, c);
        // The guards before the trigger show that the tool was running and marked. Otherwise
        // finding no tool afterwards would prove nothing.
        ASSERT_EQ(globe->currentTool(), c.running);
        ASSERT_TRUE(c.start->isChecked());
        panAndLook->trigger();
        EXPECT_EQ(globe->currentTool(), vesk::app::globe::MapTool::None);
        // Both parts of the measurement are checked, since an inactive one could still hold its
        // clicked points.
        EXPECT_FALSE(globe->measurement().active) << "no measurement is left on the map";
        EXPECT_TRUE(globe->measurement().points.empty());
        EXPECT_FALSE(c.start->isChecked());
    }
    // With nothing running it does nothing.
    panAndLook->trigger();
    EXPECT_EQ(globe->currentTool(), vesk::app::globe::MapTool::None);
}

// Sends the globe's signal by hand and checks that the marks are corrected silently. If correcting
// a mark fired an action's handler, following a tool change could itself start or end a tool.
TEST_F(MapToolActionsTest, CheckedStatesFollowTheGlobesToolWithoutFiringHandlers)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    const auto &globeTools = window.menus().globeToolActions;
    const std::vector<QAction *> benchTools = workbenchTools(*window.workbench());
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (QAction *a : globeTools) {
        // Both signals are watched on the globe's actions because setChecked emits toggled without
        // triggered, so a spy on triggered alone would miss a sync that sets marks with signals
        // on.
        spies.push_back(std::make_unique<QSignalSpy>(a, &QAction::triggered));
        spies.push_back(std::make_unique<QSignalSpy>(a, &QAction::toggled));
    }
    for (QAction *a : benchTools)
        spies.push_back(std::make_unique<QSignalSpy>(a, &QAction::triggered));

    struct Case {
        int tool;
        int checkedGlobeAction; // 1..6, 0 for none
        bool workbenchToolKept; // a checked workbench action stays checked
    };
    // Values 1 to 6 each light their own globe action. Value 7 lights none and is the only one
    // that lets a workbench action stay checked, while 0, 8 and -1 clear both sides.
    const Case cases[] = {
        {0, 0, false}, {1, 1, false}, {2, 2, false}, {3, 3, false}, {4, 4, false},
        {5, 5, false}, {6, 6, false}, {7, 0, true},  {8, 0, false}, {-1, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tool);
        // Start from the opposite state everywhere.
        for (QAction *a : globeTools) {
            // Blocking keeps this preparation out of the spies' counts. The former blocking state
            // is put back before the signal is sent, so what the sync does is counted.
            const bool blocked = a->blockSignals(true);
            a->setChecked(true);
            a->blockSignals(blocked);
        }
        // One workbench action stands for its side. Checking it beforehand makes the difference
        // between kept and cleared visible.
        QAction *select = window.workbench()->actions().selectAction;
        const bool blocked = select->blockSignals(true);
        select->setChecked(true);
        select->blockSignals(blocked);

        // Only the signal is emitted and no tool is started through the globe, so the marks must
        // follow the value carried by the signal. That also allows values with no tool action
        // behind them.
        emit window.globe()->toolChanged(vesk::app::globe::MapTool(c.tool));
        // For tool 4 only index 3 may stay checked. When the expected action is 0 no index
        // matches, since i + 1 starts at 1, and all of them must be clear.
        for (std::size_t i = 0; i < globeTools.size(); ++i)
            EXPECT_EQ(globeTools[i]->isChecked(), int(i) + 1 == c.checkedGlobeAction) << globeTools[i]->text().toStdString();
        EXPECT_EQ(select->isChecked(), c.workbenchToolKept);
    }
    for (const auto &spy : spies)
        EXPECT_EQ(spy->count(), 0) << "the sync fires no action handler";
    // The test itself never checks these, so a mark on one could only have come from the sync. The
    // select action is left out because the cases above set and judge it.
    for (QAction *a : benchTools)
        if (a != window.workbench()->actions().selectAction)
            EXPECT_FALSE(a->isChecked()) << a->text().toStdString();
}

// Uses two windows one after the other. The first is destroyed at the end of its block, and the
// choice it stored last is what the second must start with.
TEST_F(MapToolActionsTest, UnitsReachTheGlobeTheWorkbenchAndTheSetting)
{
    {
        MainWindow window{vesk::test::engineServicesWithOverlays()};
        EXPECT_TRUE(window.menus().imperialAction->isChecked()) << "imperial on a fresh profile";
        EXPECT_FALSE(window.menus().metricAction->isChecked());
        EXPECT_FALSE(window.globe()->metric());
        EXPECT_FALSE(window.workbench()->parts().drawing->metric());
        EXPECT_EQ(window.menus().imperialAction->actionGroup(), window.menus().metricAction->actionGroup());
        EXPECT_TRUE(window.menus().metricAction->actionGroup()->isExclusive());

        // The settings menu: the "Units" heading, then Imperial and Metric.
        const QList<QAction *> rows = window.menus().settingsMenu->actions();
        // The next checks index rows 0 to 2, so fewer rows must stop the test. Further settings
        // may follow them.
        ASSERT_GE(rows.size(), 3);
        auto *heading = qobject_cast<QWidgetAction *>(rows[0]);
        ASSERT_NE(heading, nullptr);
        auto *label = qobject_cast<QLabel *>(heading->defaultWidget());
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QStringLiteral("UNITS"));
        EXPECT_EQ(rows[1], window.menus().imperialAction);
        EXPECT_EQ(rows[2], window.menus().metricAction);
        EXPECT_EQ(window.menus().imperialAction->text(), QStringLiteral("&Imperial (mi, ft)"));
        EXPECT_EQ(window.menus().metricAction->text(), QStringLiteral("&Metric (km, m)"));

        struct Step {
            QAction *choose;
            bool metric;
        };
        // Each choice is repeated once to show that choosing the checked unit again does not
        // uncheck it. The last step goes back to metric because the second window below expects
        // that value in the settings.
        const Step steps[] = {{window.menus().metricAction, true},
                              {window.menus().metricAction, true},
                              {window.menus().imperialAction, false},
                              {window.menus().imperialAction, false},
                              {window.menus().metricAction, true}};
        for (const Step &step : steps) {
            SCOPED_TRACE(step.choose->text().toStdString());
            step.choose->trigger();
            EXPECT_EQ(window.menus().metricAction->isChecked(), step.metric);
            EXPECT_EQ(window.menus().imperialAction->isChecked(), !step.metric);
            EXPECT_EQ(window.globe()->metric(), step.metric);
            EXPECT_EQ(window.workbench()->parts().drawing->metric(), step.metric);
            EXPECT_EQ(QSettings().value(QStringLiteral("display/metric")).toBool(), step.metric);
        }
    }
    {
        // A stored metric choice starts checked and reaches the globe and the
        // workbench at construction.
        MainWindow window{vesk::test::engineServicesWithOverlays()};
        EXPECT_TRUE(window.menus().metricAction->isChecked());
        EXPECT_TRUE(window.globe()->metric());
        EXPECT_TRUE(window.workbench()->parts().drawing->metric());

        // Without kept settings the display changes and nothing is written.
        window.setKeepSettings(false);
        window.menus().imperialAction->trigger();
        EXPECT_FALSE(window.globe()->metric());
        EXPECT_FALSE(window.workbench()->parts().drawing->metric());
        // The stored value is still the metric choice from the first window, although this window
        // now shows imperial.
        EXPECT_TRUE(QSettings().value(QStringLiteral("display/metric")).toBool());
    }
}

TEST_F(MapToolActionsTest, PointMenuToolEntries)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    QStringList entries;
    // This runner only writes down the menu and picks nothing, so listing the entries starts no
    // tool.
    vesk::ui::kit::setMenuRunner([&](QMenu &menu, const QPoint &) -> QAction * {
        // An enabled entry is noted by its text and a separator as a dash. A disabled entry meets
        // neither condition and is left out, so the expected list holds just what can be chosen at
        // this spot.
        for (QAction *a : menu.actions())
            if (!a->isSeparator() && a->isEnabled())
                entries << a->text();
            else if (a->isSeparator())
                entries << QStringLiteral("-");
        return nullptr;
    });
    window.showMapContextMenu(44.428, -110.5885, QPoint(10, 10));
    EXPECT_EQ(entries,
              (QStringList{"Point Info Here", "Copy Coordinates", "Share This Point as a QR Code", "Center Map Here", "-",
                           "Measure From Here", "Viewshed From Here", "-", "Add Point Here", "Convert Coordinates Here"}));

    // Point Info Here: point information for exactly this spot.
    QSignalSpy inspected(window.globe(), &vesk::app::globe::GlobeView::pointInspected);
    // This call installs its own runner in place of the listing one. The coordinates have more
    // decimals than a display would need, so the exact comparison below would catch a spot rounded
    // on the way.
    choosePointEntry(window, QStringLiteral("Point Info Here"), 44.4280012, -110.58851);
    ASSERT_EQ(inspected.count(), 1);
    EXPECT_EQ(inspected[0][0].toDouble(), 44.4280012);
    EXPECT_EQ(inspected[0][1].toDouble(), -110.58851);

    // Measure From Here: a distance measurement whose first point is the
    // spot, with the Distance action checked through the sync.
    window.menus().globeToolActions[1]->trigger(); // an area measurement running before
    // The area tool is still running here, so the entry has to replace it and begin with one new
    // point at the spot.
    choosePointEntry(window, QStringLiteral("Measure From Here"), 10.5, 20.25);
    EXPECT_EQ(window.globe()->currentTool(), vesk::app::globe::MapTool::Distance);
    ASSERT_EQ(window.globe()->measurement().points.size(), 1u);
    EXPECT_EQ(window.globe()->measurement().points[0].lat, 10.5);
    EXPECT_EQ(window.globe()->measurement().points[0].lon, 20.25);
    EXPECT_TRUE(window.menus().globeToolActions[0]->isChecked());
    EXPECT_FALSE(window.menus().globeToolActions[1]->isChecked());

    // Viewshed From Here places the observer: the placing tool ends.
    window.menus().globeToolActions[4]->trigger();
    // Shows that the placing tool was running, without which the last check would pass even if the
    // entry did nothing.
    ASSERT_EQ(window.globe()->currentTool(), vesk::app::globe::MapTool::Viewshed);
    choosePointEntry(window, QStringLiteral("Viewshed From Here"), 10.5, 20.25);
    // Only the end of the viewshed tool is required; the check leaves open which tool value
    // follows.
    EXPECT_NE(window.globe()->currentTool(), vesk::app::globe::MapTool::Viewshed);
}
