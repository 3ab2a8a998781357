// The globe's terrain tints as the engine receives them: the slope layers
// made once and then hidden, sun and shade and terrain colouring made again
// for each change, opacities, the tint source, the colour-blind palette, and
// the legend blocks that explain them.
#include "app/globe/GlobeView.h"
#include "map/engine/facade/CesiumMap.h"
#include "map/overlays/OverlayFactories.h"
#include "map/terrain/TerrainShading.h"
#include "style/pmtiles/PmTilesWriter.h"
#include "tests/support/ArchiveFixtures.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/GlobeServicesFixture.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>
#include <QSignalSpy>

#include <filesystem>
#include <memory>

namespace {

using vesk::app::globe::GlobeView;
using vesk::app::globe::LegendBlock;
using vesk::map::engine::LayerKind;

// Tests look the layer up again after a change, because a tint that is made again has a new id. A
// null result for an old id shows that the layer has left the registry and is not merely hidden.
const vesk::map::engine::Layer *layerOf(GlobeView &view, quint64 id)
{
    auto *map = dynamic_cast<vesk::map::engine::CesiumMap *>(view.engine());
    return map ? map->layerRegistry().find(id) : nullptr;
}

// Titles are kept in the legend's own order, so comparing the lists also checks which block comes
// first.
QStringList titles(GlobeView &view)
{
    QStringList list;
    for (const LegendBlock &section : view.legend()->sections())
        list << section.title;
    return list;
}

QStringList rowLabels(const LegendBlock &block)
{
    QStringList list;
    for (const auto &row : block.rows)
        list << row.label;
    return list;
}

// Legend numbers follow the default locale: "3,281 ft" has its comma because US English is set
// here. Without this the expected texts would depend on the machine.
class GlobeTints : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    // The default locale belongs to the whole process, so it goes back to C after each test. A
    // locale set before the fixture is not restored.
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

// A terrarium archive of one zoom-0 tile.
QString writeTerrainArchive(const std::filesystem::path &dir)
{
    const auto path = dir / "relief.pmtiles";
    // In terrarium encoding the height is red * 256 + green + blue / 256 - 32768, so this colour
    // is 132 * 256 - 32768 = 1024 m over the whole tile. An empty string from the writer means
    // success.
    EXPECT_EQ(vesk::test::writeOneTileArchive(path, 2, qRgb(132, 0, 0)), "");
    return QString::fromStdString(path.string());
}

} // namespace

TEST_F(GlobeTints, SlopeLayersAreMadeOnceThenHiddenAndShown)
{
    GlobeView view{vesk::test::globeServicesWithOverlays()};
    EXPECT_EQ(view.slopeAngleLayer(), 0u) << "nothing before the first switch";
    // The opacity must be remembered while there is no layer to give it to. The layer made by the
    // next call is then expected to start at 0.3.
    view.setSlopeAngleOpacity(0.3); // before the layer exists
    view.setSlopeAngleVisible(true);
    const quint64 angle = view.slopeAngleLayer();
    ASSERT_NE(angle, 0u);
    const auto *layer = layerOf(view, angle);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->kind, LayerKind::SlopeAngle);
    EXPECT_EQ(layer->name, "Slope angle");
    EXPECT_EQ(QString::fromStdString(layer->source), view.services().terrainTemplate);
    // The tile size, encoding and zooms 8 to 12 go with the public template. Layers that read an
    // opened archive get no zoom limits, as a later test shows.
    EXPECT_EQ(layer->options.tileSize, 256);
    EXPECT_EQ(layer->options.elevationEncoding, std::optional<std::string>("terrarium"));
    EXPECT_EQ(layer->options.maxZoom, 12);
    EXPECT_EQ(layer->options.minZoom, 8);
    EXPECT_FALSE(layer->options.colourBlind);
    EXPECT_TRUE(layer->visible);
    EXPECT_DOUBLE_EQ(layer->opacity, 0.3);
    EXPECT_TRUE(view.legend()->slopeAngle());

    view.setSlopeAngleVisible(false);
    // Slope layers keep their id when switched off, unlike sun shade and terrain colouring, whose
    // layers are removed.
    EXPECT_EQ(view.slopeAngleLayer(), angle) << "kept, only hidden";
    EXPECT_FALSE(layerOf(view, angle)->visible);
    EXPECT_FALSE(view.legend()->slopeAngle());
    // With its last block gone the legend hides itself instead of standing there empty.
    EXPECT_TRUE(view.legend()->isHidden());
    view.setSlopeAngleVisible(true);
    EXPECT_EQ(view.slopeAngleLayer(), angle) << "the same layer again";
    EXPECT_TRUE(layerOf(view, angle)->visible);

    view.setSlopeAspectVisible(true);
    const auto *aspect = layerOf(view, view.slopeAspectLayer());
    ASSERT_NE(aspect, nullptr);
    EXPECT_EQ(aspect->kind, LayerKind::SlopeAspect);
    EXPECT_EQ(aspect->name, "Slope aspect");
    // The aspect layer starts at its own default of 0.5. The 0.3 set for the slope angle is not
    // shared.
    EXPECT_DOUBLE_EQ(aspect->opacity, 0.5);
    EXPECT_EQ(titles(view), (QStringList{"Slope angle", "Aspect"}));
}

