// The main window as built: its shell, actions and menus, pane control, the
// layout it keeps, and the text commands and links it answers.
#include "app/mainwindow/MainWindow.h"
#include "tests/app/mainwindow/WindowLog.h"

#include "app/globe/CoordinateTexts.h"
#include "app/globe/GlobeView.h"
#include "app/globe/panes/ProfilePanel.h"
#include "app/kit/CommandBar.h"
#include "app/kit/Kit.h"
#include "app/kit/NotificationCenter.h"
#include "app/kit/Ribbon.h"
#include "app/kit/SidePanel.h"
#include "app/workbench/GisWorkbench.h"
#include "gis/document/GisDocument.h"
#include "app/workbench/panes/CoordinatePane.h"
#include "map/overlays/OverlayFactories.h"
#include "map/overlays/catalogue/BasemapCatalog.h"
#include "map/overlays/catalogue/MapServiceUrls.h"
#include "style/pmtiles/PmTilesWriter.h"
#include "base/UrlText.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/LoopbackHttpServer.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QBuffer>
#include <QTemporaryDir>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSet>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QLineEdit>
#include <QToolButton>
#include <QWidgetAction>
#include <QTest>
#include <gtest/gtest.h>

using namespace vesk::app;

namespace {

using vesk::test::logTexts;

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QSettings().clear();
        vesk::map::engine::registerImageryFactories(); // as the program does at start
    }
    void TearDown() override
    {
        setMenuRunner({});
        QSettings().clear();
    }
};

} // namespace

TEST_F(MainWindowTest, StructureAfterConstruction)
{
    MainWindow window;
    EXPECT_EQ(window.windowTitle(), QStringLiteral("VESK Dididovevov"));
    const QStringList log = logTexts(window);
    ASSERT_GE(log.size(), 3);
    EXPECT_EQ(log[0], QStringLiteral("VESK Dididovevov 1.1.17 (build 39)"));
    EXPECT_TRUE(log[1].startsWith(QString::fromUtf8("Terrain engine: Cesium Native 0.64 — a 3D globe on ")));
    EXPECT_TRUE(log[1].endsWith(QStringLiteral(" elevation.")));
    EXPECT_EQ(log[2], QString::fromUtf8("Drag to pan · right-drag, middle-drag or Ctrl/Shift+drag to tilt and turn · "
                                        "wheel to zoom · double-click to fly in."));

    // Splitters: map column (globe over task tabs) beside the side column.
    ASSERT_EQ(window.mainSplitter()->count(), 2);
    EXPECT_EQ(window.mainSplitter()->widget(0), window.mapSplitter());
    EXPECT_EQ(window.mainSplitter()->widget(1), window.sideSplitter());
    EXPECT_EQ(window.mapSplitter()->widget(0), window.globe());
    EXPECT_EQ(window.mapSplitter()->widget(1), window.taskTabs());
    EXPECT_EQ(window.sideSplitter()->widget(0), window.sidePanel());
    EXPECT_EQ(window.sideSplitter()->widget(1), window.contentsPanel());
    EXPECT_TRUE(window.taskTabs()->isHidden());
    EXPECT_TRUE(window.sidePanel()->isHidden());
    EXPECT_FALSE(window.contentsPanel()->isHidden());
    ASSERT_EQ(window.taskTabs()->count(), 3);
    EXPECT_EQ(window.taskTabs()->tabText(0), QStringLiteral("Attribute Table"));
    EXPECT_EQ(window.taskTabs()->tabText(1), QStringLiteral("Elevation Profile"));
    EXPECT_EQ(window.taskTabs()->widget(1), static_cast<QWidget *>(window.profilePanel()));
    EXPECT_EQ(window.taskTabs()->tabText(2), QStringLiteral("Messages"));

    // Ribbon tabs, in order, Map first; the tab row sits in the command bar.
    QStringList tabs;
    for (QToolButton *tab : window.ribbon()->tabRow()->findChildren<QToolButton *>())
        tabs << tab->text();
    EXPECT_EQ(tabs, (QStringList{"Map", "Search", "GPS && Team", "UAS", "Draw", "Range && Bearing",
                                 "Search && Rescue", "Analysis", "Data", "Plugins", "View"}));
    EXPECT_EQ(window.ribbon()->currentIndex(), 0);
    EXPECT_TRUE(window.commandBar()->isAncestorOf(window.ribbon()->tabRow()));

    // Status bar: the clock and connected button moved in from the command row.
    EXPECT_TRUE(window.statusBar()->isAncestorOf(window.commandBar()->clockLabel()));
    EXPECT_TRUE(window.statusBar()->isAncestorOf(window.commandBar()->connectedButton()));
    EXPECT_EQ(window.statusBar()->height(), 28);
}

