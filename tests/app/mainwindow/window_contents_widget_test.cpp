// The window's contents around offline maps: archive rows in the layers
// panel from every way an archive is opened, their removal (remembered for
// the next session), the command row's pane toggles and the Units menu.
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/WindowCommands.h"
#include "tests/app/mainwindow/MainWindowFixture.h"
#include "tests/app/mainwindow/WindowLog.h"

#include "app/globe/GlobeView.h"
#include "app/kit/CommandBar.h"
#include "app/kit/LayersPanel.h"
#include "app/kit/SidePanel.h"
#include "app/kit/StyleSheet.h"
#include "map/overlays/catalogue/BasemapCatalog.h"
#include "tests/support/ArchiveFixtures.h"
#include "tests/support/EngineServicesFixture.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QSettings>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest/QTest>

#include <algorithm>

using vesk::app::kit::SidePanel;

using namespace vesk::app::mainwindow;
using vesk::test::logTexts;

namespace {

// The archive rows of the panel, by the tool tip's first line (the path).
QStringList archiveRowPaths(vesk::app::kit::LayersPanel *panel)
{
    // Both map and terrain rows carry the object name ArchiveRow, and findChildren searches the
    // panel at every depth, so rows in different sections land in one list.
    QStringList paths;
    for (QWidget *row : panel->findChildren<QWidget *>(QStringLiteral("ArchiveRow")))
        paths << row->toolTip().section(QLatin1Char('\n'), 0, 0);
    // The search order follows the object tree, not the paths, so the list is sorted; a test must
    // sort its expected paths too before comparing.
    paths.sort();
    return paths;
}

// Gives nullptr when no row has the path, which the removal test uses as proof that a row is gone.
// A pointer got here may dangle once its row is removed, so look the row up again after a removal.
QWidget *archiveRow(vesk::app::kit::LayersPanel *panel, const QString &path)
{
    for (QWidget *row : panel->findChildren<QWidget *>(QStringLiteral("ArchiveRow")))
        if (row->toolTip().section(QLatin1Char('\n'), 0, 0) == path)
            return row;
    return nullptr;
}

// The file lives only as long as the temporary directory, so the directory must outlive each
// window that opens the archive. A failed write is reported without stopping the test, and the
// path is returned all the same.
QString writeArchive(const QTemporaryDir &dir, const char *name, QRgb colour)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    EXPECT_EQ(vesk::test::writeOneTileArchive(path.toStdString(), 2, colour), "");
    return path;
}

// The texts of the detail lines shown in a row.
QStringList rowTexts(QWidget *row)
{
    // Takes labels at any depth in the row and leaves out empty ones, so callers can look for a
    // title or a detail without knowing how the row is laid out.
    QStringList texts;
    for (QLabel *label : row->findChildren<QLabel *>())
        if (!label->text().isEmpty())
            texts << label->text();
    return texts;
}

} // namespace

// Two sessions in one test: the first window opens two archives through the menu and two through
// the command object, then is destroyed, and the second may list only the two from the menu.
TEST_F(MainWindowTest, ArchiveRowsComeFromTheMenuTheCommandLineAndTheLastSession)
{
    QTemporaryDir dir;
    const QString menuMap = writeArchive(dir, "menu_map.pmtiles", qRgb(200, 30, 30));
    const QString menuTerrain = writeArchive(dir, "menu_relief.pmtiles", qRgb(128, 0, 0));
    const QString lineMap = writeArchive(dir, "line_map.pmtiles", qRgb(30, 200, 30));
    const QString lineTerrain = writeArchive(dir, "line_relief.pmtiles", qRgb(128, 10, 0));
    {
        MainWindow window{vesk::test::engineServicesWithOverlays()};
        // One hook answers both menu actions, telling them apart by the dialog's caption: a
        // caption with "Terrain" in it gets the terrain archive, any other the map.
        window.dialogs.openFileDialog = [&](const QString &caption, const QString &) {
            return caption.contains(QStringLiteral("Terrain")) ? menuTerrain : menuMap;
        };
        window.action(QString::fromUtf8("Open &Offline Map…"))->trigger();
        window.action(QString::fromUtf8("Open &Terrain Archive…"))->trigger();
        window.commands().openMapArchive(lineMap);         // --map-archive
        window.commands().openTerrainArchive(lineTerrain); // --terrain-archive
        vesk::app::kit::LayersPanel *panel = window.shell().layersPanel;
        QStringList all{menuMap, menuTerrain, lineMap, lineTerrain};
        all.sort();
        // The window's log is printed with a failure, since the list of paths alone does not tell
        // why a row is missing.
        EXPECT_EQ(archiveRowPaths(panel), all) << logTexts(window).join(QLatin1Char('\n')).toStdString();

        QWidget *mapRow = archiveRow(panel, menuMap);
        QWidget *terrainRow = archiveRow(panel, menuTerrain);
        // Stops here on a missing row, because rowTexts would go through a null pointer.
        ASSERT_TRUE(mapRow && terrainRow);
        // The title is the file name without its suffix and with the underscore as a space:
        // menu_map.pmtiles becomes "menu map". The whole label text has to match, not a part of
        // it.
        EXPECT_TRUE(rowTexts(mapRow).contains(QStringLiteral("menu map")));
        EXPECT_TRUE(rowTexts(terrainRow).contains(QStringLiteral("menu relief")));
        // Compares only the start of a detail line, so the text after the separator can change
        // without failing the test.
        const auto detailStarts = [](QWidget *row, const QString &start) {
            const QStringList texts = rowTexts(row);
            return std::any_of(texts.begin(), texts.end(), [&](const QString &t) { return t.startsWith(start); });
        };
        EXPECT_TRUE(detailStarts(mapRow, QString::fromUtf8("Offline map  ·  ")));
        EXPECT_TRUE(detailStarts(terrainRow, QString::fromUtf8("Terrain archive  ·  ")));
        // The terrain rows sit under the Elevation section's online terrain row.
        const QList<QLabel *> labels = panel->findChildren<QLabel *>();
        EXPECT_TRUE(std::any_of(labels.begin(), labels.end(),
                                [](QLabel *l) { return l->text() == QString::fromUtf8("Online  ·  global terrain"); }));

        // The menu's archives are remembered; the command line's are not.
        QSettings settings;
        // Read while the window is still open, so the lists have to be stored when an archive is
        // opened, not when the window closes.
        EXPECT_EQ(settings.value(QStringLiteral("archives/maps")).toStringList(), QStringList{menuMap});
        EXPECT_EQ(settings.value(QStringLiteral("archives/terrain")).toStringList(), QStringList{menuTerrain});
    }
    // The next session lists the remembered ones again.
    MainWindow next{vesk::test::engineServicesWithOverlays()};
    QStringList remembered{menuMap, menuTerrain};
    remembered.sort();
    EXPECT_EQ(archiveRowPaths(next.shell().layersPanel), remembered);
}

