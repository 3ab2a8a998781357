#include "map/engine/archives/TileArchive.h"
#include "map/engine/facade/CesiumMap.h"
#include "map/engine/facade/HorizonExcluder.h"
#include "map/engine/facade/ImageryFactories.h"
#include "map/engine/io/LocalSources.h"
#include "map/engine/terrain/TerrainLoader.h"
#include "style/pmtiles/PmTilesWriter.h"
#include "tests/map/engine/facade/LayerFixtures.h"
#include "tests/support/ArchiveFixtures.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

using namespace vesk::map;
using vesk::map::engine::LayerRegistry;

using vesk::test::opts;
using Map = vesk::test::MessageMap;

namespace {

// A one-tile PMTiles archive of the given tile type.
std::string archiveOfType(uint8_t tileType, const std::string &name) { return vesk::test::archiveOfType(tileType, name, 0, 0); }

} // namespace

TEST(LayerRegistry, RefusalTextsOfTheDispatchAndElevationLayers)
{
    const std::string vectorArchive = archiveOfType(1, "roads.pmtiles");
    const std::string missing = (vesk::test::makeTempDir("none") / "gone.pmtiles").string();
    std::string openError;
    EXPECT_FALSE(vesk::map::engine::openTileArchive(missing, openError));
    ASSERT_FALSE(openError.empty());
    const std::string tmpl = "https://dem.example/{z}/{x}/{y}.png";
    const std::string needsZoom = "a {z}/{x}/{y} template needs the deepest zoom its server has (LayerOptions::maxZoom)";
    const std::string noImagery = "imagery overlays are not registered with this engine";
    LayerOptions wmsOptions;
    wmsOptions.wmsLayers = "0";
    const vesk::test::RefusedLayer cases[] = {
        {12, tmpl, {}, "unknown layer kind"},
        {-1, tmpl, {}, "unknown layer kind"},
        {2, tmpl, {}, "feature layers are added with addFeatureLayer"},
        {1, tmpl, opts(std::nullopt, "terrarium"), needsZoom},
        {1, tmpl, opts(31, "terrarium"), needsZoom},
        {1, tmpl, opts(-1, "terrarium"), needsZoom},
        {1, "https://dem.example/{bbox-epsg-3857}.png", opts(std::nullopt), needsZoom},
        {1, tmpl, opts(12),
         "a raster DEM template needs its pixel encoding (LayerOptions::elevationEncoding), \"terrarium\" or \"mapbox\""},
        {1, tmpl, opts(12, "Terrarium"), "unknown elevation encoding \"Terrarium\"; the engine decodes \"terrarium\" and \"mapbox\""},
        {1, "https://dem.example/dem.tif", opts(12, "mapbox"),
         "the engine reads elevation from {z}/{x}/{y} templates and PMTiles archives, and \"https://dem.example/dem.tif\" is neither"},
        {1, "/data/dem.PMTILES?v=2", opts(std::nullopt),
         "a PMTiles DEM needs its pixel encoding (LayerOptions::elevationEncoding), \"terrarium\" or \"mapbox\""},
        {1, "/data/dem.pmtiles", opts(std::nullopt, "lerc"),
         "unknown elevation encoding \"lerc\"; the engine decodes \"terrarium\" and \"mapbox\""},
        {1, missing, opts(std::nullopt, "terrarium"), openError},
        {1, vectorArchive, opts(std::nullopt, "terrarium"), "\"" + vectorArchive + "\" holds vector tiles, and a DEM archive holds images"},
        {0, tmpl, opts(std::nullopt), needsZoom},
        {0, tmpl, opts(31), needsZoom},
        {0, "https://img.example/scan.tif", opts(12),
         "the engine reads imagery from {z}/{x}/{y} templates and PMTiles archives, and \"https://img.example/scan.tif\" is neither"},
        {0, vectorArchive, opts(std::nullopt), "\"" + vectorArchive + "\" holds vector tiles, which the globe cannot draw as imagery"},
        {0, missing, opts(std::nullopt), openError},
        {0, "/data/wms", wmsOptions, "a WMS layer needs the service's URL"},
        // Without the overlays library's factories the engine has no imagery.
        {0, tmpl, opts(12), noImagery},
        {0, "ion:2", opts(12), noImagery},
        {9, "", opts(12), "a map service layer needs the service address"},
        {9, "https://maps.example/MapServer", opts(12), noImagery},
        {3, tmpl, opts(12, "terrarium"), noImagery},
        {5, tmpl, opts(12), noImagery},
        {7, tmpl, opts(12), "a building source is Mapbox Vector Tiles (.pbf) or GeoJSON tiles (.json)"},
        {8, tmpl, opts(12), "trees are planted from Mapbox Vector Tiles (.pbf)"},
        {10, tmpl, opts(12), "a vector basemap is painted with a style (LayerOptions::stylePath)"},
        {11, "", opts(12), "a 3D Tiles layer needs the URL or path of its tileset.json, or ion:<asset id>"},
    };
    Map m;
    vesk::test::expectRefused(m, cases, "Höhen \"A\"");
    ASSERT_NE(m.map.terrainTileset(), nullptr) << "the smooth ellipsoid from construction on";

    // Image layers: the sentence of their own.
    GeoImage image;
    image.width = image.height = 2;
    image.pixels.assign(15, 0);
    image.west = 0;
    image.east = 1;
    image.south = 0;
    image.north = 1;
    GeoImage flat = image;
    flat.pixels.assign(16, 0);
    flat.east = flat.west;
    GeoImage empty;
    for (const GeoImage &bad : {image, flat, empty}) {
        m.messages.clear();
        EXPECT_EQ(m.map.addImageLayer("Scan", bad), 0u);
        EXPECT_EQ(m.messages, std::vector<std::string>{"Refused image layer \"Scan\": the image is empty or its bounds are not a box."});
    }
    image.pixels.assign(16, 0);
    EXPECT_EQ(m.map.addImageLayer("Scan", image), 1u);
}