// Values outside 0 to 1 are brought to the nearer end, so 1.4 gives 1 and -0.2 gives 0. Both ends
// are usable values themselves, and an opacity of 0 still leaves the layer in the registry.
TEST_F(GlobeTints, OpacitiesAreClampedAndReachTheirLayers)
{
    struct Case {
        double given;
        double applied;
    };
    const std::vector<Case> cases = {{1.4, 1.0}, {-0.2, 0.0}, {0.35, 0.35}, {0.0, 0.0}, {1.0, 1.0}};
    GlobeView view{vesk::test::globeServicesWithOverlays()};
    // All four layers are made before the table below, which reads their ids once. Setting an
    // opacity must not make a layer again, or the stored ids would no longer be found.
    view.setSlopeAngleVisible(true);
    view.setSlopeAspectVisible(true);
    view.setSunShade(true, 1.7e12);
    view.setTerrainBands(true, "slope;0,15,#1a9850;15,90,#d73027");
    using Setter = void (GlobeView::*)(double);
    // Each setter is paired with the layer it must reach, so a setter wired to the wrong layer
    // shows up as an unchanged opacity.
    const std::vector<std::pair<Setter, quint64>> targets = {
        {&GlobeView::setSlopeAngleOpacity, view.slopeAngleLayer()},
        {&GlobeView::setSlopeAspectOpacity, view.slopeAspectLayer()},
        {&GlobeView::setSunShadeOpacity, view.sunShadeLayer()},
        {&GlobeView::setTerrainBandsOpacity, view.terrainBandsLayer()},
    };
    for (std::size_t t = 0; t < targets.size(); ++t)
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << "layer " << t << " given " << c.given);
            (view.*targets[t].first)(c.given);
            ASSERT_NE(layerOf(view, targets[t].second), nullptr);
            EXPECT_DOUBLE_EQ(layerOf(view, targets[t].second)->opacity, c.applied);
        }
    // A stored opacity outlives its layer: the next sun-shade layer gets it.
    view.setSunShadeOpacity(0.25);
    // Another moment replaces the layer, so its id is asked for again. The new one must start at
    // 0.25 and not at the default of 0.55.
    view.setSunShade(true, 1.8e12);
    EXPECT_DOUBLE_EQ(layerOf(view, view.sunShadeLayer())->opacity, 0.25);
}

