// The layers panel's switches for the reference overlays: one row per
// points-of-interest category under "Points of interest", the address
// points row under "Addresses" after them, their stored states, what they
// switch and the credit they put on the map; and the download page saving
// address points through the window's overlay.
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/panes/DownloadWiring.h"
#include "app/mainwindow/panes/ReferenceOverlaysWiring.h"
#include "app/reference/AddressOverlays.h"
#include "app/reference/PoiOverlays.h"
#include "tests/app/mainwindow/PanelRows.h"
#include "tests/app/mainwindow/MainWindowFixture.h"

#include "app/globe/GlobeView.h"
#include "app/kit/LayersPanel.h"
#include "offline/ui/DownloadAreaPane.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/EngineServicesFixture.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QSettings>

#include <cmath>

using namespace vesk::app::mainwindow;

// Builds a main window over test engine services, with the overlay sources pointed at a local port
// where no server answers, and drives the overlays by three routes: a click on a panel row, a name
// given to setOverlay, and the download page. What a route did is read back from the row's button,
// the overlay object, QSettings or the globe's attribution text. Environment and stored settings
// go in before the window is constructed, because the rows are examined straight afterwards.
TEST_F(MainWindowTest, ReferenceOverlayRowsFollowTheirStoredStatesAndSwitchTheOverlays)
{
    // The archives at a closed local port: nothing leaves this machine.
    qputenv("VESK_POI_ARCHIVE", "http://127.0.0.1:9/pois.pmtiles");
    qputenv("VESK_ADDRESS_STORE", "http://127.0.0.1:9");
    // The one category stored as on. The loop below expects its button checked and those of the
    // other categories unchecked, which tells a restored state from a common default.
    QSettings().setValue("poi/caves", true);
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    window.keepSettings = true;
    ReferenceOverlaysWiring *reference = window.referenceOverlays();
    ASSERT_NE(reference, nullptr);
    const QStringList titles = vesk::test::panelRowTitles(window.shell().layersPanel);
    const qsizetype pois = titles.indexOf("POINTS OF INTEREST");
    ASSERT_GE(pois, 0) << titles.join(" | ").toStdString();
    qsizetype previous = pois;
    for (const vesk::app::reference::PoiCategory &category : vesk::app::reference::PoiOverlays::categories()) {
        // Searched after the row before it: "National & state parks" is also the
        // park boundaries' row above.
        const qsizetype at = titles.indexOf(category.label, previous + 1);
        // Only the order is held here: other rows may stand between two categories. A title that
        // is not found gives -1, which fails the comparison.
        EXPECT_GT(at, previous) << "categories in table order: " << category.label.toStdString();
        previous = at;
        QPushButton *button = vesk::test::panelRowButton(window.shell().layersPanel, category.label);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->isChecked(), category.key == "caves") << category.label.toStdString();
    }
    const qsizetype section = titles.indexOf("ADDRESSES");
    // Stricter than the category check: with the last category at index n, the section header must
    // be at n + 1 and its row at n + 2, with nothing between.
    EXPECT_EQ(section, previous + 1) << "the addresses section follows the last category";
    EXPECT_EQ(titles.indexOf("Address points"), section + 1) << titles.join(" | ").toStdString();

    QPushButton *addressRow = vesk::test::panelRowButton(window.shell().layersPanel, "Address points");
    ASSERT_NE(addressRow, nullptr);
    EXPECT_EQ(addressRow->toolTip(), QString::fromUtf8("Every address as a point from zoom 16; click one for the "
                                                       "address. From Overture Maps (OpenStreetMap, the US DOT "
                                                       "National Address Database and other open sources) \u2014 "
                                                       "online"));
    EXPECT_FALSE(addressRow->isChecked());
    EXPECT_FALSE(reference->addresses()->isEnabled());
    const QString credit = QString::fromUtf8("Addresses \u00a9 Overture Maps Foundation, OpenStreetMap");
    EXPECT_FALSE(window.globe()->attributionText().contains(credit));
    addressRow->click();
    EXPECT_TRUE(reference->addresses()->isEnabled());
    EXPECT_TRUE(QSettings().value("overlays/addresses").toBool());
    EXPECT_TRUE(window.globe()->attributionText().contains(credit)) << window.globe()->attributionText().toStdString();
    // Switching by name goes past the button, so the row going unchecked shows that the panel
    // follows the overlay and does not just remember its own click.
    EXPECT_TRUE(window.setOverlay("addresses", false));
    EXPECT_FALSE(reference->addresses()->isEnabled());
    EXPECT_FALSE(addressRow->isChecked());
    EXPECT_FALSE(window.globe()->attributionText().contains(credit));

    vesk::test::panelRowButton(window.shell().layersPanel, "Power lines")->click();
    EXPECT_TRUE(QSettings().value("poi/powerlines").toBool());
    // Without an address point near, the window finds none.
    ASSERT_TRUE(window.nearestAddress);
    EXPECT_FALSE(window.nearestAddress(10, 10, 40));
}

