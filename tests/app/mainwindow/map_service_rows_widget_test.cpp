// The layers panel's map-service rows: a heading for each run of one group
// (a group that recurs gets its heading again), one switch per catalogue
// entry stored under "federal/<id>", restored once the event loop runs and
// only while the window keeps settings, the renamed switches carried over,
// and the shown overlays' credit lines on the globe.
#include "app/globe/GlobeView.h"
#include "app/kit/LayersPanel.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/panes/ReferenceOverlaysWiring.h"
#include "app/reference/FederalOverlays.h"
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

// Lets the zero-delay restore timers fire.
void runRestores()
{
    // A fixed number of passes: work that a handler posts during one pass gets its turn in the
    // next, without waiting on the clock.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// Points the service addresses read from the environment at the local machine, for windows that
// the tests build in their own bodies.
class MapServiceRowsTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        // The base runs first, so the values set below stand over any it may set for the same
        // variables. They have to be in place before a window is constructed.
        MainWindowTest::SetUp();
        qputenv("VESK_POI_ARCHIVE", "http://127.0.0.1:9/pois.pmtiles");
        qputenv("VESK_ADDRESS_STORE", "http://127.0.0.1:9");
        qputenv("VESK_STYLE_TWEAKS_URL", "http://127.0.0.1:9/{z}/{x}/{y}");
    }
};

} // namespace

TEST_F(MapServiceRowsTest, HeadingsForEachRunOfAGroupAndOneRowPerService)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    const QStringList texts = vesk::test::panelRowTitles(window.shell().layersPanel);
    // Headings and rows stand in one flat list, in panel order. A heading appears wherever the
    // group changes, not once per group: Hydrography follows the ground cover rows, so "WATER &
    // HAZARDS" comes a second time, and the elevation tint after it opens "GROUND COVER" again.
    // That makes ten headings for 22 services, with "GROUND COVER" there three times. Moving one
    // service can therefore add or remove headings around it.
    const QStringList expected = {"TRAILS & RECREATION",
                                  "Trails on national forests (USFS)",
                                  "Trails nationwide (USGS)",
                                  "Motor vehicle use (MVUM)",
                                  "USFS recreation sites",
                                  "ACCESS & TRANSPORT",
                                  "USFS roads",
                                  "Roads incl. 4WD",
                                  "LAND STATUS",
                                  "Wilderness areas",
                                  "National forests & grasslands",
                                  "Wildlife refuges",
                                  "WATER & HAZARDS",
                                  "Watersheds (WBD)",
                                  "Flood zones (FEMA)",
                                  "Wetlands (NWI)",
                                  "FIELD DATA",
                                  "Hospitals, fire & police",
                                  "Place names (GNIS)",
                                  "PLSS survey grid",
                                  "USFS ownership",
                                  "GROUND COVER",
                                  "Land cover (NLCD)",
                                  "Cropland (USDA CDL)",
                                  "WATER & HAZARDS",
                                  "Hydrography (USGS NHD)",
                                  "GROUND COVER",
                                  "3DEP elevation tint (USGS)",
                                  "FIELD DATA",
                                  "Quad index, 7.5' (USGS)",
                                  "GROUND COVER",
                                  "Shaded relief (USGS, US only)"};
    // Other sections come before this one, so the comparison starts at the first heading found.
    // indexOf gives -1 when it is missing, and the assert stops there.
    const qsizetype start = texts.indexOf("TRAILS & RECREATION");
    ASSERT_GE(start, 0) << texts.join(" | ").toStdString();
    EXPECT_EQ(texts.mid(start, expected.size()), expected) << texts.join(" | ").toStdString();
    // The next section must follow at once, which catches a service row added after the last
    // expected one. value() returns an empty string past the end, so a short list fails here
    // without an out-of-range access.
    EXPECT_EQ(texts.value(start + expected.size()), "POINTS OF INTEREST");
    // Fresh settings: every service is off.
    for (const QString &text : expected)
        if (QPushButton *row = vesk::test::panelRowButton(window.shell().layersPanel, text))
            EXPECT_FALSE(row->isChecked()) << text.toStdString();
    EXPECT_EQ(vesk::test::panelRowButton(window.shell().layersPanel, "Roads incl. 4WD")->toolTip(),
              "Highways down to 4WD and closed roads, which no street map carries");
    // Ids are case-sensitive in the icon table; unknown ones get the generic icon.
    const std::pair<const char *, const char *> icons[] = {{"usfsMvum", "directions_car"},
                                                           {"usgsShadedRelief", "landscape"},
                                                           {"borders", "flag"},
                                                           {"oceannames", "sailing"},
                                                           {"oceanNames", "layers"},
                                                           {"", "layers"},
                                                           {"nlcdLandCover", "layers"},
                                                           {"crossings", "waves"}};
    // layerIcon is called on the class, so the window built above plays no part. The result
    // becomes a std::string so that a mismatch prints as readable text.
    for (const auto &[id, icon] : icons)
        EXPECT_EQ(MainWindow::layerIcon(id).toStdString(), icon) << id;
}