TEST_F(MainWindowTest, ActionsAsATable)
{
    MainWindow window;
    const QString dot = QStringLiteral("  \u00b7  ");
    const auto native = [](QKeySequence key) { return key.toString(QKeySequence::NativeText); };
    struct Row {
        const char *text;
        QKeySequence shortcut;
        const char *iconText; // empty: not decorated
        QString toolTip;
        bool checkable;
        bool checked;
    };
    const Row rows[] = {
        {"Zoom &In", QKeySequence::ZoomIn, "Zoom In", "Zoom in" + dot + native(QKeySequence::ZoomIn), false, false},
        {"Lat/Lon &Graticule", QKeySequence("Ctrl+G"), "Lat/Lon Grid", "Parallels and meridians" + dot + "Ctrl+G", true,
         false},
        {"&UTM / MGRS Grid", QKeySequence("Ctrl+U"), "UTM Grid", "UTM zones and the MGRS grid" + dot + "Ctrl+U", true,
         false},
        {"&North Up", QKeySequence(), "North Up", "Turn the view to face north", false, false},
        {"&Contents", QKeySequence("Ctrl+1"), "Contents", "The layers the map is made of" + dot + "Ctrl+1", true, true},
        {"&Basemaps", QKeySequence(), "Basemaps", "Choose the basemap, in the pane on the right", true, false},
        {"&Message Log", QKeySequence("Ctrl+J"), "Message Log", "What the application has said" + dot + "Ctrl+J", true,
         false},
        {"S&ky", QKeySequence(), "Sky", "An atmosphere, the sun and the stars", true, true},
        {"3D &Buildings", QKeySequence(), "Buildings", "Buildings raised to their heights", true, true},
        {"Slope &Angle", QKeySequence(), "", "", true, false},
        {"&Collapse Ribbon", QKeySequence("Ctrl+F1"), "Collapse Ribbon",
         "Show only the tab names, for more map" + dot + "Ctrl+F1, or double-click a tab", true, false},
        {"&Keyboard Shortcuts", QKeySequence("Ctrl+/"), "Shortcuts", "Every keyboard shortcut" + dot + "Ctrl+/", false,
         false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        QAction *a = window.action(QString::fromUtf8(row.text));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->shortcut(), row.shortcut);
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
    for (QAction *a : window.findChildren<QAction *>()) {
        if (a->shortcut().isEmpty())
            continue;
        const QString key = a->shortcut().toString();
        EXPECT_FALSE(seen.contains(key)) << key.toStdString();
        seen.insert(key);
    }

    // Night modes: Off, Dim, Red Light; cycling wraps; the globe's filter follows.
    QStringList night;
    for (QAction *a : window.nightModeMenu()->actions())
        night << a->text();
    EXPECT_EQ(night, (QStringList{"Off", "Dim", "Red Light"}));
    EXPECT_EQ(window.nightFilter(), 0);
    QAction *cycle = window.action(QStringLiteral("Cycle &Night Mode"));
    for (int expected : {1, 2, 0}) {
        cycle->trigger();
        EXPECT_EQ(window.nightFilter(), expected);
        EXPECT_EQ(QSettings().value("display/nightMode").toInt(), expected);
    }
}

TEST_F(MainWindowTest, PanesShowAndHideAndActionsFollow)
{
    MainWindow window; // not shown: the offscreen platform has no OpenGL
    QAction *basemaps = window.action(QStringLiteral("&Basemaps"));
    basemaps->trigger();
    EXPECT_FALSE(window.sidePanel()->isHidden());
    EXPECT_EQ(window.sidePanel()->currentIndex(), window.basemapsPage());
    EXPECT_TRUE(basemaps->isChecked());
    basemaps->trigger();
    EXPECT_TRUE(window.sidePanel()->isHidden());
    EXPECT_FALSE(basemaps->isChecked());

    window.setContentsVisible(false);
    EXPECT_TRUE(window.sideSplitter()->isHidden()) << "both side panes hidden hide the column";
    EXPECT_FALSE(window.action(QStringLiteral("&Contents"))->isChecked());
    window.showSidePage(window.basemapsPage());
    EXPECT_FALSE(window.sideSplitter()->isHidden());

    QAction *logAction = window.action(QStringLiteral("&Message Log"));
    logAction->trigger();
    EXPECT_FALSE(window.taskTabs()->isHidden());
    EXPECT_EQ(window.taskTabs()->currentWidget(), window.logView());
    EXPECT_TRUE(logAction->isChecked());
    window.showTaskPane(nullptr);
    EXPECT_FALSE(logAction->isChecked());

    window.resetLayout();
    EXPECT_FALSE(window.contentsPanel()->isHidden());
    EXPECT_TRUE(window.sidePanel()->isHidden());
    EXPECT_TRUE(window.taskTabs()->isHidden());

    // Collapsing the ribbon by its action stores the state.
    window.action(QStringLiteral("&Collapse Ribbon"))->trigger();
    EXPECT_TRUE(window.ribbon()->isCollapsed());
    EXPECT_TRUE(QSettings().value("shell/ribbonCollapsed").toBool());
}

TEST_F(MainWindowTest, TextCommandsAsATable)
{
    MainWindow window;
    struct Case {
        const char *command; // "tab:", "pane:", "overlay:", "night:"
        const char *argument;
        bool acts;
        const char *status; // empty: the status line is left as it was
    };
    const Case cases[] = {
        {"tab:", "search", true, ""},
        {"tab:", "Vi", true, ""},
        {"tab:", "analysis", true, ""},
        {"tab:", "range & bearing", true, ""},
        {"tab:", "plugins", true, ""},
        {"tab:", "kitchen", false, ""},
        {"pane:", "basemaps", true, ""},
        {"pane:", " Contents ", true, ""},
        {"pane:", "none", true, ""},
        {"pane:", "Table", true, ""},
        {"pane:", "symbology", true, ""},
        {"pane:", "coordinates", true, ""},
        {"pane:", "teamsync", false, "The teamsync pane is not part of this build yet."},
        {"pane:", "Server:Users", false, "The server pane is not part of this build yet."},
        {"pane:", "plugins:get", false, "The plugins pane is not part of this build yet."},
        {"pane:", "kitchen", false, "No pane called \"kitchen\": contents, pointinfo, viewshed, receiver or none."},
        {"overlay:", "graticule", true, ""},
        {"overlay:", "Graticule", false, "No overlay called \"Graticule\"."},
        {"overlay:", "sky", true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.command) + c.argument);
        window.setStatus(QStringLiteral("before"));
        const QString command = QString::fromLatin1(c.command);
        const QString argument = QString::fromUtf8(c.argument);
        bool acted = false;
        if (command == QLatin1String("tab:"))
            acted = window.showTab(argument);
        else if (command == QLatin1String("pane:"))
            acted = window.showPane(argument);
        else if (command == QLatin1String("overlay:"))
            acted = window.setOverlay(argument, true);
        EXPECT_EQ(acted, c.acts);
        EXPECT_EQ(window.statusText(), *c.status ? QString::fromUtf8(c.status) : QStringLiteral("before"));
    }
    EXPECT_TRUE(window.action(QStringLiteral("Lat/Lon &Graticule"))->isChecked());

    // The pane commands' effects.
    window.showPane(QStringLiteral("basemaps"));
    EXPECT_FALSE(window.sidePanel()->isHidden());
    window.showPane(QStringLiteral("none"));
    EXPECT_TRUE(window.sidePanel()->isHidden());
    EXPECT_TRUE(window.contentsPanel()->isHidden());
    window.showPane(QStringLiteral("layers"));
    EXPECT_FALSE(window.contentsPanel()->isHidden());
    // The workbench's panes show through the window's pages and tabs.
    window.showPane(QStringLiteral("table"));
    EXPECT_FALSE(window.taskTabs()->isHidden());
    EXPECT_EQ(window.taskTabs()->currentIndex(), 0);
    window.showPane(QStringLiteral("coordinates"));
    EXPECT_FALSE(window.sidePanel()->isHidden());
    EXPECT_TRUE(window.sidePanel()->isAncestorOf(window.workbench()->coordinatePane()));

    // Night modes go through the menu, never through the style sheet.
    const QString sheet = qApp->styleSheet();
    for (const auto &[word, filter] : {std::pair{"red", 2}, std::pair{"DIM", 1}, std::pair{"sepia", 1},
                                       std::pair{"off", 0}}) {
        window.setNightMode(QString::fromLatin1(word));
        EXPECT_EQ(window.nightFilter(), filter) << word;
        EXPECT_EQ(qApp->styleSheet(), sheet);
    }
}

