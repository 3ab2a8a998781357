// The workbench inside the main window: its contents list on the Contents
// page with a row per layer, the row menu and double-click reaching the
// workbench; the draw colour written only while the window keeps settings;
// the tools pane opened through the workbench.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QSettings>
#include <QTest>

#include "ui/kit/Kit.h"
#include "app/kit/SidePanel.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/owners/StatusBarOwner.h"
#include "app/workbench/GisLayerList.h"
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/WorkbenchContext.h"
#include "app/workbench/WorkbenchDrawing.h"
#include "app/workbench/WorkbenchResults.h"
#include "app/workbench/panes/SymbologyPane.h"
#include "geoprocessing/ui/GeoprocessingPane.h"
#include "gis/document/GisDocument.h"
#include "map/overlays/OverlayFactories.h"
#include "tests/support/EngineServicesFixture.h"

using vesk::app::workbench::GisLayerList;
using vesk::app::workbench::GisWorkbench;
using vesk::app::workbench::detail::LayerRow;

using namespace vesk::app::mainwindow;
using vesk::gis::GeometryKind;

namespace {

// Settings are emptied before and after the test body, so a colour stored by one test cannot
// change what the next one reads. The tests build their MainWindow in the body, after SetUp, so
// the window starts with empty settings and with the two service addresses already in the
// environment.
class InWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        QSettings().clear();
        // Every outside service on a closed local port.
        qputenv("VESK_TERRAIN_URL", "http://127.0.0.1:9/{z}/{x}/{y}.webp");
        qputenv("VESK_OPENFREEMAP_URL", "http://127.0.0.1:9/planet");
    }
    void TearDown() override { QSettings().clear(); }

    // Ids count from 1 while the loop counts from 0: three points get ids 1, 2 and 3 and first
    // coordinates 10, 11 and 12, with 45 as the second. A count of 0 gives a named, empty set.
    static vesk::gis::FeatureSet points(const std::string &name, int count)
    {
        vesk::gis::FeatureSet set;
        set.name = name;
        set.kind = GeometryKind::Point;
        for (int i = 0; i < count; ++i)
            set.features.push_back({i + 1, vesk::gis::makePoint(10.0 + i, 45.0), {}});
        return set;
    }
    // Returns the rows in child order, which the tests read as top of the list first. The pointers
    // are borrowed from the list, so call this again after a layer is added or removed.
    static std::vector<LayerRow *> rows(GisLayerList *list)
    {
        // Rows added to a shown list are shown from the event loop.
        QCoreApplication::processEvents();
        // processEvents leaves deleteLater requests pending when called at this loop level.
        // Without this flush, rows waiting for deletion would still be found below and counted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::vector<LayerRow *> out;
        for (auto *row : list->findChildren<LayerRow *>(Qt::FindDirectChildrenOnly))
            out.push_back(row);
        return out;
    }
    // Shows the window at 1200 × 800, keeping none of its settings.
    static void showWithoutSettings(MainWindow &window)
    {
        // Set before the resize and the show, so neither happens while the window is keeping
        // settings. A failed assertion here only leaves this helper, which is why callers wrap the
        // call in ASSERT_NO_FATAL_FAILURE.
        window.keepSettings = false;
        window.resize(1200, 800);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // Matches the whole text of a label at any depth below the row, so "Upper" does not match a
    // label reading "Upper (3)".
    static bool shows(QWidget *row, const QString &text)
    {
        for (auto *label : row->findChildren<QLabel *>())
            if (label->text() == text)
                return true;
        return false;
    }
};

} // namespace