TEST_F(MainWindowTest, ArchiveRowsChooseTheBasemapAndRemoveForGood)
{
    QTemporaryDir dir;
    const QString map = writeArchive(dir, "valley.pmtiles", qRgb(200, 30, 30));
    const QString terrain = writeArchive(dir, "relief.pmtiles", qRgb(128, 0, 0));
    {
        MainWindow window{vesk::test::engineServicesWithOverlays()};
        window.dialogs.openFileDialog = [&](const QString &caption, const QString &) {
            return caption.contains(QStringLiteral("Terrain")) ? terrain : map;
        };
        window.action(QString::fromUtf8("Open &Offline Map…"))->trigger();
        window.action(QString::fromUtf8("Open &Terrain Archive…"))->trigger();
        // Sets the default basemap after the archives are opened, so that the archive found as the
        // basemap further down can only come from the click.
        window.globe()->setBasemap(QString::fromStdString(vesk::map::overlays::defaultBasemapId()));
        vesk::app::kit::LayersPanel *panel = window.shell().layersPanel;

        // A click on the map archive's row makes it the basemap; the terrain
        // row is not clickable.
        QWidget *mapRow = archiveRow(panel, map);
        ASSERT_NE(mapRow, nullptr);
        // Collects each id the panel sends, so a click that chose twice would fail the comparison
        // as well as one that chose nothing.
        QStringList chosen;
        QObject::connect(panel, &vesk::app::kit::LayersPanel::basemapChosen, [&](const QString &id) { chosen << id; });
        // The point is in the row's own coordinates, near its top left corner; without it the
        // click would go to the middle of the row.
        QTest::mouseClick(mapRow, Qt::LeftButton, {}, QPoint(20, 10));
        EXPECT_EQ(chosen, QStringList{QStringLiteral("archive:") + map});
        EXPECT_EQ(window.globe()->basemapId(), QStringLiteral("archive:") + map);

        // Each row's remove button takes it off the list, the map and the
        // remembered lists; the file stays.
        for (const QString &path : {map, terrain}) {
            SCOPED_TRACE(path.toStdString());
            QWidget *row = archiveRow(panel, path);
            ASSERT_NE(row, nullptr);
            // Takes the first tool button found in the row; a second button added to the row could
            // make this click the wrong one.
            auto *remove = row->findChild<QToolButton *>();
            ASSERT_NE(remove, nullptr);
            remove->click();
            // A widget dropped with deleteLater stays a child of the panel until its deferred
            // delete is handled. No event loop runs here, so those events are sent by hand before
            // the row is looked up again.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_EQ(archiveRow(panel, path), nullptr);
            EXPECT_TRUE(QFile::exists(path));
        }
        // Only rules out the removed archive; which basemap takes its place is left open.
        EXPECT_NE(window.globe()->basemapId(), QStringLiteral("archive:") + map);
        for (QAction *choice : window.menus().basemapGroup->actions())
            EXPECT_NE(choice->data().toString(), QStringLiteral("archive:") + map);
        // A missing key and an empty list both read as empty, so either one passes.
        EXPECT_TRUE(QSettings().value(QStringLiteral("archives/maps")).toStringList().isEmpty());
        EXPECT_TRUE(QSettings().value(QStringLiteral("archives/terrain")).toStringList().isEmpty());
    }
    MainWindow next{vesk::test::engineServicesWithOverlays()};
    EXPECT_TRUE(archiveRowPaths(next.shell().layersPanel).isEmpty());
}