TEST(LayerRegistry, IdsOrderOpacityAndVisibility)
{
    LayerRegistry registry;
    const engine::LayerMaking making{engine::processEngineServices()};
    EXPECT_EQ(registry.addFeatureLayer("a", {}), 1u);
    EXPECT_EQ(registry.addLayer(LayerKind(12), "refused", "", {}, making).id, 0u);
    EXPECT_EQ(registry.addFeatureLayer("b", {}), 2u);
    for (int i = 0; i < 8; ++i)
        registry.addFeatureLayer("more", {});
    GeoImage image;
    image.width = image.height = 1;
    image.pixels.assign(4, 255);
    image.east = image.north = 1;
    const uint64_t imageId = registry.addImageLayer("image", image).id;
    EXPECT_EQ(imageId, 11u);

    // Basemaps sort under every other layer and keep their own order.
    LayerOptions basemap = opts(12, "terrarium");
    basemap.basemap = true;
    const uint64_t firstBase = registry.addLayer(LayerKind::Elevation, "base 1", "https://dem.example/{z}/{x}/{y}.png", basemap, making).id;
    const uint64_t secondBase = registry.addLayer(LayerKind::Elevation, "base 2", "https://dem.example/{z}/{x}/{y}.png", basemap, making).id;
    ASSERT_EQ(firstBase, 12u);
    ASSERT_EQ(secondBase, 13u);
    std::vector<std::pair<int64_t, uint64_t>> byOrder;
    for (const auto &[id, layer] : registry.layers())
        byOrder.push_back({layer.order, id});
    std::sort(byOrder.begin(), byOrder.end());
    EXPECT_EQ(byOrder[0].second, firstBase);
    EXPECT_EQ(byOrder[1].second, secondBase);
    EXPECT_EQ(byOrder[2].second, 1u);
    EXPECT_EQ(byOrder.back().second, imageId);
    EXPECT_EQ(registry.find(1)->order, 1);
    EXPECT_EQ(registry.find(imageId)->order, 11);
    EXPECT_EQ(registry.find(firstBase)->order, 11 - 999'999'999);

    struct Opacity {
        double given, stored;
    };
    for (const Opacity &o : {Opacity{1.5, 1.0}, Opacity{-2.0, 0.0}, Opacity{0.25, 0.25}, Opacity{std::nan(""), 0.25}}) {
        registry.setOpacity(2, o.given);
        EXPECT_EQ(registry.find(2)->opacity, o.stored) << o.given;
    }
    EXPECT_TRUE(registry.setVisible(2, false));
    EXPECT_FALSE(registry.find(2)->visible);
    EXPECT_FALSE(registry.setVisible(99, false));
    EXPECT_FALSE(registry.setOpacity(99, 0.5));
    EXPECT_FALSE(registry.removeLayer(99));

    bool elevation = false;
    EXPECT_TRUE(registry.removeLayer(firstBase, &elevation));
    EXPECT_TRUE(elevation);
    EXPECT_EQ(registry.elevationStack()->sources.size(), 1u);
    // Ids are never reused.
    EXPECT_EQ(registry.addFeatureLayer("after", {}), 14u);

    // Feature layer order keys count feature layers only: unknown ids and
    // other kinds in the list leave no gap; layers not named keep theirs.
    const int64_t untouched = registry.find(5)->order;
    registry.orderFeatureLayers({3, 999, imageId, 1, secondBase, 14});
    EXPECT_EQ(registry.find(3)->order, 1);
    EXPECT_EQ(registry.find(1)->order, 2);
    EXPECT_EQ(registry.find(14)->order, 3);
    EXPECT_EQ(registry.find(imageId)->order, 11);
    EXPECT_EQ(registry.find(5)->order, untouched);
}