TEST_F(MainWindowTest, LinksAsATable)
{
    MainWindow window;
    struct Case {
        const char *link;
        bool acts;
        const char *lastLog;
        double lat, lon;
    };
    const Case cases[] = {
        {"geo:44.428,-110.5885", true, "Opened the shared point at 44.428000, -110.588500.", 44.428, -110.5885},
        {"quorvale://point?lat=43.7&lon=-110.8&name=Trailhead", true, "Opened \"Trailhead\" at 43.700000, -110.800000.",
         43.7, -110.8},
        {"quorvale://point?lat=0&lon=0", false, "That link could not be opened: coordinate-out-of-range.", 0, 0},
        {"quorvale://sync?code=ABC123", false, "This build cannot join a team session.", 0, 0},
        {"quorvale://map?code=M42", false, "Shared maps open in the phone and web apps; this one carries code M42.", 0,
         0},
        {"quorvale://assignment?id=T7", false, "Assignments open in the phone and web apps; this one is T7.", 0, 0},
        {"https://example.org/go/point?lat=1&lon=2", false, "That link could not be opened: foreign-host.", 0, 0},
        {"ftp://x", false, "That link could not be opened: unsupported-scheme.", 0, 0},
        {"quorvale://dance", false, "That link could not be opened: unknown-action.", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(window.openLinkText(QString::fromUtf8(c.link)), c.acts);
        EXPECT_EQ(logTexts(window).last(), QString::fromUtf8(c.lastLog));
        if (c.acts) {
            EXPECT_TRUE(logTexts(window).at(logTexts(window).size() - 2).startsWith(QStringLiteral("Go to ")));
            EXPECT_TRUE(window.cameraSetFromOutside());
        }
    }
}

TEST_F(MainWindowTest, PointMenuCopiesSharesAndCentres)
{
    MainWindow window;
    QStringList entries;
    QString heading;
    setMenuRunner([&](QMenu &menu, const QPoint &) -> QAction * {
        entries.clear();
        QAction *copy = nullptr;
        for (QAction *a : menu.actions()) {
            if (auto *label = menu.findChild<QLabel *>(); label && heading.isEmpty())
                heading = label->text();
            if (!a->isSeparator() && a->isEnabled())
                entries << a->text();
            if (a->text() == QLatin1String("Copy Coordinates"))
                copy = a;
        }
        return copy;
    });
    window.showMapContextMenu(44.4280012, -110.58851, QPoint(10, 10));
    EXPECT_EQ(heading, QStringLiteral("44.42800, -110.58851"));
    EXPECT_EQ(entries, (QStringList{"Point Info Here", "Copy Coordinates", "Share This Point as a QR Code",
                                    "Center Map Here", "Measure From Here", "Viewshed From Here", "Add Point Here",
                                    "Convert Coordinates Here"}));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("44.42800, -110.58851"));

    // "Add Point Here" names the new point with the same five-decimal text.
    setMenuRunner([](QMenu &menu, const QPoint &) -> QAction * {
        for (QAction *a : menu.actions())
            if (a->text() == QLatin1String("Add Point Here"))
                return a;
        return nullptr;
    });
    window.showMapContextMenu(44.4280012, -110.58851, QPoint(10, 10));
    auto *points = window.workbench()->document()->itemsLayer(vesk::gis::GeometryKind::Point, false);
    ASSERT_NE(points, nullptr);
    ASSERT_EQ(points->features.features.size(), 1u);
    const int nameColumn = points->features.fieldIndex("name");
    ASSERT_GE(nameColumn, 0);
    EXPECT_EQ(std::get<std::string>(points->features.features[0].values[std::size_t(nameColumn)]),
              "44.42800, -110.58851");
}

