// The main window's basemaps: the menu grouped as the catalogue, choosing an
// entry, and an offline map archive opened as a new choice.
#include "app/mainwindow/MainWindow.h"
#include "tests/support/ResultReading.h"
#include "tests/app/mainwindow/MainWindowFixture.h"
#include "tests/app/mainwindow/WindowLog.h"

#include "app/globe/GlobeView.h"
#include "map/overlays/catalogue/BasemapCatalog.h"
#include "map/overlays/catalogue/MapServiceUrls.h"
#include "style/pmtiles/PmTilesWriter.h"
#include "tests/support/EngineServicesFixture.h"

#include <QAction>
#include <QActionGroup>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QTemporaryDir>
#include <QWidgetAction>

using namespace vesk::app::mainwindow;
using vesk::test::logTexts;

// Checks the basemap choices where the window's menus and the globe have to agree, by triggering
// the real actions. The first test writes a small archive, hands its path over through a replaced
// file dialog and follows it to a new checked choice. The second reads the menu as built: headings
// are widget actions holding a label, submenus are actions with a menu, and choices belong to one
// group and carry the basemap id as data. Vector styles and the world overview depend on the
// build, so the expected counts are worked out from what GlobeView reports.
TEST_F(MainWindowTest, OpeningAnOfflineMapAddsItsChoiceUnderOffline)
{
    // Declared before the window, so the directory and its archive are removed after the window is
    // gone.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Teton_north.pmtiles"));
    {
        // The block ends the writer's life before the window opens the same file.
        vesk::style::PmTilesWriter writer;
        vesk::style::PmTilesWriter::Options options;
        // The declared type has to agree with the PNG bytes stored below. The bounds span the
        // world because tile 0/0/0, the only one written, covers all of it.
        options.tileType = 2;
        options.north = 85;
        options.south = -85;
        options.west = -180;
        options.east = 180;
        std::string error;
        ASSERT_TRUE(vesk::test::succeeded(writer.open(path.toStdString(), options), error)) << error;
        QImage tile(256, 256, QImage::Format_RGB32);
        tile.fill(qRgb(40, 160, 60));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        tile.save(&buffer, "PNG");
        // PNG data holds zero bytes, so the length is passed along instead of being found from a
        // terminator.
        ASSERT_TRUE(writer.addTile(0, 0, 0, std::string_view(png.constData(), size_t(png.size()))));
        ASSERT_TRUE(vesk::test::optionalOf(writer.finish(), error)) << error;
    }
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    QStringList asked;
    QString answer;
    // Stands in for the file dialog. It reads answer by reference at each call, so the test can
    // change the reply between triggers, and the null string it starts with means cancelled.
    window.dialogs.openFileDialog = [&](const QString &caption, const QString &filter) {
        asked << caption + QStringLiteral(" | ") + filter;
        return answer;
    };
    // Counted first because the number depends on the build. With 40 choices it must still be 40
    // after the cancelled dialog and 41 after opening the file twice.
    const int choices = int(window.menus().basemapGroup->actions().size());
    QAction *open = window.action(QString::fromUtf8("Open &Offline Map…"));
    open->trigger(); // cancelled
    EXPECT_EQ(window.menus().basemapGroup->actions().size(), choices);
    answer = path;
    open->trigger();
    open->trigger(); // a second time: no second choice
    EXPECT_EQ(asked.first(), QStringLiteral("Open Offline Map | Map archives (*.pmtiles *.mbtiles)"));
    ASSERT_EQ(window.menus().basemapGroup->actions().size(), choices + 1);
    // The new choice is appended to the group, and its data is the same id that the globe reports
    // once the archive is shown.
    QAction *choice = window.menus().basemapGroup->actions().constLast();
    EXPECT_EQ(choice->data().toString(), QStringLiteral("archive:") + path);
    EXPECT_TRUE(choice->isChecked()) << logTexts(window).join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(window.globe()->basemapId(), QStringLiteral("archive:") + path);
    QStringList menuTexts;
    // Ordinary choices and separators are no widget actions, so the cast leaves just the headings.
    for (QAction *a : window.menus().basemapMenu->actions())
        if (auto *heading = qobject_cast<QWidgetAction *>(a))
            menuTexts << static_cast<QLabel *>(heading->defaultWidget())->text();
    EXPECT_EQ(menuTexts.constLast(), QStringLiteral("OFFLINE"));
}

TEST_F(MainWindowTest, BasemapMenuGroupsTheCatalogue)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    QStringList headings;
    QStringList submenus;
    for (QAction *a : window.menus().basemapMenu->actions()) {
        if (auto *heading = qobject_cast<QWidgetAction *>(a))
            headings << static_cast<QLabel *>(heading->defaultWidget())->text();
        else if (a->menu())
            submenus << a->text();
    }
    // The vector styles the build made come first (their own test reads them).
    const std::size_t vectors = vesk::app::globe::GlobeView::vectorBasemaps().size();
    // Taking the optional heading out lets the fixed list below hold with and without vector
    // styles. The overview's heading is treated the same way at the other end.
    if (vectors > 0)
        EXPECT_EQ(headings.takeFirst(), QStringLiteral("VECTOR"));
    // The world overview the build makes closes the menu under "Offline".
    const bool world = !vesk::app::globe::GlobeView::worldOverviewPath().isEmpty();
    if (world)
        EXPECT_EQ(headings.takeLast(), QStringLiteral("OFFLINE"));
    EXPECT_EQ(headings,
              (QStringList{"TOPOGRAPHIC", "IMAGERY", "AERONAUTICAL", "WATER & BATHYMETRIC", "STREET", "WITH YOUR OWN KEY"}));
    // One submenu for each provider that has key help.
    EXPECT_EQ(submenus.size(), qsizetype(vesk::map::overlays::providerKeyHelp().size()));
    const QList<QAction *> all = window.menus().basemapMenu->actions();
    // Counted from the end: the overview adds two actions after the keys entry. In a menu of 50
    // the entry is then at index 47 and the overview at 49, and without an overview the entry
    // itself is last.
    EXPECT_EQ(all[all.size() - (world ? 3 : 1)]->text(), QString::fromUtf8("Map Provider Keys…"));
    if (world)
        EXPECT_EQ(all.constLast()->data().toString(), vesk::app::globe::GlobeView::worldOverviewId());
    // Every catalogue entry is one choice of the exclusive group, the current basemap checked.
    EXPECT_EQ(window.menus().basemapGroup->actions().size(),
              qsizetype(vesk::map::overlays::basemapCatalog().size() + vectors + (world ? 1 : 0)));
    // Collects all checked actions instead of stopping at the first, so a second check mark would
    // fail the comparison.
    QStringList checked;
    for (QAction *a : window.menus().basemapGroup->actions())
        if (a->isChecked())
            checked << a->data().toString();
    EXPECT_EQ(checked, QStringList{window.globe()->basemapId()});
    // Choosing an entry through its action changes the globe's basemap.
    QAction *topo = nullptr;
    for (QAction *a : window.menus().basemapGroup->actions())
        if (a->data().toString() == QLatin1String("topo"))
            topo = a;
    ASSERT_NE(topo, nullptr);
    EXPECT_EQ(topo->text(), QStringLiteral("OpenTopoMap"));
    // Goes through the action as a click would, so the path from menu to globe is tested along
    // with the group's check mark.
    topo->trigger();
    EXPECT_EQ(window.globe()->basemapId(), QStringLiteral("topo"));
    EXPECT_TRUE(topo->isChecked());
}
