/*
 * Checks which DEM sources and options the map takes for layer kinds 3 to 6, and the sentence it
 * gives when it refuses one. Each test runs a table of kind, source and options against a single
 * map. The refusal table also pins the order of the checks, since some rows break more than one
 * rule and expect one reason. The acceptance table looks in the layer registry to see that an
 * overlay was really made.
 */
#include "map/engine/archives/TileArchive.h"
#include "map/engine/facade/CesiumMap.h"
#include "map/overlays/OverlayFactories.h"
#include "style/pmtiles/PmTilesWriter.h"
#include "tests/map/engine/facade/LayerFixtures.h"
#include "tests/support/ArchiveFixtures.h"
#include "tests/support/ResultReading.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace vesk::map::engine;

using vesk::test::opts;

namespace {

// A map with the imagery overlays registered.
struct Map : vesk::test::MessageMap {
    Map() : MessageMap(true) {}
};

std::string archiveOfType(uint8_t tileType, const std::string &name) { return vesk::test::archiveOfType(tileType, name, 2, 9); }

} // namespace

TEST(TerrainLayers, RefusalTexts)
{
    const std::string vectorArchive = archiveOfType(1, "roads.pmtiles");
    const std::string missing = (vesk::test::makeTempDir("none") / "gone.pmtiles").string();
    std::string openError;
    // The reader's own error becomes the expected reason for a missing archive, so the wording is
    // not repeated here.
    EXPECT_FALSE(vesk::test::valueOrEmpty(vesk::map::engine::openTileArchive(missing), openError));
    const std::string tmpl = "https://dem.example/{z}/{x}/{y}.png";
    const std::string terrariumOnly = "the slope shading decodes terrarium DEM tiles only (LayerOptions::elevationEncoding)";
    const std::string slopeSource =
        "a slope layer is shaded from a terrarium DEM template, and needs the deepest zoom its server has (LayerOptions::maxZoom)";
    const std::string shadeSource =
        "a terrain shading is computed from a terrarium DEM template, and needs the deepest zoom its server has (LayerOptions::maxZoom)";
    const std::string needsBands = "terrain coloring needs at least one band (LayerOptions::terrainBands)";
    const std::string vectorDem = "\"" + vectorArchive + "\" holds vector tiles, and a DEM archive holds images";
    // A band that parses, so the rows using it get past the band check and reach the source
    // checks.
    const std::string bands = "slope;30,90,#ff0000";
    // Kinds 3 and 4 test the encoding first: an archive path marked mapbox gets the terrarium
    // sentence, not an opening error. The match is exact, so "Terrarium" is refused. A template
    // must state its encoding; an archive may leave it unset and is then judged by what it holds.
    // A template also needs a deepest zoom, and 31 is too deep where the acceptance test passes
    // 30.
    const vesk::test::RefusedLayer cases[] = {
        {3, tmpl, opts(12), terrariumOnly},
        {4, tmpl, opts(12, "mapbox"), terrariumOnly},
        {3, tmpl, opts(12, "Terrarium"), terrariumOnly},
        {3, "/data/dem.PMTILES", opts(std::nullopt, "mapbox"), terrariumOnly},
        {4, vectorArchive, opts(std::nullopt), vectorDem},
        {3, missing, opts(std::nullopt, "terrarium"), openError},
        {3, tmpl, opts(std::nullopt, "terrarium"), slopeSource},
        {4, tmpl, opts(31, "terrarium"), slopeSource},
        {3, "https://dem.example/dem.tif", opts(12, "terrarium"), slopeSource},
        {5, tmpl, opts(std::nullopt), shadeSource},
        {5, "https://dem.example/dem.tif", opts(12), shadeSource},
        {5, vectorArchive, opts(std::nullopt), vectorDem},
        {5, missing, opts(std::nullopt), openError},
        // Kind 6 reads its bands before it looks at the source.
        {6, "https://dem.example/dem.tif", opts(std::nullopt), needsBands},
        {6, tmpl, opts(12, std::nullopt, "Elevation;0,1,#000000"), needsBands},
        {6, tmpl, opts(12, std::nullopt, "slope;5,1,#000000"), needsBands},
        {6, tmpl, opts(std::nullopt, std::nullopt, bands), shadeSource},
        {6, vectorArchive, opts(12, std::nullopt, bands), vectorDem},
    };
    Map m;
    vesk::test::expectRefused(m, cases, "Hang");
}

TEST(TerrainLayers, AcceptedSourcesBecomeOverlays)
{
    const std::string imageArchive = archiveOfType(2, "dem.pmtiles");
    const std::string tmpl = "https://dem.example/{z}/{x}/{y}.png";
    struct Case {
        int kind;
        std::string source;
        LayerOptions options;
    };
    // Image archives pass without a deepest zoom or an encoding, unlike templates. The last row
    // shows that trailing text after a readable band does not cause a refusal.
    const Case cases[] = {
        {3, tmpl, opts(12, "terrarium")},
        {4, "/srv/dem/{z}/{x}/{y}.png", opts(30, "terrarium")},
        {3, imageArchive, opts(std::nullopt)},
        {4, imageArchive, opts(4, "terrarium")},
        {5, tmpl, opts(12, "mapbox")}, // shading takes the DEM as terrarium
        {5, imageArchive, opts(std::nullopt)},
        {6, tmpl, opts(12, std::nullopt, "elevation;0,1000,#00ff00")},
        {6, imageArchive, opts(std::nullopt, std::nullopt, "aspect;0,90,#00FF00;junk")},
    };
    Map m;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + c.source);
        m.messages.clear();
        const uint64_t id = m.map.addLayer(LayerKind(c.kind), "Hang", c.source, c.options);
        EXPECT_NE(id, 0u);
        EXPECT_TRUE(m.messages.empty()) << (m.messages.empty() ? "" : m.messages[0]);
        // A nonzero id alone does not show that an overlay was made, so the registry entry is read
        // too.
        const auto *layer = m.map.layerRegistry().find(id);
        ASSERT_NE(layer, nullptr);
        EXPECT_NE(layer->overlay, nullptr);
    }
}