TEST_F(MainWindowTest, LayoutSavedRestoredAndNeverWrittenWithoutKeepSettings)
{
    {
        MainWindow window;
        EXPECT_FALSE(window.hasSavedView()) << "a first run has no saved view";
        EXPECT_TRUE(window.startsMaximized());
        window.setContentsVisible(false);
        window.globe()->setView(40.0, -105.0, 20000.0, 10.0, -60.0);
        QSettings().setValue("layout/state", QByteArray("old"));
        window.saveLayout();
    }
    QSettings settings;
    EXPECT_EQ(settings.value("layout/version").toInt(), 4);
    EXPECT_FALSE(settings.value("layout/contents").toBool());
    EXPECT_FALSE(settings.contains("layout/state"));
    EXPECT_NEAR(settings.value("globe/lat").toDouble(), 40.0, 1e-6);
    {
        MainWindow window;
        EXPECT_TRUE(window.hasSavedView());
        EXPECT_TRUE(window.contentsPanel()->isHidden());
        EXPECT_NEAR(window.globe()->latitude(), 40.0, 1e-6);
        EXPECT_NEAR(window.globe()->longitude(), -105.0, 1e-6);
    }

    // Older layouts keep the contents pane; side widths are clamped; a damaged
    // camera falls back to the globe's own view.
    struct Case {
        int version;
        QVariant sideWidth;
        QVariant range;
        bool contentsShown;
        bool savedView;
    };
    for (const Case &c : {Case{3, 100, QVariant(), true, false}, Case{4, QStringLiteral("wide"), QStringLiteral("far"), false, false},
                          Case{4, 1000, 5000.0, false, true}}) {
        QSettings s;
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
        MainWindow window;
        EXPECT_EQ(!window.contentsPanel()->isHidden(), c.contentsShown) << c.version;
        EXPECT_EQ(window.hasSavedView(), c.savedView);
    }

    // Picture mode: nothing the window does writes a setting.
    QSettings().clear();
    {
        MainWindow window;
        window.setKeepSettings(false);
        window.action(QStringLiteral("Lat/Lon &Graticule"))->trigger();
        window.action(QStringLiteral("S&ky"))->trigger();
        window.setNightMode(QStringLiteral("red"));
        window.action(QStringLiteral("&Collapse Ribbon"))->trigger();
        window.saveState();
        window.close();
    }
    EXPECT_TRUE(QSettings().allKeys().isEmpty()) << QSettings().allKeys().join(", ").toStdString();
}

