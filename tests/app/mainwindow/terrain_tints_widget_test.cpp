// The window's terrain tint and legend commands: the overlay actions and
// --overlay names switching the globe's tint layers, the stored opacities
// and states applied at start, the colour-blind palette, the units of the
// band legend, and the workbench's Map Legend action with its blocks.
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/TerrainTintRows.h"
#include "app/mainwindow/WindowCommands.h"
#include "app/mainwindow/owners/StatusBarOwner.h"

#include "app/globe/GlobeView.h"
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/WorkbenchStyling.h"
#include "gis/document/GisDocument.h"
#include "map/engine/facade/CesiumMap.h"
#include "map/overlays/OverlayFactories.h"
#include "map/terrain/TerrainBands.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/EngineServicesFixture.h"

#include <QAction>
#include <QByteArray>
#include <QLocale>
#include <QSettings>
#include <gtest/gtest.h>
#include "tests/support/DataFileWait.h"

using vesk::app::globe::LegendBlock;
using vesk::app::globe::LegendRow;

using namespace vesk::app::mainwindow;

namespace {

// Looks a layer up in the engine's own registry, so the tests check what the map holds, not just
// what the window reports. An id the registry no longer has gives null. The tests call this again
// after each switch rather than keeping the pointer.
const vesk::map::engine::Layer *layerOf(MainWindow &window, quint64 id)
{
    // Another kind of engine gives null here, which would also pass a check that a layer is gone.
    // Such a check only counts after the same id has been found once.
    auto *map = dynamic_cast<vesk::map::engine::CesiumMap *>(window.globe()->engine());
    return map ? map->layerRegistry().find(id) : nullptr;
}

// Labels in row order with swatches and colours dropped, so a whole section compares with one
// string list.
QStringList rowLabels(const LegendBlock &block)
{
    QStringList list;
    for (const auto &row : block.rows)
        list << row.label;
    return list;
}

// The pointer returned is into keep, the caller's vector. It holds only while keep lives and until
// the next call with the same keep, which refills it. The first section with the title wins; none
// gives null.
const LegendBlock *sectionTitled(MainWindow &window, const QString &title, std::vector<LegendBlock> &keep)
{
    keep = window.globe()->legend()->sections();
    for (const LegendBlock &block : keep)
        if (block.title == title)
            return &block;
    return nullptr;
}

// Settings and the default locale belong to the whole process, so both are set before each test
// and reset after it. Otherwise an overlay stored by one test would already be on in the next
// test's window.
class TerrainTintsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Has to come before a test builds its window, because the window applies stored states as
        // it is constructed.
        QSettings().clear();
        // The legend's numbers and units are compared as exact text, so they must not hang on the
        // machine's locale.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void TearDown() override
    {
        QSettings().clear();
        // Sets the C locale, not whichever locale was in force before the test.
        QLocale::setDefault(QLocale::c());
    }
};

// Wraps features, which is JSON text already joined with commas, in a FeatureCollection and
// returns the path. Nothing is escaped or checked, so the caller must pass well-formed features.
QString writeGeoJson(const std::filesystem::path &dir, const char *name, const std::string &features)
{
    const auto path = dir / name;
    vesk::test::writeFile(path, R"({"type":"FeatureCollection","features":[)" + features + "]}");
    return QString::fromStdString(path.string());
}

// One GeoJSON point, longitude first as the format demands, with six decimals: 10.1 is written
// 10.100000. The kind goes in unescaped, so it must hold no quotes or backslashes. An empty kind
// stays in the file as an empty string, which the legend test sees as "(no value)".
std::string point(double lon, double lat, const char *kind, int count)
{
    // Numbers written without the test's locale.
    return std::string(R"({"type":"Feature","properties":{"kind":")") + kind + R"(","count":)" + std::to_string(count) +
           R"(},"geometry":{"type":"Point","coordinates":[)" + QByteArray::number(lon, 'f', 6).toStdString() + "," +
           QByteArray::number(lat, 'f', 6).toStdString() + "]}}";
}

} // namespace

