// The layout the main window keeps: saved and restored across runs, older
// and damaged layouts, picture mode that writes nothing, and the collapsed
// ribbon brought back with the shell.
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/WindowCommands.h"
#include "tests/app/mainwindow/MainWindowFixture.h"

#include "app/globe/GlobeView.h"
#include "app/kit/Ribbon.h"
#include "app/kit/SidePanel.h"
#include "tests/support/EngineServicesFixture.h"

#include <QAction>
#include <QSettings>

using namespace vesk::app::mainwindow;

// Runs in three parts, each with its own windows: a save and restore, stored layouts that are old
// or damaged, and a window that may not write settings.
TEST_F(MainWindowTest, LayoutSavedRestoredAndNeverWrittenWithoutKeepSettings)
{
    {
        MainWindow window{vesk::test::engineServicesWithOverlays()};
        EXPECT_FALSE(window.hasSavedView()) << "a first run has no saved view";
        EXPECT_TRUE(window.startsMaximized());
        window.setContentsVisible(false);
        window.globe()->setView(40.0, -105.0, 20000.0, 10.0, -60.0);
        // Stands for a key left by an older layout; saveLayout has to remove it, which is checked
        // below.
        QSettings().setValue("layout/state", QByteArray("old"));
        window.saveLayout();
    }
    QSettings settings;
    EXPECT_EQ(settings.value("layout/version").toInt(), 4);
    EXPECT_FALSE(settings.value("layout/contents").toBool());
    EXPECT_FALSE(settings.contains("layout/state"));
    // Compared with a tolerance, since the camera's numbers need not come back bit for bit.
    EXPECT_NEAR(settings.value("globe/lat").toDouble(), 40.0, 1e-6);
    {
        MainWindow window{vesk::test::engineServicesWithOverlays()};
        EXPECT_TRUE(window.hasSavedView());
        EXPECT_TRUE(window.shell().contentsPanel->isHidden());
        EXPECT_NEAR(window.globe()->latitude(), 40.0, 1e-6);
        EXPECT_NEAR(window.globe()->longitude(), -105.0, 1e-6);
    }

    // Older layouts keep the contents pane; side widths are clamped; a damaged
    // camera falls back to the globe's own view.
    struct Case {
        int version;
        // A QVariant, so that a case can store text where a number belongs; an invalid range means
        // that no camera is stored at all.
        QVariant sideWidth;
        QVariant range;
        bool contentsShown;
        bool savedView;
    };
    // Version 3 shows the contents pane although false is stored, while version 4 obeys it. The
    // range "far" is not a number, so that view is dropped even with a good latitude and
    // longitude; 5000.0 is accepted.
    for (const Case &c :
         {Case{3, 100, QVariant(), true, false}, Case{4, QStringLiteral("wide"), QStringLiteral("far"), false, false},
          Case{4, 1000, 5000.0, false, true}}) {
        QSettings s;
        // Each case starts empty, or the camera of the one before would still be there.
        s.clear();
        s.setValue("layout/version", c.version);
        s.setValue("layout/contents", false);
        s.setValue("layout/sideWidth", c.sideWidth);
        if (c.range.isValid()) {
            s.setValue("globe/range", c.range);
            s.setValue("globe/lat", 10.0);
            s.setValue("globe/lon", 20.0);
        }
        s.sync();
        MainWindow window{vesk::test::engineServicesWithOverlays()};
        EXPECT_EQ(!window.shell().contentsPanel->isHidden(), c.contentsShown) << c.version;
        EXPECT_EQ(window.hasSavedView(), c.savedView);
    }

    // Picture mode: nothing the window does writes a setting.
    QSettings().clear();
    {
        MainWindow window{vesk::test::engineServicesWithOverlays()};
        window.setKeepSettings(false);
        window.action(QStringLiteral("Lat/Lon &Graticule"))->trigger();
        window.action(QStringLiteral("S&ky"))->trigger();
        window.commands().setNightMode(QStringLiteral("red"));
        window.action(QStringLiteral("&Collapse Ribbon"))->trigger();
        // Saving on request and closing the window are both tried, as either could write the
        // layout.
        window.saveState();
        window.close();
    }
    EXPECT_TRUE(QSettings().allKeys().isEmpty()) << QSettings().allKeys().join(", ").toStdString();
}

TEST_F(MainWindowTest, RestoreShellBringsBackTheCollapsedRibbon)
{
    // Stored before the window exists; the constructor leaves the ribbon open, and only
    // restoreShell applies the value.
    QSettings().setValue("shell/ribbonCollapsed", true);
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    EXPECT_FALSE(window.shell().ribbon->isCollapsed()) << "the constructor only reads the layout";
    window.restoreShell();
    EXPECT_TRUE(window.shell().ribbon->isCollapsed());
    // The menu action must follow the restored state, or its next trigger would start from the
    // wrong one.
    EXPECT_TRUE(window.action(QStringLiteral("&Collapse Ribbon"))->isChecked());
}