TEST_F(MainWindowTest, StatusLineAndReadouts)
{
    struct Distance {
        double metres;
        const char *text;
    };
    for (const Distance &d : {Distance{999.6, "1000 m"}, Distance{1000, "1.0 km"}, Distance{99999, "100.0 km"},
                              Distance{100000, "100 km"}, Distance{12, "12 m"}})
        EXPECT_EQ(distanceText(d.metres), QString::fromLatin1(d.text)) << d.metres;

    // Without 3D buildings and trees the globe asks no outside service,
    // whose refusal would reach the status line while this test waits.
    QSettings().setValue(QStringLiteral("overlays/buildings"), false);
    QSettings().setValue(QStringLiteral("overlays/trees"), false);
    MainWindow window;
    auto *bar = window.statusBar();
    const auto labelWith = [bar](const QString &text) {
        for (QLabel *label : bar->findChildren<QLabel *>())
            if (label->text() == text)
                return label;
        return static_cast<QLabel *>(nullptr);
    };
    window.onCursorMoved(44.428, -110.5885);
    EXPECT_NE(labelWith(QStringLiteral("CURSOR")), nullptr);
    EXPECT_NE(labelWith(QString::fromUtf8("44.42800°, -110.58850°")), nullptr);
    // While the pointer is on the map, camera moves leave the read-out alone.
    window.globe()->setView(10.0, 20.0, 5000.0, 0.0, -90.0);
    window.onViewChanged();
    EXPECT_NE(labelWith(QString::fromUtf8("44.42800°, -110.58850°")), nullptr);
    EXPECT_NE(labelWith(QStringLiteral("Range 5.0 km")), nullptr);
    EXPECT_FALSE(window.action(QStringLiteral("&3D View"))->isChecked()) << "straight down is not 3D";
    window.onCursorLeft();
    EXPECT_NE(labelWith(QStringLiteral("CENTER")), nullptr);
    EXPECT_NE(labelWith(QString::fromUtf8("10.00000°, 20.00000°")), nullptr);

    window.onTileActivity(7);
    EXPECT_NE(labelWith(QStringLiteral("Loading 7")), nullptr);
    window.onTileActivity(0);
    EXPECT_EQ(labelWith(QStringLiteral("Loading 7")), nullptr);

    // The status line clears itself 8 s after the last message.
    window.setStatus(QStringLiteral("first"));
    EXPECT_EQ(window.statusText(), QStringLiteral("first"));
    EXPECT_EQ(logTexts(window).last(), QStringLiteral("first"));
    QTimer *clearing = nullptr;
    for (QTimer *t : window.findChildren<QTimer *>())
        if (t->isSingleShot() && t->interval() == 8000 && t->isActive())
            clearing = t;
    ASSERT_NE(clearing, nullptr);
    clearing->setInterval(1);
    clearing->start();
    QTest::qWait(30);
    EXPECT_TRUE(window.statusText().isEmpty());
}