TEST_F(MainWindowTest, DownloadPageSavesAddressPointsThroughTheWindowsOverlay)
{
    // The store at a closed local port: its listing cannot be read.
    qputenv("VESK_ADDRESS_STORE", "http://127.0.0.1:9");
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    vesk::offline::ui::DownloadAreaPane *pane = window.download()->pane();
    ASSERT_NE(pane, nullptr);
    // Three columns and two rows of zoom-14 tiles.
    const auto lon = [](int x) { return (x + 0.5) / 16384.0 * 360.0 - 180.0; };
    // Undoes the Web Mercator projection for the centre of tile row y, with 16384 = 2^14 rows from
    // north to south. Row 6332 gives about 37.78 degrees north.
    const auto lat = [](int y) { return std::atan(std::sinh(M_PI * (1.0 - 2.0 * (y + 0.5) / 16384.0))) * 180.0 / M_PI; };
    vesk::offline::GroundBox box;
    // Row numbers grow southwards, so the larger row is the south edge. Edges at tile centres keep
    // rounding from moving them into a neighbouring tile: columns 2620 to 2622 by rows 6332 to
    // 6333 make 3 x 2 = 6.
    box.south = lat(6333);
    box.west = lon(2620);
    box.north = lat(6332);
    box.east = lon(2622);
    pane->useBox(box);
    pane->selectBasemap(QString());
    pane->setTerrain(false, 0);
    pane->setAddresses(true);
    EXPECT_EQ(pane->addressTiles(), 6);
    EXPECT_EQ(pane->mapTiles() + pane->terrainTiles(), 0);
    // ok starts as true, so the false expected below can only have come from the signal.
    bool finished = false, ok = true;
    // Connected before the start, so an end reported from within startDownload would be caught
    // too.
    QObject::connect(pane, &vesk::offline::ui::DownloadAreaPane::allDone, [&](bool good) {
        finished = true;
        ok = good;
    });
    ASSERT_TRUE(pane->startDownload(false));
    // The wait keeps the event loop running, which the requests need to finish, and the test stops
    // here if allDone has not come within the limit.
    ASSERT_TRUE(vesk::test::waitUntil([&] { return finished; }, 30000));
    EXPECT_FALSE(ok) << "no tile could be fetched";
    QStringList texts;
    for (QLabel *label : pane->findChildren<QLabel *>())
        texts << label->text();
    EXPECT_TRUE(texts.contains("Address points: saved 0 of 6 tiles; 6 tiles could not be fetched."))
        << texts.join(" | ").toStdString();
    EXPECT_FALSE(window.referenceOverlays()->addresses()->isSaving());
}

TEST_F(MainWindowTest, OverlayNamesSwitchThePointsOfInterestCategories)
{
    qputenv("VESK_POI_ARCHIVE", "http://127.0.0.1:9/pois.pmtiles");
    qputenv("VESK_ADDRESS_STORE", "http://127.0.0.1:9");
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    window.keepSettings = true;
    QWidget *panel = window.shell().layersPanel;
    // The rows titled `title`, top to bottom.
    const auto rowsTitled = [panel](const QString &title) {
        std::vector<QPushButton *> rows;
        for (QPushButton *button : panel->findChildren<QPushButton *>(QStringLiteral("LayerToggle")))
            for (QLabel *label : button->findChildren<QLabel *>(QStringLiteral("LayerTitle")))
                if (label->text() == title)
                    rows.push_back(button);
        return rows;
    };
    for (const vesk::app::reference::PoiCategory &category : vesk::app::reference::PoiOverlays::categories()) {
        const QString key = QString::fromLatin1(category.key);
        const std::vector<QPushButton *> rows = rowsTitled(category.label);
        // back() on an empty vector is undefined, so the test stops here when a title has no row.
        ASSERT_FALSE(rows.empty()) << key.toStdString();
        // The category's row is the last of that title: the park boundaries'
        // row of the same title stands above it.
        QPushButton *row = rows.back();
        // The returned true says that the name was known, not that the overlay is on: switching
        // off returns true as well. The bare key is used here, while the setting carries a prefix,
        // as in caves and poi/caves.
        EXPECT_TRUE(window.setOverlay(key, true)) << key.toStdString();
        EXPECT_TRUE(row->isChecked()) << key.toStdString();
        EXPECT_TRUE(QSettings().value(QStringLiteral("poi/") + key).toBool()) << key.toStdString();
        EXPECT_TRUE(window.setOverlay(key, false)) << key.toStdString();
        EXPECT_FALSE(row->isChecked()) << key.toStdString();
        EXPECT_FALSE(QSettings().value(QStringLiteral("poi/") + key).toBool()) << key.toStdString();
    }
    // "parks" names the category, and leaves the park boundaries alone.
    const std::vector<QPushButton *> parks = rowsTitled(QStringLiteral("National & state parks"));
    ASSERT_EQ(parks.size(), 2u);
    EXPECT_TRUE(window.setOverlay(QStringLiteral("parks"), true));
    EXPECT_FALSE(parks.front()->isChecked());
    EXPECT_TRUE(parks.back()->isChecked());
    // An absent setting also reads as false, so this holds whether the boundaries were stored as
    // off or never stored.
    EXPECT_FALSE(QSettings().value(QStringLiteral("parks/boundaries")).toBool());
    EXPECT_TRUE(QSettings().value(QStringLiteral("poi/parks")).toBool());
}
