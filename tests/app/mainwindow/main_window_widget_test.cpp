// The main window as built: its shell, its actions and shortcuts, and
// showing and hiding its panes with the actions following.
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/panes/AnalysisPanes.h"
#include "tests/app/mainwindow/MainWindowFixture.h"
#include "tests/app/mainwindow/WindowLog.h"

#include "app/globe/GlobeView.h"
#include "app/globe/panes/ProfilePanel.h"
#include "app/kit/CommandBar.h"
#include "app/kit/Ribbon.h"
#include "app/kit/SidePanel.h"
#include "tests/support/EngineServicesFixture.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSet>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolButton>

using namespace vesk::app::mainwindow;
using vesk::test::logTexts;

// Builds a main window over the test engine services and reads it back through its shell, actions
// and settings, never showing it. One test pins what stands right after construction: the log's
// first lines, the nesting of the splitters, the ribbon tabs and the status bar. The next holds a
// table of actions against the real ones and steps the night mode round its cycle. The last drives
// panes by actions and by direct calls in turn, and checks that both routes leave the actions'
// check marks in step. Its steps build on each other, so their order matters.
TEST_F(MainWindowTest, StructureAfterConstruction)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    EXPECT_EQ(window.windowTitle(), QStringLiteral("VESK Dididovevov"));
    const QStringList log = logTexts(window);
    // The assert ends the test before the indexing below could run past the end. Lines after the
    // third are allowed.
    ASSERT_GE(log.size(), 3);
    // Name, version and build number are compared literally, so raising either number means
    // editing this line too.
    EXPECT_EQ(log[0], QStringLiteral("VESK Dididovevov 1.1.17 (build 39)"));
    // The name of the elevation source stands between this prefix and the suffix checked next, and
    // is left open.
    EXPECT_TRUE(log[1].startsWith(QString::fromUtf8("Terrain engine: Cesium Native 0.64 — a 3D globe on ")));
    EXPECT_TRUE(log[1].endsWith(QStringLiteral(" elevation.")));
    EXPECT_EQ(log[2], QString::fromUtf8("Drag to pan · right-drag, middle-drag or Ctrl/Shift+drag to tilt and turn · "
                                        "wheel to zoom · double-click to fly in."));

    // Splitters: map column (globe over task tabs) beside the side column.
    ASSERT_EQ(window.shell().mainSplitter->count(), 2);
    // Pointers are compared, so this pins both which widgets are used and their order inside each
    // splitter.
    EXPECT_EQ(window.shell().mainSplitter->widget(0), window.shell().mapSplitter);
    EXPECT_EQ(window.shell().mainSplitter->widget(1), window.shell().sideSplitter);
    EXPECT_EQ(window.shell().mapSplitter->widget(0), window.globe());
    EXPECT_EQ(window.shell().mapSplitter->widget(1), window.shell().taskTabs);
    EXPECT_EQ(window.shell().sideSplitter->widget(0), window.shell().sidePanel);
    EXPECT_EQ(window.shell().sideSplitter->widget(1), window.shell().contentsPanel);
    // isHidden reads the widget's own hidden state. isVisible would be false for every child here,
    // because the window itself is not shown.
    EXPECT_TRUE(window.shell().taskTabs->isHidden());
    EXPECT_TRUE(window.shell().sidePanel->isHidden());
    EXPECT_FALSE(window.shell().contentsPanel->isHidden());
    ASSERT_EQ(window.shell().taskTabs->count(), 4);
    EXPECT_EQ(window.shell().taskTabs->tabText(0), QStringLiteral("Attribute Table"));
    EXPECT_EQ(window.shell().taskTabs->tabText(1), QStringLiteral("Elevation Profile"));
    // The cast gives both sides of the comparison the type QWidget pointer.
    EXPECT_EQ(window.shell().taskTabs->widget(1), static_cast<QWidget *>(window.analysisPanes()->profilePanel()));
    EXPECT_EQ(window.shell().taskTabs->tabText(2), QStringLiteral("UAS Video"));
    EXPECT_EQ(window.shell().taskTabs->tabText(3), QStringLiteral("Messages"));

    // Ribbon tabs, in order, Map first; the tab row sits in the command bar.
    QStringList tabs;
    // This collects every tool button below the tab row, so a button there that is not a tab would
    // show up as an extra name and fail the comparison.
    for (QToolButton *tab : window.shell().ribbon->tabRow()->findChildren<QToolButton *>())
        tabs << tab->text();
    // A doubled ampersand is Qt's escape for a visible one. text() returns it unreduced, so the
    // expected names carry it too.
    EXPECT_EQ(tabs, (QStringList{"Map", "Search", "GPS && Team", "Server", "UAS", "Draw", "Range && Bearing", "Search && Rescue",
                                 "Analysis", "Data", "Plugins", "View"}));
    EXPECT_EQ(window.shell().ribbon->currentIndex(), 0);
    EXPECT_TRUE(window.shell().commandBar->isAncestorOf(window.shell().ribbon->tabRow()));

    // Status bar: the clock and connected button moved in from the command row.
    EXPECT_TRUE(window.statusBar()->isAncestorOf(window.shell().commandBar->clockLabel()));
    EXPECT_TRUE(window.statusBar()->isAncestorOf(window.shell().commandBar->connectedButton()));
    EXPECT_EQ(window.statusBar()->height(), 28);
}