TEST_F(MainWindowTest, SearchBoxGoesToCoordinatesAndSearchesPlaces)
{
    vesk::test::LoopbackHttpServer places([](const vesk::test::LoopbackHttpServer::Request &) {
        vesk::test::LoopbackHttpServer::Response response;
        response.body = "[]";
        return response;
    });
    qputenv("VESK_PLACE_SEARCH_URL", QByteArray::fromStdString(places.url("")));
    MainWindow window;
    const int before = int(window.logLines().size());
    window.onSearchSubmitted(QStringLiteral("   "));
    EXPECT_EQ(window.logLines().size(), before) << "blank does nothing";
    EXPECT_EQ(places.requestCount(), 0u);
    window.onSearchSubmitted(QStringLiteral("12T 514739 4949332"));
    EXPECT_TRUE(logTexts(window).last().startsWith(QStringLiteral("Go to ")));
    EXPECT_TRUE(logTexts(window).last().endsWith(QStringLiteral("(UTM)")));
    EXPECT_EQ(places.requestCount(), 0u) << "a coordinate is no place name";

    // A name, and a text too long to be a coordinate, go to the place search trimmed.
    const QString longText = QStringLiteral("44.4280, -110.5885 ") + QString(250, QLatin1Char('x'));
    for (const QString &typed : {QStringLiteral("  Old Faithful "), longText}) {
        const std::size_t asked = places.requestCount();
        window.onSearchSubmitted(typed);
        EXPECT_FALSE(window.searchEdit()->property("invalid").toBool()) << "a search is no failed go-to";
        EXPECT_EQ(window.statusText(), QStringLiteral("Searching for %1\u2026").arg(typed.trimmed()));
        ASSERT_TRUE(vesk::test::waitUntil([&] { return places.requestCount() > asked; }, 10000));
        const auto query = vesk::base::parseQuery(places.requests().back().query);
        ASSERT_FALSE(query.empty());
        EXPECT_EQ(query[0].second, typed.trimmed().toStdString());
        // Looked for in the log: another message (a refused map request of
        // the globe, say) may take the status line in the meantime.
        ASSERT_TRUE(vesk::test::waitUntil(
            [&] {
                return logTexts(window).contains(QStringLiteral("No place called %1 was found.").arg(typed.trimmed()));
            },
            10000));
    }
    qunsetenv("VESK_PLACE_SEARCH_URL");
    places.stop();

    // "Go to Coordinate" opens a collapsed ribbon on the Search tab.
    window.ribbon()->setCollapsed(true);
    window.searchEdit()->setText(QStringLiteral("44.4280, -110.5885"));
    window.action(QString::fromUtf8("&Go to Coordinate…"))->trigger();
    EXPECT_FALSE(window.ribbon()->isCollapsed());
    EXPECT_EQ(window.ribbon()->currentIndex(), 1);
    EXPECT_EQ(window.searchEdit()->selectedText(), QStringLiteral("44.4280, -110.5885"));
}