TEST_F(GlobeTints, SunShadeIsMadeAgainForANewMomentOnly)
{
    GlobeView view{vesk::test::globeServicesWithOverlays()};
    // Moments are milliseconds since the epoch, held in a double.
    const double t = 1'718'000'000'000.0;
    view.setSunShade(true, t);
    const quint64 first = view.sunShadeLayer();
    ASSERT_NE(first, 0u);
    const auto *layer = layerOf(view, first);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->kind, LayerKind::TerrainShading);
    EXPECT_EQ(layer->name, "Sun & shade");
    EXPECT_EQ(layer->options.sunTime, t);
    // The default opacity, as none has been set on this view.
    EXPECT_DOUBLE_EQ(layer->opacity, 0.55);
    view.setSunShade(true, t);
    EXPECT_EQ(view.sunShadeLayer(), first) << "the same moment makes no new layer";

    // One hour later, 3,600,000 ms, which is enough to count as a new moment.
    const double later = t + 3'600'000.0;
    view.setSunShade(true, later);
    EXPECT_NE(view.sunShadeLayer(), first);
    EXPECT_EQ(layerOf(view, first), nullptr) << "the old layer is gone";
    const auto sections = view.legend()->sections();
    ASSERT_EQ(sections.size(), 1u);
    // The expected text is made with the same conversion to local time, so the test holds in
    // whatever time zone it runs.
    const QString moment = QDateTime::fromMSecsSinceEpoch(qint64(later)).toLocalTime().toString(QStringLiteral("d MMM HH:mm"));
    EXPECT_EQ(sections[0].title, QString::fromUtf8("Sun & shade  ·  ") + moment);
    EXPECT_EQ(rowLabels(sections[0]), (QStringList{"In direct sun", "In shade", "Sun below the horizon"}));
    EXPECT_EQ(sections[0].rows[0].colour, QColor(255, 205, 40));
    EXPECT_EQ(sections[0].rows[1].colour, QColor(40, 80, 190));
    EXPECT_EQ(sections[0].rows[2].colour, QColor(20, 30, 70));

    const quint64 shown = view.sunShadeLayer();
    // Off removes the layer although the moment is unchanged. Its id is kept beforehand, since the
    // view answers 0 afterwards and the registry could not be asked otherwise.
    view.setSunShade(false, later);
    EXPECT_EQ(view.sunShadeLayer(), 0u);
    EXPECT_EQ(layerOf(view, shown), nullptr);
    EXPECT_TRUE(view.legend()->isHidden());
}