TEST(LayerRegistry, ElevationLayersRebuildTheTerrainAndAllowTheirLocalSources)
{
    vesk::map::engine::clearLocalSources();
    const auto folder = vesk::test::makeTempDir("dem");
    const std::string localTemplate = (folder / "{z}" / "{x}" / "{y}.png").string();
    const std::string imageArchive = archiveOfType(2, "dem.pmtiles");
    EXPECT_FALSE(vesk::map::engine::isAllowedLocalPath(folder / "3" / "1" / "2.png"));
    EXPECT_FALSE(vesk::map::engine::isAllowedLocalPath(imageArchive));

    Map m;
    const uint64_t local = m.map.addLayer(LayerKind::Elevation, "local", localTemplate, opts(12, "terrarium"));
    ASSERT_NE(local, 0u) << (m.messages.empty() ? "" : m.messages[0]);
    EXPECT_TRUE(vesk::map::engine::isAllowedLocalPath(folder / "3" / "1" / "2.png"));
    ASSERT_NE(m.map.terrainTileset(), nullptr);
    const auto *loader = dynamic_cast<vesk::map::engine::TerrainLoader *>(m.map.terrainTileset()->getLoader());
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ(loader->elevation()->sources.size(), 1u);

    const uint64_t archive = m.map.addLayer(LayerKind::Elevation, "archive", imageArchive, opts(std::nullopt, "mapbox"));
    ASSERT_NE(archive, 0u) << (m.messages.empty() ? "" : m.messages[0]);
    EXPECT_TRUE(vesk::map::engine::isAllowedLocalPath(imageArchive));
    loader = dynamic_cast<vesk::map::engine::TerrainLoader *>(m.map.terrainTileset()->getLoader());
    ASSERT_EQ(loader->elevation()->sources.size(), 2u);
    EXPECT_EQ(loader->elevation()->sources[1]->archive()->info.tileType, 2);

    m.map.removeLayer(local);
    m.map.removeLayer(archive);
    loader = dynamic_cast<vesk::map::engine::TerrainLoader *>(m.map.terrainTileset()->getLoader());
    ASSERT_NE(loader, nullptr);
    EXPECT_TRUE(loader->elevation()->sources.empty());
    EXPECT_TRUE(m.messages.empty());
    // Every tileset of the map gets a horizon excluder and the time limits.
    const auto options = m.map.tilesetOptions();
    EXPECT_EQ(options.mainThreadLoadingTimeLimit, 6.0);
    EXPECT_EQ(options.tileCacheUnloadTimeLimit, 3.0);
    ASSERT_EQ(options.excluders.size(), 1u);
    EXPECT_NE(dynamic_cast<vesk::map::engine::HorizonExcluder *>(options.excluders[0].get()), nullptr);
    vesk::map::engine::clearLocalSources();
}