TEST_F(MainWindowTest, NotificationsAreListedAndShownOnce)
{
    MainWindow window; // not active: a background notification goes to the list (no tray here)
    window.notify(QStringLiteral("Chat"), QStringLiteral("<b>Team 2</b> at the trailhead"), {});
    EXPECT_EQ(window.notifications()->unreadCount(), 1);
    EXPECT_TRUE(window.globe()->findChildren<QWidget *>(QStringLiteral("Toast")).isEmpty());
}

TEST_F(MainWindowTest, SharingAPointShowsItsLinkAsAQrCode)
{
    MainWindow window;
    const auto dialogs = [] {
        QStringList titles;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->inherits("QDialog") && !w->isHidden())
                titles << w->windowTitle();
        return titles;
    };
    window.sharePointAsQr(0.0, 0.0);
    EXPECT_TRUE(dialogs().isEmpty()) << "the link format rejects 0, 0";
    window.sharePointAsQr(44.428, -110.5885);
    EXPECT_EQ(dialogs(), QStringList{QStringLiteral("Share Point")});
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->inherits("QDialog"))
            w->close();
}

TEST_F(MainWindowTest, RestoreShellBringsBackTheCollapsedRibbon)
{
    QSettings().setValue("shell/ribbonCollapsed", true);
    MainWindow window;
    EXPECT_FALSE(window.ribbon()->isCollapsed()) << "the constructor only reads the layout";
    window.restoreShell();
    EXPECT_TRUE(window.ribbon()->isCollapsed());
    EXPECT_TRUE(window.action(QStringLiteral("&Collapse Ribbon"))->isChecked());
}

TEST_F(MainWindowTest, OpeningAnOfflineMapAddsItsChoiceUnderOffline)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Teton_north.pmtiles"));
    {
        vesk::offline::PmTilesWriter writer;
        vesk::offline::PmTilesWriter::Options options;
        options.tileType = 2;
        options.north = 85;
        options.south = -85;
        options.west = -180;
        options.east = 180;
        std::string error;
        ASSERT_TRUE(writer.open(path.toStdString(), options, &error)) << error;
        QImage tile(256, 256, QImage::Format_RGB32);
        tile.fill(qRgb(40, 160, 60));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        tile.save(&buffer, "PNG");
        ASSERT_TRUE(writer.addTile(0, 0, 0, std::string_view(png.constData(), size_t(png.size()))));
        ASSERT_TRUE(writer.finish(&error)) << error;
    }
    MainWindow window;
    QStringList asked;
    QString answer;
    window.openFileDialog = [&](const QString &caption, const QString &filter) {
        asked << caption + QStringLiteral(" | ") + filter;
        return answer;
    };
    const int choices = int(window.basemapGroup()->actions().size());
    QAction *open = window.action(QString::fromUtf8("Open &Offline Map…"));
    open->trigger(); // cancelled
    EXPECT_EQ(window.basemapGroup()->actions().size(), choices);
    answer = path;
    open->trigger();
    open->trigger(); // a second time: no second choice
    EXPECT_EQ(asked.first(), QStringLiteral("Open Offline Map | Map archives (*.pmtiles *.mbtiles)"));
    ASSERT_EQ(window.basemapGroup()->actions().size(), choices + 1);
    QAction *choice = window.basemapGroup()->actions().constLast();
    EXPECT_EQ(choice->data().toString(), QStringLiteral("archive:") + path);
    EXPECT_TRUE(choice->isChecked()) << logTexts(window).join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(window.globe()->basemapId(), QStringLiteral("archive:") + path);
    QStringList menuTexts;
    for (QAction *a : window.basemapMenu()->actions())
        if (auto *heading = qobject_cast<QWidgetAction *>(a))
            menuTexts << static_cast<QLabel *>(heading->defaultWidget())->text();
    EXPECT_EQ(menuTexts.constLast(), QStringLiteral("OFFLINE"));
}