// Each tint is switched on through the window and off through the commands, so both ways in must
// reach the same action, setting and layer. All four share one window, and each is off again
// before the next starts.
TEST_F(TerrainTintsTest, OverlayNamesSwitchTheTintsThroughTheGlobe)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    struct Case {
        const char *name;
        const char *text;
        // A pointer to the globe's getter for this tint's layer id, so one loop can serve all
        // four. The getter gives 0 while there is no layer.
        quint64 (vesk::app::globe::GlobeView::*layer)() const;
        bool keptWhenOff; // slope layers are hidden, the others removed
    };
    // The texts include the menu mnemonics because the action is looked up by its full text; "&&"
    // stands for one visible ampersand.
    const std::vector<Case> cases = {
        {"slopeAngle", "Slope &Angle", &vesk::app::globe::GlobeView::slopeAngleLayer, true},
        {"slopeAspect", "Slope As&pect", &vesk::app::globe::GlobeView::slopeAspectLayer, true},
        {"sunShade", "Sun && &Shade", &vesk::app::globe::GlobeView::sunShadeLayer, false},
        {"terrainBands", "Custom &Terrain Coloring", &vesk::app::globe::GlobeView::terrainBandsLayer, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vesk::app::globe::GlobeView *globe = window.globe();
        EXPECT_EQ((globe->*c.layer)(), 0u);
        ASSERT_TRUE(window.setOverlay(QString::fromLatin1(c.name), true));
        QAction *action = window.action(QString::fromLatin1(c.text));
        ASSERT_NE(action, nullptr);
        EXPECT_TRUE(action->isChecked());
        EXPECT_TRUE(QSettings().value(QStringLiteral("overlays/") + c.name).toBool());
        // Kept from before the switch-off: it shows that a hidden layer is still the same one, and
        // it is the only way to ask the registry about a removed one.
        const quint64 id = (globe->*c.layer)();
        ASSERT_NE(layerOf(window, id), nullptr);
        EXPECT_TRUE(layerOf(window, id)->visible);
        window.commands().setOverlayByName(QString::fromLatin1(c.name), false);
        EXPECT_FALSE(QSettings().value(QStringLiteral("overlays/") + c.name).toBool());
        // A slope layer keeps its id and its registry entry and only turns invisible. For the
        // other two the getter goes back to 0 and the old id finds nothing.
        if (c.keptWhenOff) {
            EXPECT_EQ((globe->*c.layer)(), id);
            EXPECT_FALSE(layerOf(window, id)->visible);
        } else {
            EXPECT_EQ((globe->*c.layer)(), 0u);
            EXPECT_EQ(layerOf(window, id), nullptr);
        }
    }
    // The first two differ from accepted names only in case, so the match is case-sensitive. The
    // third has a command of its own but is no overlay.
    for (const char *unknown : {"slopeangle", "SunShade", "legend"}) {
        EXPECT_FALSE(window.setOverlay(QString::fromLatin1(unknown), true));
        EXPECT_EQ(window.statusBarOwner()->statusText(), QStringLiteral("No overlay called \"%1\".").arg(QLatin1String(unknown)));
    }
}

// No overlay is switched on by hand here, so each layer found comes from the stored settings. The
// opacities cover four cases: 0.25 is used as it is, text becomes 0, 1.5 is cut to 1, and the
// bands have none stored.
TEST_F(TerrainTintsTest, StoredStatesAndOpacitiesReachTheGlobeAtStart)
{
    QSettings settings;
    settings.setValue("overlays/slopeAngle", true);
    settings.setValue("overlays/slopeAngleOpacity", 0.25);
    settings.setValue("overlays/slopeAspect", true);
    settings.setValue("overlays/slopeAspectOpacity", "not a number");
    settings.setValue("overlays/sunShade", true);
    // Milliseconds, 32.345 seconds past the whole minute 1'717'999'980'000. Rounding therefore
    // goes up to 1'718'000'040'000, where cutting off would give the earlier minute.
    settings.setValue("overlays/sunShadeTime", qint64(1'718'000'012'345));
    settings.setValue("overlays/sunShadeOpacity", 1.5);
    settings.setValue("overlays/terrainBands", true);
    // First what is measured, then one from, to and colour for each band. The second band starts
    // at 20, where the first ends.
    settings.setValue("overlays/terrainBandsSpec", "slope;0,20,#00ff00;20,90,#ff0000");
    settings.setValue("display/colourBlind", true);
    settings.sync();

    MainWindow window{vesk::test::engineServicesWithOverlays()};
    vesk::app::globe::GlobeView *globe = window.globe();
    EXPECT_TRUE(window.action(QStringLiteral("&Color-Blind Palette"))->isChecked());
    EXPECT_TRUE(globe->colourBlind());
    const auto *angle = layerOf(window, globe->slopeAngleLayer());
    ASSERT_NE(angle, nullptr);
    EXPECT_DOUBLE_EQ(angle->opacity, 0.25);
    EXPECT_TRUE(angle->options.colourBlind);
    const auto *aspect = layerOf(window, globe->slopeAspectLayer());
    ASSERT_NE(aspect, nullptr);
    EXPECT_DOUBLE_EQ(aspect->opacity, 0.0) << "an unreadable opacity counts as 0";
    const auto *sun = layerOf(window, globe->sunShadeLayer());
    ASSERT_NE(sun, nullptr);
    EXPECT_DOUBLE_EQ(sun->opacity, 1.0);
    // The stored moment to the nearest whole minute.
    EXPECT_EQ(sun->options.sunTime, std::optional<double>(1'718'000'040'000.0));
    const auto *bands = layerOf(window, globe->terrainBandsLayer());
    ASSERT_NE(bands, nullptr);
    // What an absent opacity gives, unlike the unreadable one above, which counts as 0.
    EXPECT_DOUBLE_EQ(bands->opacity, 0.6);
    EXPECT_EQ(bands->options.terrainBands, std::optional<std::string>("slope;0,20,#00ff00;20,90,#ff0000"));
}