TEST_F(MainWindowTest, ActionsAsATable)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    // Separates the description from the shortcut in a tooltip, as in "Parallels and meridians  ·
    // Ctrl+G".
    const QString dot = QStringLiteral("  \u00b7  ");
    // The binding of a standard key such as ZoomIn depends on the platform, so its tooltip text is
    // computed and not written out.
    const auto native = [](QKeySequence key) { return key.toString(QKeySequence::NativeText); };
    struct Row {
        const char *text;
        QKeySequence shortcut;
        const char *iconText; // empty: not decorated
        QString toolTip;
        bool checkable;
        bool checked;
    };
    // The texts include the mnemonic ampersand, because action() is asked for them in that form.
    // The table is a selection: "Cycle &Night Mode", used further down, is not in it.
    const Row rows[] = {
        {"Zoom &In", QKeySequence::ZoomIn, "Zoom In", "Zoom in" + dot + native(QKeySequence::ZoomIn), false, false},
        {"Lat/Lon &Graticule", QKeySequence("Ctrl+G"), "Lat/Lon Grid", "Parallels and meridians" + dot + "Ctrl+G", true, false},
        {"&UTM / MGRS Grid", QKeySequence("Ctrl+U"), "UTM Grid", "UTM zones and the MGRS grid" + dot + "Ctrl+U", true, false},
        {"&North Up", QKeySequence(), "North Up", "Turn the view to face north", false, false},
        {"&Contents", QKeySequence("Ctrl+1"), "Contents", "The layers the map is made of" + dot + "Ctrl+1", true, true},
        {"&Basemaps", QKeySequence(), "Basemaps", "Choose the basemap, in the pane on the right", true, false},
        {"&Message Log", QKeySequence("Ctrl+J"), "Message Log", "What the application has said" + dot + "Ctrl+J", true, false},
        {"S&ky", QKeySequence(), "Sky", "An atmosphere, the sun and the stars", true, true},
        {"3D &Buildings", QKeySequence(), "Buildings", "Buildings raised to their heights", true, true},
        {"Slope &Angle", QKeySequence(), "", "", true, false},
        {"&Collapse Ribbon", QKeySequence("Ctrl+F1"), "Collapse Ribbon",
         "Show only the tab names, for more map" + dot + "Ctrl+F1, or double-click a tab", true, false},
        {"&Keyboard Shortcuts", QKeySequence("Ctrl+/"), "Shortcuts", "Every keyboard shortcut" + dot + "Ctrl+/", false, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        QAction *a = window.action(QString::fromUtf8(row.text));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->shortcut(), row.shortcut);
        // An empty icon text skips the icon text, tooltip and icon checks. Only "Slope &Angle"
        // takes that path; its shortcut and check state are still compared.
        if (*row.iconText) {
            EXPECT_EQ(a->iconText(), QString::fromUtf8(row.iconText));
            EXPECT_EQ(a->toolTip(), row.toolTip);
            EXPECT_FALSE(a->icon().isNull());
        }
        EXPECT_EQ(a->isCheckable(), row.checkable);
        EXPECT_EQ(a->isChecked(), row.checked);
        if (!a->shortcut().isEmpty())
            EXPECT_TRUE(window.actions().contains(a)) << "shortcut answers anywhere in the window";
    }

    // No shortcut is bound twice among the window's actions.
    QSet<QString> seen;
    // The search is recursive, so actions owned by menus and panes count as well. Qt reports a key
    // bound twice as ambiguous and triggers neither action. Only the primary shortcut of each
    // action is compared.
    for (QAction *a : window.findChildren<QAction *>()) {
        if (a->shortcut().isEmpty())
            continue;
        const QString key = a->shortcut().toString();
        EXPECT_FALSE(seen.contains(key)) << key.toStdString();
        seen.insert(key);
    }

    // Night modes: Off, Dim, Red Light; cycling wraps; the globe's filter follows.
    QStringList night;
    // The menu order matches the filter numbers used below: Off is 0, Dim 1, Red Light 2.
    for (QAction *a : window.menus().nightModeMenu->actions())
        night << a->text();
    EXPECT_EQ(night, (QStringList{"Off", "Dim", "Red Light"}));
    EXPECT_EQ(window.globe()->nightFilter(), 0);
    QAction *cycle = window.action(QStringLiteral("Cycle &Night Mode"));
    // From 0, three triggers give 1, 2 and then 0 again, so the last step proves the wrap.
    for (int expected : {1, 2, 0}) {
        cycle->trigger();
        EXPECT_EQ(window.globe()->nightFilter(), expected);
        EXPECT_EQ(QSettings().value("display/nightMode").toInt(), expected);
    }
}