TEST_F(MainWindowTest, BasemapMenuGroupsTheCatalogue)
{
    MainWindow window;
    QStringList headings;
    QStringList submenus;
    for (QAction *a : window.basemapMenu()->actions()) {
        if (auto *heading = qobject_cast<QWidgetAction *>(a))
            headings << static_cast<QLabel *>(heading->defaultWidget())->text();
        else if (a->menu())
            submenus << a->text();
    }
    EXPECT_EQ(headings, (QStringList{"TOPOGRAPHIC", "IMAGERY", "AERONAUTICAL", "WATER & BATHYMETRIC", "STREET",
                                     "WITH YOUR OWN KEY"}));
    EXPECT_EQ(submenus.size(), qsizetype(vesk::app::providerKeyHelp().size()));
    EXPECT_EQ(window.basemapMenu()->actions().constLast()->text(), QString::fromUtf8("Map Provider Keys…"));
    // Every catalogue entry is one choice of the exclusive group, the current basemap checked.
    EXPECT_EQ(window.basemapGroup()->actions().size(), qsizetype(vesk::app::basemapCatalog().size()));
    QStringList checked;
    for (QAction *a : window.basemapGroup()->actions())
        if (a->isChecked())
            checked << a->data().toString();
    EXPECT_EQ(checked, QStringList{window.globe()->basemapId()});
    // Choosing an entry through its action changes the globe's basemap.
    QAction *topo = nullptr;
    for (QAction *a : window.basemapGroup()->actions())
        if (a->data().toString() == QLatin1String("topo"))
            topo = a;
    ASSERT_NE(topo, nullptr);
    EXPECT_EQ(topo->text(), QStringLiteral("OpenTopoMap"));
    topo->trigger();
    EXPECT_EQ(window.globe()->basemapId(), QStringLiteral("topo"));
    EXPECT_TRUE(topo->isChecked());
}

// The measuring, profile, point and viewshed hooks read their typed text as
// the command line gives it, and say exactly what they could not use.
TEST_F(MainWindowTest, MeasureProfileAndPointHooksReadTheirText)
{
    MainWindow window;
    struct Case {
        const char *hook; // "measure", "profile", "inspect", "viewshed"
        const char *text;
        const char *status; // empty: the status line is left as it was
    };
    const std::string unreadable = vesk::app::coordinateErrorText(QStringLiteral("over there")).toStdString();
    const std::string empty = vesk::app::coordinateErrorText(QString()).toStdString();
    const std::vector<Case> cases = {
        {"measure", "walk; 1,2; 3,4", "\"walk\" is not a measure tool: distance, area or bearing, then its points."},
        {"measure", "WALK;1,2;3,4", "\"walk\" is not a measure tool: distance, area or bearing, then its points."},
        {"measure", "", "\"\" is not a measure tool: distance, area or bearing, then its points."},
        {"measure", "area; 10,20; 11,21", "A area needs 3 or more coordinates, separated by semicolons."},
        {"measure", "bearing; 10,20", "A bearing needs 2 or more coordinates, separated by semicolons."},
        {"measure", "distance; 10,20; over there; 11,21", unreadable.c_str()},
        {"measure", "Distance;; 10,20 ; 10.1,20.1", ""},
        {"profile", "10,20", "An elevation profile needs a line: two or more coordinates, separated by semicolons."},
        {"profile", "10,20;over there", unreadable.c_str()},
        {"profile", "10,20;;10.1,20.1", ""},
        {"inspect", "  ", empty.c_str()},
        {"inspect", "over there", unreadable.c_str()},
        {"inspect", "10, 20", ""},
        {"viewshed", "over there", unreadable.c_str()},
        {"viewshed", "10, 20", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.hook) + " " + c.text);
        window.setStatus(QStringLiteral("before"));
        const QString text = QString::fromUtf8(c.text);
        const std::string hook = c.hook;
        if (hook == "measure")
            window.measureFromText(text);
        else if (hook == "profile")
            window.profileFromText(text);
        else if (hook == "inspect")
            window.inspectText(text);
        else
            window.viewshedFromText(text);
        EXPECT_EQ(window.statusText().toStdString(), *c.status ? std::string(c.status) : std::string("before"));
    }
}