TEST_F(TerrainTintsTest, UnreadableBandsFallBackToTheElevationDefaultsInTheUnitsShown)
{
    // Its shape is that of a real spec, but "contours" is not something the bands can measure, so
    // the whole text is dropped, its one band included.
    QSettings().setValue("overlays/terrainBandsSpec", "contours;1,2,#000000");
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    EXPECT_EQ(window.terrainTintRows()->terrainBands(), vesk::map::terrain::defaultBands(0));
    window.action(QStringLiteral("Custom &Terrain Coloring"))->setChecked(true);
    const auto *bands = layerOf(window, window.globe()->terrainBandsLayer());
    ASSERT_NE(bands, nullptr);
    // The layer carries the defaults in encoded form, so the unreadable text never reaches the
    // engine.
    EXPECT_EQ(bands->options.terrainBands,
              std::optional<std::string>(vesk::map::terrain::encodeBands(vesk::map::terrain::defaultBands(0))));
    std::vector<LegendBlock> keep;
    const QString title = QString::fromUtf8("Terrain coloring  ·  elevation");
    const LegendBlock *block = sectionTitled(window, title, keep);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(block->rows.size(), 5u);
    // The band from 1000 m to 2000 m: 1000 m is 3280.84 ft and 2000 m is 6561.68 ft, each shown to
    // the nearest foot.
    EXPECT_EQ(block->rows[1].label, QString::fromUtf8("3,281 ft – 6,562 ft")) << "imperial on a fresh profile";
    // The legend follows the units; the layer stays.
    const quint64 id = window.globe()->terrainBandsLayer();
    window.menus().metricAction->trigger();
    // Looked up afresh, since this call refills keep and the earlier block pointer ends there.
    block = sectionTitled(window, title, keep);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->rows[1].label, QString::fromUtf8("1000 m – 2000 m"));
    // The same id shows that only the legend's text was redone; the palette switch, in contrast,
    // gives a new layer.
    EXPECT_EQ(window.globe()->terrainBandsLayer(), id);
}

TEST_F(TerrainTintsTest, ColourBlindPaletteActionSwitchesThePalettes)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    QAction *palette = window.action(QStringLiteral("&Color-Blind Palette"));
    ASSERT_NE(palette, nullptr);
    EXPECT_TRUE(palette->isCheckable());
    EXPECT_FALSE(palette->isChecked());
    EXPECT_EQ(palette->iconText(), QStringLiteral("Color-Blind"));
    EXPECT_EQ(palette->toolTip(), QStringLiteral("Palettes that stay apart for red-green color blindness"));
    EXPECT_FALSE(palette->icon().isNull());
    // A tint must be on before the switch, or there would be no layer to change palette.
    window.setOverlay(QStringLiteral("slopeAngle"), true);
    const quint64 before = window.globe()->slopeAngleLayer();
    palette->setChecked(true);
    EXPECT_TRUE(window.globe()->colourBlind());
    EXPECT_TRUE(QSettings().value(QStringLiteral("display/colourBlind")).toBool());
    // The slope layer is replaced, not edited, so an id read before the switch must not be used
    // after it.
    EXPECT_NE(window.globe()->slopeAngleLayer(), before);
    EXPECT_TRUE(layerOf(window, window.globe()->slopeAngleLayer())->options.colourBlind);
    EXPECT_TRUE(window.globe()->legend()->colourBlind());

    // From here the window still changes what it shows but stores nothing, so the globe goes back
    // to the normal palette while the setting stays true.
    window.setKeepSettings(false);
    palette->setChecked(false);
    EXPECT_FALSE(window.globe()->colourBlind());
    EXPECT_TRUE(QSettings().value(QStringLiteral("display/colourBlind")).toBool()) << "nothing written";
}