TEST_F(MainWindowTest, PanesShowAndHideAndActionsFollow)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()}; // not shown: the offscreen platform has no OpenGL
    QAction *basemaps = window.action(QStringLiteral("&Basemaps"));
    basemaps->trigger();
    EXPECT_FALSE(window.shell().sidePanel->isHidden());
    EXPECT_EQ(window.shell().sidePanel->currentIndex(), window.shell().basemapsPage);
    EXPECT_TRUE(basemaps->isChecked());
    // Triggering the action of the page already shown closes the side panel instead of opening the
    // page again.
    basemaps->trigger();
    EXPECT_TRUE(window.shell().sidePanel->isHidden());
    EXPECT_FALSE(basemaps->isChecked());

    // The second trigger above has already hidden the side panel, so hiding the contents leaves
    // the column with nothing to show.
    window.setContentsVisible(false);
    EXPECT_TRUE(window.shell().sideSplitter->isHidden()) << "both side panes hidden hide the column";
    EXPECT_FALSE(window.action(QStringLiteral("&Contents"))->isChecked());
    // One open pane is enough to bring the column back; the contents panel stays hidden until the
    // reset below.
    window.showSidePage(window.shell().basemapsPage);
    EXPECT_FALSE(window.shell().sideSplitter->isHidden());

    QAction *logAction = window.action(QStringLiteral("&Message Log"));
    logAction->trigger();
    EXPECT_FALSE(window.shell().taskTabs->isHidden());
    EXPECT_EQ(window.shell().taskTabs->currentWidget(), window.shell().logView);
    EXPECT_TRUE(logAction->isChecked());
    // Null names no pane. The log action must lose its check mark although it was not triggered
    // itself.
    window.showTaskPane(nullptr);
    EXPECT_FALSE(logAction->isChecked());

    // The contents panel is hidden and the basemaps page open at this point, so the reset has to
    // change both to pass the checks.
    window.resetLayout();
    EXPECT_FALSE(window.shell().contentsPanel->isHidden());
    EXPECT_TRUE(window.shell().sidePanel->isHidden());
    EXPECT_TRUE(window.shell().taskTabs->isHidden());

    // Collapsing the ribbon by its action stores the state.
    window.action(QStringLiteral("&Collapse Ribbon"))->trigger();
    EXPECT_TRUE(window.shell().ribbon->isCollapsed());
    EXPECT_TRUE(QSettings().value("shell/ribbonCollapsed").toBool());
}
