// The layers panel's "Names" section: the two label layer rows, on unless
// stored off, restored only while the window keeps settings, each switch
// stored under "labels/<id>" and reaching the label overlay, and the
// window's overlay names "oceanNames" and "placeNames".
#include "app/kit/LayersPanel.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/panes/ReferenceOverlaysWiring.h"
#include "app/reference/LabelOverlays.h"
#include "tests/app/mainwindow/PanelRows.h"
#include "tests/app/mainwindow/MainWindowFixture.h"
#include "tests/support/EngineServicesFixture.h"

#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QSettings>

using namespace vesk::app::mainwindow;

namespace {

// Several passes let work that one pass posts run in the next. It does not wait for timers or the
// network, so it suits only work already queued.
void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// These must match the panel's row titles exactly, since both the order check and the button
// lookup go by them.
const QString kOcean = QStringLiteral("Ocean & sea names");
const QString kPlaces = QStringLiteral("Town & city names");

} // namespace

TEST_F(MainWindowTest, NameRowsComeOnUnlessStoredOffAndSwitchTheLabelLayers)
{
    qputenv("VESK_POI_ARCHIVE", "http://127.0.0.1:9/pois.pmtiles");
    qputenv("VESK_ADDRESS_STORE", "http://127.0.0.1:9");
    // One row is stored off and the other is left alone here, so a single start shows both the
    // stored choice and the default of on.
    QSettings().setValue("labels/placeNames", false);
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    // Setting this after construction is early enough, because the restore waits for the event
    // loop, which has not run yet.
    window.keepSettings = true;
    vesk::app::reference::LabelOverlays *labels = window.referenceOverlays()->labels();
    ASSERT_NE(labels, nullptr);
    ASSERT_TRUE(labels->archive().isValid()) << vesk::app::reference::LabelOverlays::labelArchivePath().toStdString();

    const QStringList titles = vesk::test::panelRowTitles(window.shell().layersPanel);
    const qsizetype ocean = titles.indexOf(kOcean);
    // A missing title gives -1 and stops here. The neighbours are read with value(), which returns
    // an empty string outside the list, so a short list fails the comparison without crashing.
    ASSERT_GE(ocean, 0) << titles.join(" | ").toStdString();
    EXPECT_EQ(titles.value(ocean - 1), "NAMES");
    EXPECT_EQ(titles.indexOf(kPlaces), ocean + 1);
    EXPECT_EQ(titles.value(ocean + 2), "BOUNDARIES & PARKS");
    QPushButton *oceanRow = vesk::test::panelRowButton(window.shell().layersPanel, kOcean);
    QPushButton *placeRow = vesk::test::panelRowButton(window.shell().layersPanel, kPlaces);
    ASSERT_TRUE(oceanRow && placeRow);
    EXPECT_EQ(oceanRow->toolTip(), QString::fromUtf8("Oceans, seas, bays, straits and undersea features \u2014 offline"));
    EXPECT_EQ(placeRow->toolTip(), "Populated places from 1,000 people up \u2014 offline");

    // The restore runs once the event loop does.
    EXPECT_FALSE(oceanRow->isChecked());
    settle();
    EXPECT_TRUE(oceanRow->isChecked());
    EXPECT_FALSE(placeRow->isChecked());
    // The overlay is checked as well as the buttons, since a row could look switched on without
    // its layer being shown.
    EXPECT_EQ(labels->visibleLayers(), (std::set<QString>{"oceanNames"}));

    placeRow->click();
    EXPECT_EQ(labels->visibleLayers(), (std::set<QString>{"oceanNames", "placeNames"}));
    // A missing key would read as false, so true proves that the click was stored over the earlier
    // false.
    EXPECT_TRUE(QSettings().value("labels/placeNames").toBool());
    oceanRow->click();
    EXPECT_EQ(labels->visibleLayers(), (std::set<QString>{"placeNames"}));
    // The default here is true, so false can come only from a stored value and not from a missing
    // key.
    EXPECT_FALSE(QSettings().value("labels/oceanNames", true).toBool());

    // By overlay name, as commands and the command line reach them.
    EXPECT_TRUE(window.setOverlay("oceanNames", true));
    // The row must follow a change made by name, or the panel and the map would disagree.
    EXPECT_TRUE(oceanRow->isChecked());
    EXPECT_TRUE(window.setOverlay("placeNames", false));
    EXPECT_FALSE(placeRow->isChecked());
    EXPECT_EQ(labels->visibleLayers(), (std::set<QString>{"oceanNames"}));
}

TEST_F(MainWindowTest, NameRowsRestoreNothingWhileTheWindowKeepsNoSettings)
{
    qputenv("VESK_POI_ARCHIVE", "http://127.0.0.1:9/pois.pmtiles");
    qputenv("VESK_ADDRESS_STORE", "http://127.0.0.1:9");
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    window.keepSettings = false;
    // Gives a restore the chance to run; without it the rows would be off merely because it was
    // too early.
    settle();
    EXPECT_FALSE(vesk::test::panelRowButton(window.shell().layersPanel, kOcean)->isChecked());
    EXPECT_FALSE(vesk::test::panelRowButton(window.shell().layersPanel, kPlaces)->isChecked());
    EXPECT_TRUE(window.referenceOverlays()->labels()->visibleLayers().empty());
    // A switch still works, and stores nothing.
    vesk::test::panelRowButton(window.shell().layersPanel, kPlaces)->click();
    EXPECT_EQ(window.referenceOverlays()->labels()->visibleLayers(), (std::set<QString>{"placeNames"}));
    // Asks whether the key exists at all, because reading its value could not tell a stored false
    // from nothing stored.
    EXPECT_FALSE(QSettings().contains("labels/placeNames"));
}