TEST_F(MainWindowTest, CommandRowHoldsContentsGeoprocessingAndBasemaps)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    QList<QToolButton *> buttons = window.shell().commandBar->findChildren<QToolButton *>(QStringLiteral("TabAction"));
    // findChildren does not promise the order on screen, so the buttons are sorted by their place
    // in the layout. The comparison makes sense only while they all share one parent layout.
    std::sort(buttons.begin(), buttons.end(), [](QToolButton *a, QToolButton *b) {
        return a->parentWidget()->layout()->indexOf(a) < b->parentWidget()->layout()->indexOf(b);
    });
    QStringList texts;
    for (QToolButton *button : buttons)
        texts << button->defaultAction()->text().remove(QLatin1Char('&'));
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Contents"), QStringLiteral("Geoprocessing"), QStringLiteral("Basemaps")}));
    // Has to stop the test when the count is wrong, since buttons[1] is read next.
    ASSERT_EQ(buttons.size(), 3);

    // The Geoprocessing toggle opens the tools page, closes it again, and
    // switches to it from another page; its check follows the page.
    QAction *geoprocessing = buttons[1]->defaultAction();
    EXPECT_TRUE(geoprocessing->isCheckable());
    SidePanel *side = window.shell().sidePanel;
    QWidget *tools = side->findChild<QWidget *>(QStringLiteral("GeoprocessingPane"));
    ASSERT_NE(tools, nullptr);
    auto *stack = side->findChild<QStackedWidget *>();
    ASSERT_NE(stack, nullptr);
    // Asks isHidden and not isVisible, because the window is never shown and its children would
    // count as invisible in any case. The pane sits inside a page of the stack, so the page is
    // tested as its ancestor.
    const auto showsTools = [&] {
        return !side->isHidden() && stack->currentWidget() && stack->currentWidget()->isAncestorOf(tools);
    };
    window.showSidePage(-1);
    geoprocessing->trigger();
    EXPECT_TRUE(showsTools());
    EXPECT_TRUE(geoprocessing->isChecked());
    geoprocessing->trigger();
    EXPECT_TRUE(side->isHidden());
    EXPECT_FALSE(geoprocessing->isChecked());
    // The side panel is open here but on another page, so the toggle must be unchecked and the
    // next trigger must switch pages instead of closing the panel.
    window.showSidePage(window.shell().basemapsPage);
    EXPECT_FALSE(geoprocessing->isChecked());
    geoprocessing->trigger();
    EXPECT_TRUE(showsTools());
    EXPECT_TRUE(geoprocessing->isChecked());
}

TEST_F(MainWindowTest, UnitsMenuShowsWhichUnitsAreChosen)
{
    qApp->setStyleSheet(vesk::app::kit::applicationStyleSheet());
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    QMenu *menu = window.menus().settingsMenu;
    QAction *metric = window.menus().metricAction;
    QAction *imperial = window.menus().imperialAction;
    ASSERT_TRUE(menu && metric && imperial);
    QMap<QAction *, QRect> rows; // where each row lies while the menu is shown
    // Draws the menu with the present choice. popup returns at once, so the events are processed
    // before the grab, and the row positions are read before the menu is hidden.
    const auto picture = [&] {
        menu->popup(QPoint(0, 0));
        QCoreApplication::processEvents();
        const QImage image = menu->grab().toImage();
        for (QAction *unit : {metric, imperial})
            rows[unit] = menu->actionGeometry(unit);
        menu->hide();
        return image;
    };
    // Both units are triggered in turn, so neither picture depends on the unit chosen at start.
    imperial->trigger();
    const QImage imperialChosen = picture();
    metric->trigger();
    const QImage metricChosen = picture();
    // The style sheet belongs to the whole application and would carry over into later tests, so
    // it is taken off once both pictures exist.
    qApp->setStyleSheet(QString());

    // The light pixels in the mark column (left of the text) of a row.
    const auto marked = [&](const QImage &image, QAction *row) {
        // The positions come from the last picture and serve both images, which works because the
        // choice of unit does not move the rows. They are used as image pixels, so a device pixel
        // ratio of 1 is assumed.
        const QRect r = rows.value(row);
        int light = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x < r.left() + 40 && x < image.width(); ++x)
                light += qGray(image.pixel(x, y)) > 150 ? 1 : 0;
        return light;
    };
    EXPECT_GT(marked(metricChosen, metric), 8) << "a check mark on Metric";
    EXPECT_EQ(marked(metricChosen, imperial), 0) << "nothing on Imperial";
    EXPECT_GT(marked(imperialChosen, imperial), 8) << "a check mark on Imperial";
    EXPECT_EQ(marked(imperialChosen, metric), 0) << "nothing on Metric";
    EXPECT_FALSE(metric->icon().isNull()) << "the action keeps its icon for the other places it is shown";
}