TEST_F(InWindow, ContentsListShowsTheLayersAndReachesTheWorkbench)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    ASSERT_NO_FATAL_FAILURE(showWithoutSettings(window));
    GisWorkbench *bench = window.workbench();
    GisLayerList *list = bench->panes().layerList;
    ASSERT_NE(list, nullptr);
    // On the Contents page, under its "Layers" heading, and shown.
    ASSERT_TRUE(window.shell().contentsPanel->isAncestorOf(list));
    EXPECT_TRUE(list->isVisible());
    bool heading = false;
    for (auto *label : window.shell().contentsPanel->findChildren<QLabel *>())
        heading = heading || label->text().compare("Layers", Qt::CaseInsensitive) == 0;
    EXPECT_TRUE(heading);

    // Each added layer goes on top of the earlier ones, so "Upper" is added second and is expected
    // as row 0.
    bench->addFeatures(points("Lower", 2), QString(), std::nullopt);
    bench->addFeatures(points("Upper", 3), QString(), std::nullopt);
    auto r = rows(list);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_TRUE(shows(r[0], "Upper"));
    EXPECT_TRUE(shows(r[1], "Lower"));
    EXPECT_TRUE(r[0]->isVisible());

    // A right-click on a row opens that layer's menu; its Remove removes that layer.
    const uint64_t lower = bench->document()->layers().front()->id;
    // The document keeps its layers bottom first and the list shows them top first, so
    // layers().front() and r[1] are the same layer. Its id is copied before the removal, because
    // the layer itself is gone afterwards.
    QContextMenuEvent context(QContextMenuEvent::Mouse, QPoint(5, 5), r[1]->mapToGlobal(QPoint(5, 5)));
    // sendEvent returns once the row has handled the event. The menu therefore has to open without
    // blocking, or the lookup of the active popup would not be reached.
    QApplication::sendEvent(r[1], &context);
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    QStringList entries;
    QAction *remove = nullptr;
    for (QAction *action : menu->actions()) {
        entries << action->text();
        if (action->text() == "Remove")
            remove = action;
    }
    EXPECT_TRUE(entries.contains("Zoom to Layer")) << entries.join(", ").toStdString();
    ASSERT_NE(remove, nullptr);
    // Triggering the action from code runs its handlers at once but does not close the popup, so
    // the menu is closed separately.
    remove->trigger();
    menu->close();
    ASSERT_EQ(bench->document()->layers().size(), 1u);
    EXPECT_EQ(bench->document()->layerConst(lower), nullptr);
    // Fetched again because the earlier vector still holds a pointer to the removed layer's row.
    r = rows(list);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(shows(r[0], "Upper"));

    // A double-click opens the layer's symbology on the side panel.
    QMouseEvent twice(QEvent::MouseButtonDblClick, QPointF(5, 5), r[0]->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                      Qt::LeftButton, {});
    QApplication::sendEvent(r[0], &twice);
    EXPECT_TRUE(window.shell().sidePanel->isVisible());
    EXPECT_TRUE(bench->panes().symbologyPane->isVisible());
}

TEST_F(InWindow, DrawColourIsKeptOnlyWhileTheWindowKeepsSettings)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    window.setKeepSettings(false);
    // The setter and the menu are two ways to choose a colour, and both have to respect the
    // switch.
    window.workbench()->parts().drawing->setDrawColour("#3B82F6");
    EXPECT_FALSE(QSettings().contains("draw/colour"));
    QMenu *menu = window.workbench()->parts().drawing->makeDrawColourMenu(&window);
    menu->actions().at(3)->trigger(); // Green
    EXPECT_FALSE(QSettings().contains("draw/colour"));

    window.setKeepSettings(true);
    // The menu was made while settings were off and Green is already the current colour. The write
    // is still expected, so the switch has to be read at the time of the click and an unchanged
    // colour must not skip the store.
    menu->actions().at(3)->trigger();
    EXPECT_EQ(QSettings().value("draw/colour").toString(), "#22C55E");
}

TEST_F(InWindow, ToolsPaneIsTheWorkbenchsToOpen)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    ASSERT_NO_FATAL_FAILURE(showWithoutSettings(window));
    GisWorkbench *bench = window.workbench();
    auto *pane = window.findChild<vesk::geoprocessing::ui::GeoprocessingPane *>();
    ASSERT_NE(pane, nullptr);
    // The workbench has to hold the very pane found in the window, not a second one, since the
    // checks below act on it through both routes.
    EXPECT_EQ(bench->parts().results->geoprocessingPane(), pane);
    EXPECT_FALSE(pane->isVisible());
    EXPECT_TRUE(bench->parts().results->openToolById("buffer"));
    EXPECT_TRUE(pane->isVisible());
    ASSERT_NE(pane->currentTool(), nullptr);
    EXPECT_EQ(pane->currentTool()->id, "buffer");

    // A run's output reaches the document and the window's log.
    vesk::geoprocessing::tools::ToolOutput output;
    // Built by hand instead of running the buffer tool, so the test covers only what happens to a
    // finished output.
    output.layers.resize(1);
    output.layers[0].name = "Buffered";
    output.layers[0].kind = GeometryKind::Point;
    output.layers[0].features.push_back({1, vesk::gis::makePoint(1, 2), {}});
    output.message = "one   feature";
    // The output is moved in and must not be read afterwards. The tool pointer was checked for
    // null above.
    pane->addOutput(*pane->currentTool(), std::move(output));
    ASSERT_EQ(bench->document()->layers().size(), 1u);
    EXPECT_EQ(bench->document()->layers().front()->name, "Buffered");
    ASSERT_FALSE(window.statusBarOwner()->logLines().isEmpty());
    // The run of three spaces in the message comes out as one space in the log. Comparing the end
    // of the line leaves room for whatever the log puts in front.
    EXPECT_TRUE(window.statusBarOwner()->logLines().back().endsWith("Buffer finished: one feature"))
        << window.statusBarOwner()->logLines().back().toStdString();
}