TEST_F(GlobeTints, TerrainColouringLegendAfterTheHandedInBlocks)
{
    struct Case {
        const char *bands;
        bool feet;
        QString title;
        QStringList rows;
    };
    // A band text is the quantity, then from, to and colour for each band, with heights in metres.
    // In feet 1000 m is 3280.84, shown as 3,281 ft, while metres carry no thousands comma. Slope
    // and aspect stay in degrees whatever the feet switch says. Halves round away from zero: 15.5
    // gives 16° and -0.5 gives -1°.
    const std::vector<Case> cases = {
        {"elevation;1000,2000,#91cf60;2000,2500,#fee08b",
         true,
         QString::fromUtf8("Terrain coloring  ·  elevation"),
         {QString::fromUtf8("3,281 ft – 6,562 ft"), QString::fromUtf8("6,562 ft – 8,202 ft")}},
        {"elevation;1000,2000,#91cf60;2000,2500,#fee08b",
         false,
         QString::fromUtf8("Terrain coloring  ·  elevation"),
         {QString::fromUtf8("1000 m – 2000 m"), QString::fromUtf8("2000 m – 2500 m")}},
        {"slope;0,15,#1a9850;15.5,90,#d73027",
         true,
         QString::fromUtf8("Terrain coloring  ·  slope"),
         {QString::fromUtf8("0° – 15°"), QString::fromUtf8("16° – 90°")}},
        {"aspect;315,360,#4575b4;-0.5,45,#4575b4",
         false,
         QString::fromUtf8("Terrain coloring  ·  aspect"),
         {QString::fromUtf8("315° – 360°"), QString::fromUtf8("-1° – 45°")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bands);
        GlobeView view{vesk::test::globeServicesWithOverlays()};
        // A block from outside the tints, there to show that switching a tint on or off leaves the
        // handed-in blocks in place and ahead of it.
        view.setLegendBlocks({{"Roads", {{"All features", QColor(), QImage()}}}});
        view.setTintLegendFeet(c.feet);
        view.setTerrainBands(true, c.bands);
        const auto *layer = layerOf(view, view.terrainBandsLayer());
        ASSERT_NE(layer, nullptr);
        EXPECT_EQ(layer->kind, LayerKind::TerrainColouring);
        EXPECT_EQ(layer->name, "Custom terrain coloring");
        EXPECT_EQ(layer->options.terrainBands, std::optional<std::string>(c.bands));
        // Terrain colouring has its own default opacity of 0.6.
        EXPECT_DOUBLE_EQ(layer->opacity, 0.6);
        const auto sections = view.legend()->sections();
        ASSERT_EQ(sections.size(), 2u);
        EXPECT_EQ(sections[0].title, "Roads") << "the handed-in blocks come first";
        EXPECT_EQ(sections[1].title, c.title);
        EXPECT_EQ(rowLabels(sections[1]), c.rows);
        // The first band's colour is cut out of the text itself. For
        // "elevation;1000,2000,#91cf60;2000,..." the third comma part is "#91cf60;2000", and what
        // stands before its semicolon is the colour.
        EXPECT_EQ(sections[1].rows[0].colour, QColor(QString::fromLatin1(c.bands).section(',', 2, 2).section(';', 0, 0)));

        // Off: the layer and its block go, the handed-in block stays.
        const quint64 id = view.terrainBandsLayer();
        // Off takes effect even though the band text is the same as the one shown.
        view.setTerrainBands(false, c.bands);
        EXPECT_EQ(view.terrainBandsLayer(), 0u);
        EXPECT_EQ(layerOf(view, id), nullptr);
        EXPECT_EQ(titles(view), QStringList{"Roads"});
    }
}

TEST_F(GlobeTints, RefusedBandsLeaveNoLayerAndAreTriedAgain)
{
    GlobeView view{vesk::test::globeServicesWithOverlays()};
    // A known quantity with an unreadable band, and below it a text with no known quantity at all.
    // Both must leave the layer id at 0.
    view.setTerrainBands(true, "elevation;junk");
    EXPECT_EQ(view.terrainBandsLayer(), 0u);
    EXPECT_TRUE(view.legend()->isHidden()) << "no block for a refused layer";
    view.setTerrainBands(true, "nonsense");
    EXPECT_EQ(view.terrainBandsLayer(), 0u);
    // Usable bands after refused ones make the layer.
    view.setTerrainBands(true, "elevation;0,100,#112233");
    EXPECT_NE(view.terrainBandsLayer(), 0u);
    // A NaN moment always counts as a change.
    view.setSunShade(true, std::nan(""));
    const quint64 first = view.sunShadeLayer();
    ASSERT_NE(first, 0u);
    // NaN is unequal even to itself, so comparing moments cannot find them the same and the layer
    // is replaced. An ordinary number given twice keeps its layer.
    view.setSunShade(true, std::nan(""));
    EXPECT_NE(view.sunShadeLayer(), first);
}

// Opening a terrain archive changes the source of the tints, so the shown ones are made again from
// it, and removing the archive makes them again from the public template. Old ids are kept here to
// check that those layers are really gone.
TEST_F(GlobeTints, ATerrainArchiveBecomesTheSourceOfTheShownTints)
{
    GlobeView view{vesk::test::globeServicesWithOverlays()};
    view.setSlopeAngleVisible(true); // made, then hidden: dropped by the rebuild
    const quint64 hiddenAngle = view.slopeAngleLayer();
    view.setSlopeAngleVisible(false);
    view.setSlopeAspectVisible(true);
    view.setSunShade(true, 1.7e12);
    view.setTerrainBands(true, "slope;0,30,#1a9850");
    // Kept before the archive is opened, because the rebuild gives the aspect layer a new id.
    const quint64 oldAspect = view.slopeAspectLayer();

    const QString archive = writeTerrainArchive(vesk::test::makeTempDir("tints"));
    ASSERT_TRUE(view.openTerrainArchive(archive));
    EXPECT_EQ(view.slopeAngleLayer(), 0u) << "a hidden slope layer is not made again";
    EXPECT_EQ(layerOf(view, hiddenAngle), nullptr);
    EXPECT_NE(view.slopeAspectLayer(), oldAspect);
    EXPECT_EQ(layerOf(view, oldAspect), nullptr);
    // Made again in this order: sun shade, terrain colouring, slope aspect.
    EXPECT_LT(view.sunShadeLayer(), view.terrainBandsLayer());
    // Layer ids grow as layers are made, so comparing them shows the order of the rebuild.
    EXPECT_LT(view.terrainBandsLayer(), view.slopeAspectLayer());
    for (const quint64 id : {view.slopeAspectLayer(), view.sunShadeLayer(), view.terrainBandsLayer()}) {
        const auto *layer = layerOf(view, id);
        ASSERT_NE(layer, nullptr);
        EXPECT_EQ(QString::fromStdString(layer->source), archive);
        EXPECT_FALSE(layer->options.maxZoom.has_value()) << "no zoom limits from an archive";
        EXPECT_FALSE(layer->options.minZoom.has_value());
    }
    // The slope angle was dropped while hidden. Made now, it must take the archive and not the
    // template it was first made with.
    view.setSlopeAngleVisible(true);
    ASSERT_NE(layerOf(view, view.slopeAngleLayer()), nullptr);
    EXPECT_EQ(QString::fromStdString(layerOf(view, view.slopeAngleLayer())->source), archive);

    // Removing the archive brings the public template back.
    view.removeSource(archive);
    // Looked up again by the view's current id, since removing the source rebuilds the tints once
    // more.
    const auto *aspect = layerOf(view, view.slopeAspectLayer());
    ASSERT_NE(aspect, nullptr);
    EXPECT_EQ(QString::fromStdString(aspect->source), view.services().terrainTemplate);
    // The zoom limit, absent while the archive was read, returns together with the template.
    EXPECT_EQ(aspect->options.maxZoom, 12);
}

// The tints read the terrain archive that was opened when it was registered:
// made after its file is gone, and made again, they draw from that archive.
TEST_F(GlobeTints, TintLayersReadTheTerrainArchiveOpenedWhenItWasRegistered)
{
    GlobeView view{vesk::test::globeServicesWithOverlays()};
    // Listens from the start, so a complaint about the missing file from any later step is counted
    // in the check for no messages.
    QSignalSpy messages(&view, &GlobeView::message);
    const QString path = writeTerrainArchive(vesk::test::makeTempDir("tints_gone"));
    ASSERT_TRUE(view.openTerrainArchive(path));
    std::shared_ptr<vesk::map::engine::TileArchive> opened;
    auto *map = dynamic_cast<vesk::map::engine::CesiumMap *>(view.engine());
    ASSERT_NE(map, nullptr);
    // The opened archive is taken from the elevation layer whose source is this path. Holding the
    // shared pointer lets the tints be compared by identity: an archive opened a second time would
    // be another object.
    for (const auto &[id, layer] : map->layerRegistry().layers())
        if (layer.kind == LayerKind::Elevation && QString::fromStdString(layer.source) == path)
            opened = layer.options.archive;
    ASSERT_NE(opened, nullptr) << "the terrain layer holds the archive it was handed";
    // From here on a tint that tried to open the path again would find no file.
    std::filesystem::remove(path.toStdString());

    view.setSlopeAngleVisible(true);
    view.setSlopeAspectVisible(true);
    view.setSunShade(true, 1.7e12);
    view.setTerrainBands(true, "slope;0,30,#1a9850");
    // Ids are read inside the lambda, not captured, because it runs again after layers have been
    // replaced and their ids have changed.
    const auto readTheOpenedArchive = [&](const char *when) {
        for (const quint64 id :
             {view.slopeAngleLayer(), view.slopeAspectLayer(), view.sunShadeLayer(), view.terrainBandsLayer()}) {
            ASSERT_NE(id, 0u) << when;
            const auto *layer = layerOf(view, id);
            ASSERT_NE(layer, nullptr) << when;
            EXPECT_EQ(QString::fromStdString(layer->source), path) << when << " " << layer->name;
            EXPECT_EQ(layer->options.archive, opened) << when << " " << layer->name;
        }
    };
    readTheOpenedArchive("made");
    view.setColourBlind(true); // the slope layers are made again
    // A new moment replaces the sun shade as well. The terrain colouring is not touched between
    // the two checks and must still hold the same archive.
    view.setSunShade(true, 1.8e12);
    readTheOpenedArchive("made again");
    EXPECT_EQ(messages.count(), 0) << (messages.isEmpty() ? "" : messages[0][0].toString().toStdString());

    // Removed, the archive is no longer read: the public template again.
    view.removeSource(path);
    const auto *aspect = layerOf(view, view.slopeAspectLayer());
    ASSERT_NE(aspect, nullptr);
    // With the archive's source removed, the layer must let go of the object too, not just change
    // the source text.
    EXPECT_EQ(aspect->options.archive, nullptr);
    EXPECT_EQ(QString::fromStdString(aspect->source), view.services().terrainTemplate);
}

// The palette is fixed when a slope layer is made, so a change replaces the shown layer and drops
// the hidden one. The legend has to follow the same switch, or its colours would no longer explain
// the map.
TEST_F(GlobeTints, ColourBlindRemakesTheSlopeLayersAndTellsTheLegend)
{
    GlobeView view{vesk::test::globeServicesWithOverlays()};
    view.setColourBlind(false); // unchanged: nothing
    view.setSlopeAngleVisible(true);
    // Made and then hidden at once, so that the palette change meets one shown and one hidden
    // layer.
    view.setSlopeAspectVisible(true);
    view.setSlopeAspectVisible(false);
    const quint64 angle = view.slopeAngleLayer();
    view.setColourBlind(true);
    EXPECT_TRUE(view.colourBlind());
    EXPECT_NE(view.slopeAngleLayer(), angle);
    const auto *layer = layerOf(view, view.slopeAngleLayer());
    ASSERT_NE(layer, nullptr);
    EXPECT_TRUE(layer->options.colourBlind);
    EXPECT_EQ(view.slopeAspectLayer(), 0u) << "the hidden aspect layer waits for its next switch";
    EXPECT_TRUE(view.legend()->colourBlind());
    // The expected colour comes from the class table of the terrain code, so the legend is checked
    // against that table and not against a copied number.
    const auto blind = vesk::map::terrain::slopeAngleClasses(true);
    const auto sections = view.legend()->sections();
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(sections[0].rows[0].colour, QColor(blind[0].r, blind[0].g, blind[0].b));

    const quint64 blindAngle = view.slopeAngleLayer();
    view.setColourBlind(true);
    EXPECT_EQ(view.slopeAngleLayer(), blindAngle) << "the same palette again changes nothing";
    view.setSlopeAspectVisible(true);
    // The aspect layer was dropped by the change. Made on this switch, it must start with the
    // palette now in force.
    EXPECT_TRUE(layerOf(view, view.slopeAspectLayer())->options.colourBlind);
}

// The order of making is kept through a rebuild. Aspect is made first here, so a rebuild in a
// fixed order with the angle first would fail.
TEST_F(GlobeTints, SlopeLayersAreMadeAgainOldestFirst)
{
    GlobeView view{vesk::test::globeServicesWithOverlays()};
    view.setSlopeAspectVisible(true); // the older of the two
    view.setSlopeAngleVisible(true);
    // Two changes in a row: the second starts from layers that were themselves made again, so the
    // order has to survive more than one rebuild.
    for (const bool blind : {true, false}) {
        SCOPED_TRACE(blind);
        const quint64 angle = view.slopeAngleLayer();
        const quint64 aspect = view.slopeAspectLayer();
        view.setColourBlind(blind);
        // The aspect's new id is above both old ones, and the next check puts the angle's above
        // that, so together they show that both layers are new.
        EXPECT_GT(view.slopeAspectLayer(), std::max(angle, aspect)) << "made again";
        EXPECT_LT(view.slopeAspectLayer(), view.slopeAngleLayer()) << "the older layer first";
        EXPECT_EQ(layerOf(view, view.slopeAngleLayer())->options.colourBlind, blind);
        EXPECT_EQ(layerOf(view, view.slopeAspectLayer())->options.colourBlind, blind);
    }
}