// Follows one switch through four places that must agree: the row's check mark, the layer in the
// federal overlays, the stored setting and the credit text on the globe.
TEST_F(MapServiceRowsTest, ARowSwitchesItsServiceStoresItAndCreditsIt)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    ReferenceOverlaysWiring *reference = window.referenceOverlays();
    ASSERT_NE(reference, nullptr);
    vesk::app::reference::FederalOverlays *federal = reference->federal();
    ASSERT_NE(federal, nullptr);
    QPushButton *flood = vesk::test::panelRowButton(window.shell().layersPanel, "Flood zones (FEMA)");
    ASSERT_NE(flood, nullptr);
    // The checks follow without running the event loop, so the click has to take effect before it
    // returns.
    flood->click();
    // layerOf gives 0 for a service that has no layer, and another number while it is on.
    EXPECT_NE(federal->layerOf("femaFlood"), 0u);
    EXPECT_TRUE(QSettings().value("federal/femaFlood").toBool());
    EXPECT_TRUE(window.globe()->attributionText().contains(QString::fromUtf8("© FEMA NFHL")))
        << window.globe()->attributionText().toStdString();

    // The registry reaches the same switch by id.
    EXPECT_TRUE(window.setOverlay("nwiWetlands", true));
    // The row was not clicked, so its check mark shows that switching by id reaches the same
    // state.
    EXPECT_TRUE(vesk::test::panelRowButton(window.shell().layersPanel, "Wetlands (NWI)")->isChecked());
    EXPECT_TRUE(window.globe()->attributionText().contains(QString::fromUtf8("© USFWS NWI")));
    // Switched on by its row and off by its id, to cover the crossing of both routes. The result
    // is true for switching off as well, so it does not tell the new state.
    EXPECT_TRUE(window.setOverlay("femaFlood", false));
    EXPECT_FALSE(flood->isChecked());
    EXPECT_EQ(federal->layerOf("femaFlood"), 0u);
    EXPECT_FALSE(QSettings().value("federal/femaFlood").toBool());
    // Only the credit of the service switched off may go; the wetlands service is still on.
    EXPECT_FALSE(window.globe()->attributionText().contains(QString::fromUtf8("© FEMA NFHL")));

    // Address points add their credit while they are on.
    const QString addresses = QString::fromUtf8("Addresses © Overture Maps Foundation, OpenStreetMap");
    vesk::test::panelRowButton(window.shell().layersPanel, "Address points")->click();
    EXPECT_TRUE(window.globe()->attributionText().contains(addresses));
    // The second click on the same row switches the points off again, and their credit must go
    // with them.
    vesk::test::panelRowButton(window.shell().layersPanel, "Address points")->click();
    EXPECT_FALSE(window.globe()->attributionText().contains(addresses));
    // The globe's text joins credits from separate sources, so removing the address credit must
    // not clear those of the federal services.
    EXPECT_TRUE(window.globe()->attributionText().contains(QString::fromUtf8("© USFWS NWI")));
}

TEST_F(MapServiceRowsTest, SavedSwitchesComeBackOnceTheEventLoopRunsAndRenamedOnesMove)
{
    // The keys are written before a window exists, because the renaming happens while the window
    // is constructed. This object stays in use below: QSettings objects for the same store in one
    // process see each other's changes at once.
    QSettings settings;
    // This key keeps its name, so it tests the plain restore beside the moved ones.
    settings.setValue("federal/usgsWatersheds", true);
    settings.setValue("federal/nhdHydro", true);           // now usgsHydroCached
    settings.setValue("federal/usgs3depHillshade", false); // removed, nothing else
    settings.setValue("federal/tnmAirports", true);        // now a points-of-interest category
    {
        MainWindow window{vesk::test::engineServicesWithOverlays()};
        // No events have run yet, so these checks show that the keys are moved during
        // construction, while the layers come on only later.
        EXPECT_FALSE(settings.contains("federal/nhdHydro"));
        EXPECT_FALSE(settings.contains("federal/usgs3depHillshade"));
        // The removed hillshade switch was stored as off, so no key for the shaded relief may
        // appear in its place.
        EXPECT_FALSE(settings.contains("federal/usgsShadedRelief"));
        EXPECT_FALSE(settings.contains("federal/tnmAirports"));
        EXPECT_TRUE(settings.value("poi/aviation").toBool());
        EXPECT_TRUE(settings.value("federal/usgsHydroCached").toBool());
        vesk::app::reference::FederalOverlays *federal = window.referenceOverlays()->federal();
        EXPECT_EQ(federal->layerOf("usgsWatersheds"), 0u) << "not before the event loop runs";
        runRestores();
        EXPECT_NE(federal->layerOf("usgsWatersheds"), 0u);
        // The moved value counts in the same start: true under the old key became true under the
        // new one, and the restore then switched that layer on.
        EXPECT_NE(federal->layerOf("usgsHydroCached"), 0u);
        EXPECT_EQ(federal->layerOf("usgsShadedRelief"), 0u);
        EXPECT_TRUE(vesk::test::panelRowButton(window.shell().layersPanel, "Watersheds (WBD)")->isChecked());
        EXPECT_TRUE(vesk::test::panelRowButton(window.shell().layersPanel, "Hydrography (USGS NHD)")->isChecked());
    }
    {
        // A window that keeps no settings (picture mode) restores nothing,
        // and its switches write nothing.
        MainWindow window{vesk::test::engineServicesWithOverlays()};
        // This must come before the event loop runs, since the restore is still pending after
        // construction. Called after runRestores, it would be too late to hold the saved layers
        // back.
        window.setKeepSettings(false);
        runRestores();
        // The store still has the watersheds switch as true from the top of the test, so 0 here
        // means that the restore was skipped, not that there was nothing to restore.
        EXPECT_EQ(window.referenceOverlays()->federal()->layerOf("usgsWatersheds"), 0u);
        EXPECT_FALSE(vesk::test::panelRowButton(window.shell().layersPanel, "Watersheds (WBD)")->isChecked());
        // The switch still works in this mode: the layer comes on, and only the writing of its key
        // is left out.
        vesk::test::panelRowButton(window.shell().layersPanel, "Wildlife refuges")->click();
        EXPECT_NE(window.referenceOverlays()->federal()->layerOf("tnmRefuges"), 0u);
        EXPECT_FALSE(settings.contains("federal/tnmRefuges"));
    }
}