// A layer handed an opened archive reads that one: its file may be gone by
// then, and it is never opened again. Without the archive the same layer is
// refused for the missing file; a handed archive of the wrong tile type is
// refused as the file would be.
TEST(LayerRegistry, LayersReadTheArchiveTheyAreHandedAndDoNotOpenItsFileAgain)
{
    const auto openGone = [](uint8_t tileType, const std::string &name) {
        const std::string path = archiveOfType(tileType, name);
        std::string error;
        std::shared_ptr<vesk::map::engine::TileArchive> archive = vesk::map::engine::openTileArchive(path, error);
        EXPECT_NE(archive, nullptr) << error;
        std::filesystem::remove(path);
        return std::make_pair(path, archive);
    };
    const auto [imagePath, image] = openGone(2, "handed-relief.pmtiles");
    const auto [vectorPath, vector] = openGone(1, "handed-roads.pmtiles");
    ASSERT_TRUE(image && vector);
    const auto goneError = [](const std::string &path) {
        std::string error;
        EXPECT_FALSE(vesk::map::engine::openTileArchive(path, error));
        EXPECT_FALSE(error.empty());
        return error;
    };
    const std::string style =
        R"({"sources": {"osm": {"type": "vector"}}, "layers": [{"id": "f", "type": "fill", "source": "osm", "source-layer": "water"}]})";
    struct Case {
        LayerKind kind;
        bool vectorTiles;
        LayerOptions options;
    };
    LayerOptions styled;
    styled.styleJson = style;
    const Case cases[] = {
        {LayerKind::Elevation, false, opts(std::nullopt, "terrarium")},
        {LayerKind::Imagery, false, opts(std::nullopt)},
        {LayerKind::SlopeAngle, false, opts(std::nullopt)},
        {LayerKind::TerrainShading, false, opts(std::nullopt)},
        {LayerKind::VectorBasemap, true, styled},
    };
    // The imagery overlays are registered for this test only: the refusal
    // table above expects an engine without them.
    struct RestoreFactories {
        vesk::map::engine::ImageryFactories before = vesk::map::engine::imageryFactories();
        ~RestoreFactories() { vesk::map::engine::setImageryFactories(before); }
    } restore;
    Map m(true);
    for (const Case &c : cases) {
        const std::string &path = c.vectorTiles ? vectorPath : imagePath;
        SCOPED_TRACE(std::to_string(int(c.kind)) + " " + path);
        m.messages.clear();
        EXPECT_EQ(m.map.addLayer(c.kind, "Handed", path, c.options), 0u);
        EXPECT_EQ(m.messages, std::vector<std::string>{"Refused layer \"Handed\": " + goneError(path) + "."})
            << "without the archive the file is opened, and it is gone";

        m.messages.clear();
        LayerOptions handed = c.options;
        handed.archive = c.vectorTiles ? vector : image;
        const uint64_t id = m.map.addLayer(c.kind, "Handed", path, handed);
        EXPECT_NE(id, 0u);
        EXPECT_TRUE(m.messages.empty()) << (m.messages.empty() ? "" : m.messages[0]);
        const auto *layer = m.map.layerRegistry().find(id);
        ASSERT_NE(layer, nullptr);
        if (c.kind == LayerKind::Elevation) {
            ASSERT_NE(layer->elevation, nullptr);
            EXPECT_EQ(layer->elevation->archive(), image);
        } else {
            EXPECT_NE(layer->overlay, nullptr);
        }
        m.map.removeLayer(id);
    }

    m.messages.clear();
    LayerOptions wrong = opts(std::nullopt, "terrarium");
    wrong.archive = vector;
    EXPECT_EQ(m.map.addLayer(LayerKind::Elevation, "Handed", imagePath, wrong), 0u);
    EXPECT_EQ(m.messages, std::vector<std::string>{"Refused layer \"Handed\": \"" + imagePath +
                                                   "\" holds vector tiles, and a DEM archive holds images."});
    m.messages.clear();
    styled.archive = image;
    EXPECT_EQ(m.map.addLayer(LayerKind::VectorBasemap, "Handed", vectorPath, styled), 0u);
    EXPECT_EQ(m.messages, std::vector<std::string>{"Refused layer \"Handed\": \"" + vectorPath +
                                                   "\" holds images, and a vector basemap is drawn from vector tiles."});
    EXPECT_TRUE(m.map.layerRegistry().layers().empty());
}