TEST_F(TerrainTintsTest, MapLegendActionKeepsItsStateAndListsTheVisibleLayers)
{
    const auto dir = vesk::test::makeTempDir("legend");
    // The three kinds give three categories, one of them empty, and the counts 1, 5 and 9 give the
    // graduated style a spread to divide.
    const QString points = writeGeoJson(
        dir, "sites.geojson", point(10, 45, "camp", 1) + "," + point(10.1, 45.1, "hut", 5) + "," + point(10.2, 45.2, "", 9));
    const QString lines = writeGeoJson(
        dir, "trails.geojson",
        R"({"type":"Feature","properties":{"n":1},"geometry":{"type":"LineString","coordinates":[[10,45],[10.3,45.3]]}})");
    {
        // This window is closed at the end of the block, so the second one can learn the legend's
        // state only from the settings.
        MainWindow window{vesk::test::engineServicesWithOverlays()};
        QAction *legend = window.workbench()->parts().styling->mapLegendAction();
        ASSERT_NE(legend, nullptr);
        EXPECT_EQ(legend->text(), QStringLiteral("Map &Legend"));
        EXPECT_EQ(legend->iconText(), QStringLiteral("Legend"));
        EXPECT_EQ(legend->toolTip(), QStringLiteral("Show the symbols of the visible layers on the map"));
        EXPECT_TRUE(legend->isCheckable());
        EXPECT_FALSE(legend->isChecked()) << "absent counts as off";
        EXPECT_FALSE(legend->icon().isNull());
        EXPECT_EQ(legend->parent(), window.workbench());

        ASSERT_TRUE(vesk::test::addDataFileAndWait(*window.workbench(), lines));
        // Added last, the points lie on top and are the active layer, so the styles below apply to
        // them and not to the trails.
        ASSERT_TRUE(vesk::test::addDataFileAndWait(*window.workbench(), points));
        ASSERT_TRUE(window.workbench()->styleActiveLayer(QStringLiteral("categories:kind")));
        EXPECT_TRUE(window.globe()->legend()->isHidden()) << "unchecked: no layer blocks";

        window.commands().showLegend(true);
        EXPECT_TRUE(legend->isChecked());
        EXPECT_TRUE(QSettings().value(QStringLiteral("display/mapLegend")).toBool());
        const auto sections = window.globe()->legend()->sections();
        ASSERT_EQ(sections.size(), 2u);
        EXPECT_EQ(sections[0].title, QStringLiteral("sites")) << "top layer first";
        QStringList categories = rowLabels(sections[0]);
        // Sorted because the test fixes which categories appear, not their order.
        categories.sort();
        EXPECT_EQ(categories, (QStringList{"(no value)", "camp", "hut"}));
        for (const LegendRow &row : sections[0].rows) {
            // These rows show a drawn symbol, so the plain colour is left invalid.
            EXPECT_FALSE(row.swatch.isNull());
            EXPECT_FALSE(row.colour.isValid());
        }
        EXPECT_EQ(sections[1].title, QStringLiteral("trails"));
        EXPECT_EQ(rowLabels(sections[1]), QStringList{"All features"}) << "a lone row named after its layer";

        // A graduated class keeps its label; a hidden layer leaves the legend.
        ASSERT_TRUE(window.workbench()->styleActiveLayer(QStringLiteral("graduated:count")));
        const auto graduated = window.globe()->legend()->sections();
        ASSERT_FALSE(graduated.empty());
        EXPECT_NE(rowLabels(graduated[0]).join(','), QStringLiteral("All features"));
        // A spaced en dash marks a range label. The class limits themselves are left open.
        EXPECT_TRUE(rowLabels(graduated[0]).join(',').contains(QString::fromUtf8(" – ")));
        vesk::gis::document::GisDocument *document = window.workbench()->document();
        // The document and the legend both list the top layer first, so index 0 is the sites layer
        // and the trails remain.
        document->setVisible(document->layersTopFirst()[0]->id, false);
        const auto afterHiding = window.globe()->legend()->sections();
        ASSERT_EQ(afterHiding.size(), 1u);
        EXPECT_EQ(afterHiding[0].title, QStringLiteral("trails"));

        // Unchecked: the layer blocks go at once.
        legend->setChecked(false);
        EXPECT_TRUE(window.globe()->legend()->isHidden());
        EXPECT_FALSE(QSettings().value(QStringLiteral("display/mapLegend")).toBool());
        // Leaves the stored state on for the next window; without it that window would start with
        // the legend unchecked.
        legend->setChecked(true);
    }
    {
        // The stored state comes back; without kept settings nothing is written.
        MainWindow window{vesk::test::engineServicesWithOverlays()};
        QAction *legend = window.workbench()->parts().styling->mapLegendAction();
        // Nobody has switched the legend on in this window, so the check mark comes from the
        // settings.
        EXPECT_TRUE(legend->isChecked());
        window.setKeepSettings(false);
        window.commands().showLegend(false);
        EXPECT_FALSE(legend->isChecked());
        EXPECT_TRUE(QSettings().value(QStringLiteral("display/mapLegend")).toBool());
    }
}
