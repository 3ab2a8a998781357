// Esc on a shown window: the window's "Pan and Look" key takes it before the
// map does, so it must put away whatever tool runs on the map; from the
// search field the first Esc only hands the focus to the map.
#include "app/mainwindow/MainWindow.h"

#include "app/globe/GlobeView.h"
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/tools/MapTools.h"
#include "map/overlays/OverlayFactories.h"
#include "tests/app/mainwindow/RunningMapTools.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/EngineServicesFixture.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using vesk::app::test::RunningMapTool;
using vesk::app::test::runningMapTools;
using vesk::app::test::startMapTool;

using namespace vesk::app::mainwindow;

TEST(PanAndLookGl, EscOnTheWindowPutsAwayTheRunningTool)
{
    qputenv("VESK_TERRAIN_URL", "http://127.0.0.1:9/{z}/{x}/{y}.webp");
    qputenv("VESK_OPENFREEMAP_URL", "http://127.0.0.1:9/planet");
    QSettings().clear();
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    window.setKeepSettings(false);
    window.resize(1100, 750);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    vesk::app::globe::GlobeView *globe = window.globe();
    QAction *panAndLook = window.action(QStringLiteral("&Pan and Look"));
    ASSERT_NE(panAndLook, nullptr);
    QSignalSpy pans(panAndLook, &QAction::triggered);
    const auto &tools = window.menus().globeToolActions;

    for (const RunningMapTool &c : runningMapTools(window)) {
        SCOPED_TRACE(c.name);
        startMapTool(*globe, c);
        ASSERT_EQ(globe->currentTool(), c.running);
        globe->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(vesk::test::waitUntil([&] { return globe->hasFocus(); }, 5000));
        const int before = pans.count();
        QTest::keyClick(globe, Qt::Key_Escape);
        EXPECT_EQ(pans.count(), before + 1) << "the window's key took the Esc";
        EXPECT_EQ(globe->currentTool(), vesk::app::globe::MapTool::None);
        EXPECT_FALSE(globe->measurement().active) << "no measurement is left on the map";
        EXPECT_TRUE(globe->measurement().points.empty());
        EXPECT_FALSE(c.start->isChecked());
    }

    // Typing a search: the first Esc gives the map the focus and keeps the
    // tool, the second puts it away.
    QLineEdit *search = window.shell().searchEdit;
    ASSERT_NE(search, nullptr);
    tools[0]->trigger();
    globe->measureFrom(vesk::geo::MeasureMode::Distance, 10.0, 20.0);
    window.action(QStringLiteral("&Go to Coordinate…"))->trigger(); // shows the Search tab
    ASSERT_TRUE(vesk::test::waitUntil([&] { return search->isVisible(); }, 5000));
    search->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(vesk::test::waitUntil([&] { return search->hasFocus(); }, 5000));
    QTest::keyClicks(search, QStringLiteral("Bern"));
    QTest::keyClick(search, Qt::Key_Escape);
    EXPECT_TRUE(globe->hasFocus());
    EXPECT_EQ(globe->currentTool(), vesk::app::globe::MapTool::Distance);
    EXPECT_EQ(globe->measurement().points.size(), 1u);
    QTest::keyClick(globe, Qt::Key_Escape);
    EXPECT_EQ(globe->currentTool(), vesk::app::globe::MapTool::None);
    EXPECT_TRUE(globe->measurement().points.empty());
    QSettings().clear();
}
