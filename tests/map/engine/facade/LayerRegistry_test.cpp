/*
 * Checks how layers are accepted, refused, ordered, split and stored, both through a whole map and
 * on a bare registry. The map tests compare the complete list of messages, so an extra message
 * fails as well as a wrong one. The feature tests follow a feature list into its two halves,
 * symbols and painted features, and then require a one-at-a-time source to give the same result.
 * Archive tests write small files to temporary folders. The engine services, and with them the
 * list of allowed local files, are shared between tests, so the test that reads that list clears
 * it before and after.
 */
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
#include "tests/support/EngineServicesFixture.h"
#include "tests/support/ResultReading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

using namespace vesk::map;
using vesk::map::engine::LayerRegistry;

using vesk::test::opts;
using Map = vesk::test::MessageMap;

namespace {

// A one-tile PMTiles archive of the given tile type.
std::string archiveOfType(uint8_t tileType, const std::string &name) { return vesk::test::archiveOfType(tileType, name, 0, 0); }

} // namespace

// Runs a table of sources through one map without imagery factories. The rows also fix the order
// of the checks: a missing file or a wrong tile type is reported before the absent factories, and
// an absent or unknown elevation encoding before the archive is opened.
TEST(LayerRegistry, RefusalTextsOfTheDispatchAndElevationLayers)
{
    const std::string vectorArchive = archiveOfType(1, "roads.pmtiles");
    const std::string missing = (vesk::test::makeTempDir("none") / "gone.pmtiles").string();
    std::string openError;
    // The expected reason comes from a real failed open, so the rows for the missing file follow
    // the opener's own wording. An empty text would make those rows meaningless, hence the ASSERT
    // below.
    EXPECT_FALSE(vesk::test::valueOrEmpty(vesk::map::engine::openTileArchive(missing), openError));
    ASSERT_FALSE(openError.empty());
    const std::string tmpl = "https://dem.example/{z}/{x}/{y}.png";
    // Expected for no zoom, for 31 and for -1 alike, while 12 gets past this check to the next
    // one. The bounding-box form of a template needs the zoom too.
    const std::string needsZoom = "a {z}/{x}/{y} template needs the deepest zoom its server has (LayerOptions::maxZoom)";
    const std::string noImagery = "imagery overlays are not registered with this engine";
    vesk::map::engine::LayerOptions wmsOptions;
    wmsOptions.wmsLayers = "0";
    // Kinds are plain integers here so that 12 and -1, which the map does not know, can be listed.
    // The encoding is matched by exact case, as "Terrarium" is refused, but the archive suffix in
    // "dem.PMTILES?v=2" is recognised in spite of its capitals and query.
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
        {1, tmpl, opts(12, "Terrarium"),
         "unknown elevation encoding \"Terrarium\"; the engine decodes \"terrarium\" and \"mapbox\""},
        {1, "https://dem.example/dem.tif", opts(12, "mapbox"),
         "the engine reads elevation from {z}/{x}/{y} templates and PMTiles archives, and \"https://dem.example/dem.tif\" is neither"},
        {1, "/data/dem.PMTILES?v=2", opts(std::nullopt),
         "a PMTiles DEM needs its pixel encoding (LayerOptions::elevationEncoding), \"terrarium\" or \"mapbox\""},
        {1, "/data/dem.pmtiles", opts(std::nullopt, "lerc"),
         "unknown elevation encoding \"lerc\"; the engine decodes \"terrarium\" and \"mapbox\""},
        {1, missing, opts(std::nullopt, "terrarium"), openError},
        {1, vectorArchive, opts(std::nullopt, "terrarium"),
         "\"" + vectorArchive + "\" holds vector tiles, and a DEM archive holds images"},
        {0, tmpl, opts(std::nullopt), needsZoom},
        {0, tmpl, opts(31), needsZoom},
        {0, "https://img.example/scan.tif", opts(12),
         "the engine reads imagery from {z}/{x}/{y} templates and PMTiles archives, and \"https://img.example/scan.tif\" is neither"},
        {0, vectorArchive, opts(std::nullopt),
         "\"" + vectorArchive + "\" holds vector tiles, which the globe cannot draw as imagery"},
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
    // The name holds quotes and a letter outside ASCII; the message must repeat it unescaped
    // between quotes of its own.
    vesk::test::expectRefused(m, cases, "Höhen \"A\"");
    ASSERT_NE(m.map.terrainTileset(), nullptr) << "the smooth ellipsoid from construction on";

    // Image layers: the sentence of their own.
    vesk::map::engine::GeoImage image;
    // Two by two pixels at four bytes each need 16 bytes, so the 15 below are one short. The
    // bounds form a proper box, which leaves the pixel count as the one reason for refusal.
    image.width = image.height = 2;
    image.pixels.assign(15, 0);
    image.west = 0;
    image.east = 1;
    image.south = 0;
    image.north = 1;
    vesk::map::engine::GeoImage flat = image;
    flat.pixels.assign(16, 0);
    // Here the 16 bytes are right and the box has no width, so the bounds alone must cause the
    // refusal.
    flat.east = flat.west;
    vesk::map::engine::GeoImage empty;
    for (const vesk::map::engine::GeoImage &bad : {image, flat, empty}) {
        m.messages.clear();
        EXPECT_EQ(m.map.addImageLayer("Scan", bad), 0u);
        EXPECT_EQ(m.messages,
                  std::vector<std::string>{"Refused image layer \"Scan\": the image is empty or its bounds are not a box."});
    }
    image.pixels.assign(16, 0);
    // Completing the pixels makes the same image acceptable. Id 1 shows that the refused layers
    // before it used up no ids.
    EXPECT_EQ(m.map.addImageLayer("Scan", image), 1u);
}

// Works on a bare registry, without a map. The ids are written out as numbers, so adding a layer
// in the middle shifts the expected ids and order keys after it.
TEST(LayerRegistry, IdsOrderOpacityAndVisibility)
{
    LayerRegistry registry;
    const engine::LayerMaking making{vesk::test::engineServices()};
    EXPECT_EQ(registry.addFeatureLayer("a", {}), 1u);
    // A refusal gives id 0 and takes no number: the next layer gets 2, not 3.
    EXPECT_EQ(registry.addLayer(vesk::map::engine::LayerKind(12), "refused", "", {}, making).id, 0u);
    EXPECT_EQ(registry.addFeatureLayer("b", {}), 2u);
    // These eight take ids 3 to 10, which is why the image gets 11 and the two basemaps 12 and 13.
    for (int i = 0; i < 8; ++i)
        registry.addFeatureLayer("more", {});
    vesk::map::engine::GeoImage image;
    image.width = image.height = 1;
    image.pixels.assign(4, 255);
    image.east = image.north = 1;
    const uint64_t imageId = registry.addImageLayer("image", image, making).id;
    EXPECT_EQ(imageId, 11u);

    // Basemaps sort under every other layer and keep their own order.
    vesk::map::engine::LayerOptions basemap = opts(12, "terrarium");
    basemap.basemap = true;
    const uint64_t firstBase =
        registry
            .addLayer(vesk::map::engine::LayerKind::Elevation, "base 1", "https://dem.example/{z}/{x}/{y}.png", basemap, making)
            .id;
    const uint64_t secondBase =
        registry
            .addLayer(vesk::map::engine::LayerKind::Elevation, "base 2", "https://dem.example/{z}/{x}/{y}.png", basemap, making)
            .id;
    ASSERT_EQ(firstBase, 12u);
    ASSERT_EQ(secondBase, 13u);
    // The pairs put the order key first, so sorting them gives the layers from bottom to top, with
    // the id deciding between equal keys.
    std::vector<std::pair<int64_t, uint64_t>> byOrder;
    for (const auto &[id, layer] : registry.layers())
        byOrder.push_back({layer.order, id});
    std::sort(byOrder.begin(), byOrder.end());
    // The basemaps were added last, yet they come first, with the older one lowest. Next comes
    // layer 1, and the image, added after the feature layers, ends on top.
    EXPECT_EQ(byOrder[0].second, firstBase);
    EXPECT_EQ(byOrder[1].second, secondBase);
    EXPECT_EQ(byOrder[2].second, 1u);
    EXPECT_EQ(byOrder.back().second, imageId);
    EXPECT_EQ(registry.find(1)->order, 1);
    EXPECT_EQ(registry.find(imageId)->order, 11);
    // This is -999'999'988, far below the keys from 1 upwards that the other layers have. The
    // second basemap needs a slightly higher key to stay above the first.
    EXPECT_EQ(registry.find(firstBase)->order, 11 - 999'999'999);

    struct Opacity {
        double given, stored;
    };
    // Values outside 0 to 1 are clamped to the nearer end. The NaN row must stay behind the 0.25
    // row, because NaN leaves the stored opacity alone and so the result is the value from the row
    // before.
    for (const Opacity &o : {Opacity{1.5, 1.0}, Opacity{-2.0, 0.0}, Opacity{0.25, 0.25}, Opacity{std::nan(""), 0.25}}) {
        registry.setOpacity(2, o.given);
        EXPECT_EQ(registry.find(2)->opacity, o.stored) << o.given;
    }
    EXPECT_TRUE(registry.setVisible(2, false));
    EXPECT_FALSE(registry.find(2)->visible);
    // Changing or removing an id that does not exist reports false and has no other result to
    // check.
    EXPECT_FALSE(registry.setVisible(99, false));
    EXPECT_FALSE(registry.setOpacity(99, 0.5));
    EXPECT_FALSE(registry.removeLayer(99));

    bool elevation = false;
    // The flag tells the caller that the removed layer was an elevation layer. It starts as false,
    // so reading true proves that removeLayer wrote it.
    EXPECT_TRUE(registry.removeLayer(firstBase, &elevation));
    EXPECT_TRUE(elevation);
    // The second basemap is an elevation layer too and keeps its source in the stack; only the
    // removed layer's source is gone.
    EXPECT_EQ(registry.elevationStack()->sources.size(), 1u);
    // Ids are never reused.
    EXPECT_EQ(registry.addFeatureLayer("after", {}), 14u);

    // Feature layer order keys count feature layers only: unknown ids and
    // other kinds in the list leave no gap; layers not named keep theirs.
    const int64_t untouched = registry.find(5)->order;
    // Of the six ids, 999 is unknown, one is the image and one a basemap. The keys are counted
    // over the remaining three, so 3, 1 and 14 get 1, 2 and 3.
    registry.orderFeatureLayers({3, 999, imageId, 1, secondBase, 14});
    EXPECT_EQ(registry.find(3)->order, 1);
    EXPECT_EQ(registry.find(1)->order, 2);
    EXPECT_EQ(registry.find(14)->order, 3);
    EXPECT_EQ(registry.find(imageId)->order, 11);
    EXPECT_EQ(registry.find(5)->order, untouched);
}

TEST(LayerRegistry, ElevationLayersRebuildTheTerrainAndAllowTheirLocalSources)
{
    // Other tests use the same services, and a permission left over from them would spoil the two
    // checks for "not allowed" below.
    vesk::test::engineServices()->localSources->clear();
    const auto folder = vesk::test::makeTempDir("dem");
    const std::string localTemplate = (folder / "{z}" / "{x}" / "{y}.png").string();
    const std::string imageArchive = archiveOfType(2, "dem.pmtiles");
    // No such file is ever written. The permission follows from the template: once the layer is
    // added, a path that fits {z}/{x}/{y} with 3, 1 and 2 filled in is allowed.
    EXPECT_FALSE(vesk::test::engineServices()->localSources->isAllowed(folder / "3" / "1" / "2.png"));
    EXPECT_FALSE(vesk::test::engineServices()->localSources->isAllowed(imageArchive));

    Map m;
    const uint64_t local = m.map.addLayer(vesk::map::engine::LayerKind::Elevation, "local", localTemplate, opts(12, "terrarium"));
    ASSERT_NE(local, 0u) << (m.messages.empty() ? "" : m.messages[0]);
    EXPECT_TRUE(vesk::test::engineServices()->localSources->isAllowed(folder / "3" / "1" / "2.png"));
    ASSERT_NE(m.map.terrainTileset(), nullptr);
    // The loader is fetched anew from the tileset after each change, since a pointer taken earlier
    // may belong to terrain that has been rebuilt in the meantime.
    const auto *loader = dynamic_cast<vesk::map::engine::TerrainLoader *>(m.map.terrainTileset()->getLoader());
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ(loader->elevation()->sources.size(), 1u);

    const uint64_t archive =
        m.map.addLayer(vesk::map::engine::LayerKind::Elevation, "archive", imageArchive, opts(std::nullopt, "mapbox"));
    ASSERT_NE(archive, 0u) << (m.messages.empty() ? "" : m.messages[0]);
    EXPECT_TRUE(vesk::test::engineServices()->localSources->isAllowed(imageArchive));
    loader = dynamic_cast<vesk::map::engine::TerrainLoader *>(m.map.terrainTileset()->getLoader());
    ASSERT_EQ(loader->elevation()->sources.size(), 2u);
    // Sources are held in the order in which they were added, so index 1 is the archive. Its tile
    // type 2 is the one it was written with.
    EXPECT_EQ(loader->elevation()->sources[1]->archive()->info.tileType, 2);

    m.map.removeLayer(local);
    m.map.removeLayer(archive);
    loader = dynamic_cast<vesk::map::engine::TerrainLoader *>(m.map.terrainTileset()->getLoader());
    // Without elevation layers the terrain remains, with the same kind of loader and an empty list
    // of sources; it does not become null.
    ASSERT_NE(loader, nullptr);
    EXPECT_TRUE(loader->elevation()->sources.empty());
    EXPECT_TRUE(m.messages.empty());
    // Every tileset of the map gets a horizon excluder and the time limits.
    const auto options = m.map.tilesetOptions();
    EXPECT_EQ(options.mainThreadLoadingTimeLimit, 6.0);
    EXPECT_EQ(options.tileCacheUnloadTimeLimit, 3.0);
    ASSERT_EQ(options.excluders.size(), 1u);
    EXPECT_NE(dynamic_cast<vesk::map::engine::HorizonExcluder *>(options.excluders[0].get()), nullptr);
    // Takes back the permissions this test gave, as the services live on after the map.
    vesk::test::engineServices()->localSources->clear();
}

namespace {

// Builds a feature with a single part of kind 0, points; the other tests use kind 1 for lines and
// 2 for polygons. The outer list holds groups of points, and an icon of -1 stands for no icon.
vesk::map::engine::MapFeature pointFeature(std::vector<std::vector<vesk::map::engine::GeoPoint>> rings, int32_t icon,
                                           double rotation = 0.0)
{
    vesk::map::engine::MapFeature feature;
    feature.parts.push_back({0, std::move(rings)});
    feature.icon = icon;
    feature.rotation = rotation;
    return feature;
}

} // namespace

// Adds a list that mixes the possible cases and checks both halves of the layer. A point with an
// icon becomes a symbol, a feature with something left to paint is kept whole, and a feature can
// end up in both halves.
TEST(LayerRegistry, FeatureLayersKeepWhatTheyPaintAndEverySymbolExactly)
{
    std::vector<vesk::map::engine::MapFeature> features;
    // Symbol only: a multipoint of two groups, turned, with a label.
    features.push_back(pointFeature({{{45.1234567891, 6.9876543211, 812.5}, {-89.9, 179.99}}, {{0.1, -0.2}}}, 3, 123.456789));
    features.back().label = vesk::map::engine::FeatureLabel{{45.5, 7.5, 3.0}, 9};
    // A point without an icon is painted by the overlay.
    features.push_back(pointFeature({{{1.0, 2.0}}}, -1));
    features.back().fill.size = 7.25;
    // A line with an icon: kept for its line, no symbol (no point part).
    vesk::map::engine::MapFeature line;
    line.parts.push_back({1, {{{0.0, 0.0}, {1.0, 1.0}}}});
    line.icon = 4;
    line.stroke.width = 3.5;
    line.label = vesk::map::engine::FeatureLabel{{0.5, 0.5, std::nullopt}, 11};
    features.push_back(line);
    // A point and a polygon in one feature with an icon: the point is a
    // symbol and the feature is kept for its polygon.
    vesk::map::engine::MapFeature mixed = pointFeature({{{10.0, 20.0}}}, 5, -45.0);
    mixed.parts.push_back({2, {{{0.0, 0.0}, {0.0, 1.0}, {1.0, 1.0}}}});
    features.push_back(mixed);
    // Not finite, as it came: the frame loop leaves it out.
    features.push_back(pointFeature({{{std::nan(""), 1.0}}}, 3));
    const vesk::map::engine::MapFeature keptPoint = features[1];

    LayerRegistry registry;
    const uint64_t id = registry.addFeatureLayer("Mixed", features);
    // The pointer is still used after the setFeatures calls further down, so replacing the
    // features has to change this layer in place and not put a new one in its stead.
    const engine::Layer *layer = registry.find(id);
    ASSERT_NE(layer, nullptr);

    struct Point {
        double lat, lon, rotation;
        int32_t icon;
    };
    // The first feature gives three entries, one for each point in its two groups, all with its
    // icon and turn. The point without an icon and the line give none, and the mixed feature gives
    // one for its point part.
    const Point points[] = {{45.1234567891, 6.9876543211, 123.456789, 3},
                            {-89.9, 179.99, 123.456789, 3},
                            {0.1, -0.2, 123.456789, 3},
                            {10.0, 20.0, -45.0, 5},
                            {std::nan(""), 1.0, 0.0, 3}};
    ASSERT_EQ(layer->symbols.points.size(), std::size(points));
    for (size_t i = 0; i < std::size(points); ++i) {
        SCOPED_TRACE(i);
        const auto &got = layer->symbols.points[i];
        // NaN compares unequal to itself, so EXPECT_EQ would fail even on a correctly stored
        // value.
        if (std::isnan(points[i].lat))
            EXPECT_TRUE(std::isnan(got.lat));
        else
            EXPECT_EQ(got.lat, points[i].lat);
        EXPECT_EQ(got.lon, points[i].lon);
        EXPECT_EQ(got.rotation, points[i].rotation);
        EXPECT_EQ(got.icon, points[i].icon);
    }
    // Labels are collected whether or not their feature is painted: the first belongs to a feature
    // that is symbols only, the second to the line.
    ASSERT_EQ(layer->symbols.labels.size(), 2u);
    EXPECT_EQ(layer->symbols.labels[0].lat, 45.5);
    EXPECT_EQ(layer->symbols.labels[0].lon, 7.5);
    EXPECT_EQ(layer->symbols.labels[0].icon, 9);
    EXPECT_EQ(layer->symbols.labels[1].lat, 0.5);
    EXPECT_EQ(layer->symbols.labels[1].icon, 11);

    // The painted features stay whole and in their order.
    ASSERT_EQ(layer->features.size(), 3u);
    // Compares kind, ring sizes and coordinates with plain ==, which is enough here because the
    // feature with NaN is symbols only and is not among the kept ones.
    const auto samePoints = [](const vesk::map::engine::FeaturePart &a, const vesk::map::engine::FeaturePart &b) {
        if (a.kind != b.kind || a.rings.size() != b.rings.size())
            return false;
        for (size_t r = 0; r < a.rings.size(); ++r) {
            if (a.rings[r].size() != b.rings[r].size())
                return false;
            for (size_t k = 0; k < a.rings[r].size(); ++k)
                if (a.rings[r][k].lat != b.rings[r][k].lat || a.rings[r][k].lon != b.rings[r][k].lon ||
                    a.rings[r][k].height != b.rings[r][k].height)
                    return false;
        }
        return true;
    };
    // The mixed feature is expected with both of its parts. Its point is copied to the symbols and
    // not cut out of the feature, so the overlay still receives it and must deal with it.
    const vesk::map::engine::MapFeature *expected[] = {&keptPoint, &line, &mixed};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("kept " + std::to_string(i));
        const vesk::map::engine::MapFeature &got = layer->features[i];
        ASSERT_EQ(got.parts.size(), expected[i]->parts.size());
        for (size_t p = 0; p < got.parts.size(); ++p)
            EXPECT_TRUE(samePoints(got.parts[p], expected[i]->parts[p]));
        EXPECT_EQ(got.icon, expected[i]->icon);
        EXPECT_EQ(got.rotation, expected[i]->rotation);
        EXPECT_EQ(got.fill.colour, expected[i]->fill.colour);
        EXPECT_EQ(got.fill.size, expected[i]->fill.size);
        EXPECT_EQ(got.stroke.colour, expected[i]->stroke.colour);
        EXPECT_EQ(got.stroke.width, expected[i]->stroke.width);
        EXPECT_EQ(got.label.has_value(), expected[i]->label.has_value());
    }

    // New features replace both halves; an empty list leaves nothing. What
    // the overlay paints changed while the layer held or holds painted
    // features, never between symbols only.
    bool painted = false;
    // The new list holds a symbol only, but the layer held three painted features before, and
    // their going counts as a change.
    ASSERT_TRUE(registry.setFeatures(id, {pointFeature({{{3.0, 4.0}}}, 2)}, &painted));
    EXPECT_TRUE(painted) << "the painted features went";
    ASSERT_EQ(layer->symbols.points.size(), 1u);
    EXPECT_EQ(layer->symbols.points[0].lat, 3.0);
    EXPECT_TRUE(layer->symbols.labels.empty());
    EXPECT_TRUE(layer->features.empty());
    // Set to true beforehand so that the false expected next proves setFeatures writes the flag in
    // both cases, and does not merely leave it alone.
    painted = true;
    ASSERT_TRUE(registry.setFeatures(id, {pointFeature({{{3.5, 4.5}}}, 2)}, &painted));
    EXPECT_FALSE(painted) << "a marker moved";
    ASSERT_TRUE(registry.setFeatures(id, {line}, &painted));
    EXPECT_TRUE(painted) << "a line came";
    ASSERT_TRUE(registry.setFeatures(id, {}, &painted));
    EXPECT_TRUE(painted) << "the line went";
    EXPECT_TRUE(layer->symbols.points.empty());
    EXPECT_TRUE(layer->features.empty());
}

namespace {

using namespace vesk::map::engine;

// Bit for bit, so that a coordinate that is not a number compares too.
bool sameNumber(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The has_value comparison must come before the heights are read: once it holds, a set height on
// one side means a set height on the other. A missing height is not the same as a height of 0.
bool samePoint(const GeoPoint &a, const GeoPoint &b)
{
    return sameNumber(a.lat, b.lat) && sameNumber(a.lon, b.lon) && a.height.has_value() == b.height.has_value() &&
           (!a.height || sameNumber(*a.height, *b.height));
}

// Numbers are compared by their bits, so 0.0 and -0.0 count as different and a copied NaN as
// equal. The counts are compared before the loops, which then index both features with the same
// numbers.
bool sameFeature(const MapFeature &a, const MapFeature &b)
{
    if (a.parts.size() != b.parts.size() || a.icon != b.icon || !sameNumber(a.rotation, b.rotation) ||
        a.stroke.colour != b.stroke.colour || !sameNumber(a.stroke.width, b.stroke.width) || a.fill.colour != b.fill.colour ||
        !sameNumber(a.fill.size, b.fill.size) || a.label.has_value() != b.label.has_value())
        return false;
    // Both features have a label or neither has one at this point, so testing one of them is
    // enough.
    if (a.label && (a.label->icon != b.label->icon || !samePoint(a.label->anchor, b.label->anchor)))
        return false;
    for (size_t p = 0; p < a.parts.size(); ++p) {
        const FeaturePart &x = a.parts[p];
        const FeaturePart &y = b.parts[p];
        if (x.kind != y.kind || x.rings.size() != y.rings.size())
            return false;
        for (size_t r = 0; r < x.rings.size(); ++r) {
            if (x.rings[r].size() != y.rings[r].size())
                return false;
            for (size_t k = 0; k < x.rings[r].size(); ++k)
                if (!samePoint(x.rings[r][k], y.rings[r][k]))
                    return false;
        }
    }
    return true;
}

// Everything a feature layer holds, compared entry by entry in order.
void expectSameContent(const engine::Layer &got, const engine::Layer &want)
{
    // A failed ASSERT leaves only this helper and not the test that called it. It is here so that
    // the loop below does not read past the end of the shorter list.
    ASSERT_EQ(got.symbols.points.size(), want.symbols.points.size());
    for (size_t i = 0; i < want.symbols.points.size(); ++i) {
        SCOPED_TRACE("symbol " + std::to_string(i));
        const auto &a = got.symbols.points[i];
        const auto &b = want.symbols.points[i];
        EXPECT_TRUE(sameNumber(a.lat, b.lat) && sameNumber(a.lon, b.lon) && sameNumber(a.rotation, b.rotation));
        EXPECT_EQ(a.icon, b.icon);
    }
    ASSERT_EQ(got.symbols.labels.size(), want.symbols.labels.size());
    for (size_t i = 0; i < want.symbols.labels.size(); ++i) {
        SCOPED_TRACE("label " + std::to_string(i));
        const auto &a = got.symbols.labels[i];
        const auto &b = want.symbols.labels[i];
        EXPECT_TRUE(sameNumber(a.lat, b.lat) && sameNumber(a.lon, b.lon));
        EXPECT_EQ(a.icon, b.icon);
    }
    ASSERT_EQ(got.features.size(), want.features.size());
    for (size_t i = 0; i < want.features.size(); ++i) {
        SCOPED_TRACE("kept " + std::to_string(i));
        EXPECT_TRUE(sameFeature(got.features[i], want.features[i]));
    }
}

// A source over a list that copies each feature out only when asked, and
// counts how often it was asked.
struct ListSource {
    std::vector<MapFeature> features;
    size_t next = 0;
    int asked = 0;
    // The source captures this object by pointer, so the object must stay where it is until the
    // reading is done. The position is not reset either: a second source from the same object
    // would go on where the first stopped, so the tests make a new object for each reading.
    FeatureSource source(size_t expected)
    {
        return FeatureSource(
            [this](MapFeature &feature) {
                // Counted before the end is checked, so the call that returns false counts too: 35
                // features read to the end make 36.
                ++asked;
                if (next >= features.size())
                    return false;
                // Assigns the whole feature, so nothing remains of what the caller's object held
                // from the call before.
                feature = features[next++];
                return true;
            },
            expected);
    }
};

// A mixed layer: symbol-only points (one and several), a point without an
// icon, lines and polygons with and without icons and labels, a point and a
// polygon in one feature, and a coordinate that is not a number.
std::vector<MapFeature> mixedLayer(int copies)
{
    // Each copy adds seven features: five copies make 35 and three make 21. By the rules tested
    // above, one copy yields six symbol points and four painted features.
    std::vector<MapFeature> features;
    for (int c = 0; c < copies; ++c) {
        // Shifts some coordinates by 0.001 for each copy, so that most features differ from their
        // counterparts in other copies and a wrong order shows up in the comparison.
        const double d = c * 0.001;
        features.push_back(
            pointFeature({{{45.1234567891 + d, 6.9876543211, 812.5}, {-89.9, 179.99}}, {{0.1, -0.2}}}, 3, 123.456789));
        features.back().label = FeatureLabel{{45.5, 7.5 + d, 3.0}, 9};
        features.push_back(pointFeature({{{1.0 + d, 2.0}}}, -1));
        features.back().fill.size = 7.25;
        features.back().label = FeatureLabel{{1.0, 2.0, std::nullopt}, 12};
        MapFeature line;
        line.parts.push_back({1, {{{0.0, d}, {1.0, 1.0}}}});
        // Copies 1 and 3 give the line an icon and the others do not. The line is painted in
        // either case, as it has no point that could become a symbol.
        line.icon = c % 2 ? 4 : -1;
        line.stroke.width = 3.5;
        line.stroke.colour = {1, 2, 3, uint8_t(c)};
        line.label = FeatureLabel{{0.5, 0.5, std::nullopt}, 11};
        features.push_back(line);
        MapFeature mixed = pointFeature({{{10.0, 20.0 + d}}}, 5, -45.0);
        mixed.parts.push_back({2, {{{0.0, 0.0}, {0.0, 1.0}, {1.0, 1.0}}, {{0.2, 0.2}, {0.2, 0.3}, {0.3, 0.3}}}});
        mixed.fill.colour = {9, 8, 7, 6};
        features.push_back(mixed);
        MapFeature area;
        area.parts.push_back({2, {{{5.0, 5.0}, {5.0, 6.0 + d}, {6.0, 6.0}}}});
        features.push_back(area);
        features.push_back(pointFeature({{{std::nan(""), 1.0}}}, 3));
        // The turn grows by 1.5 with each copy, so these points share their icon but, from one
        // copy to the next, not their turn.
        features.push_back(pointFeature({{{c * 1.0, -c * 1.0}}}, 7, c * 1.5));
    }
    return features;
}

} // namespace

// Symbol points give back every field of every point as it went in, bit for
// bit (a negative zero and a NaN turn among them), read one by one and
// walked in order, through runs of points that share an icon and turn:
// points that all share them keep one run, a change of either starts one.
TEST(LayerRegistry, SymbolPointsGiveBackEveryFieldThroughRunsOfSharedIconAndTurn)
{
    const double nan = std::nan("");
    // Ten points in seven runs: entries 0 and 1, then 2, then 3 and 4, then 5, then 6 and 7, then
    // 8, then 9. The negative zero in entry 2 needs a run of its own to keep its sign, while the
    // two NaN turns share one. The last entry has the icon and turn of the first but starts a new
    // run, because only neighbours are joined.
    const FeatureSymbols::Point table[] = {
        {1.0, 2.0, 0.0, 4}, {1.5, 2.5, 0.0, 4},      {-3.0, 7.0, -0.0, 4}, {4.0, nan, nan, 4},   {5.0, 6.0, nan, 4},
        {5.5, 6.5, nan, 9}, {89.9, -180.0, 12.5, 9}, {0.0, 0.0, 12.5, 9},  {0.1, 0.2, 12.5, -1}, {0.3, 0.4, 0.0, 4},
    };
    FeatureSymbols::Points points;
    for (const FeatureSymbols::Point &point : table)
        points.push_back(point);
    // The checks follow after trim, so it must leave the points and their runs as they were.
    points.trim();
    ASSERT_EQ(points.size(), std::size(table));
    EXPECT_EQ(points.runCount(), 7u);
    std::size_t walked = 0;
    points.forEach([&](const FeatureSymbols::Points::Position &position, int32_t icon, double rotation) {
        // Stops a walk that gives too many points before it reads beyond the table. It returns
        // from the lambda only, so the count after the walk is checked as well.
        ASSERT_LT(walked, std::size(table));
        SCOPED_TRACE("walked " + std::to_string(walked));
        const FeatureSymbols::Point &want = table[walked];
        EXPECT_TRUE(sameNumber(position.lat, want.lat) && sameNumber(position.lon, want.lon) &&
                    sameNumber(rotation, want.rotation));
        EXPECT_EQ(icon, want.icon);
        // Reading by index has to find the run a point belongs to, while the walk passes through
        // the runs in turn; comparing both with the same entry shows that they agree.
        const FeatureSymbols::Point read = points[walked];
        EXPECT_TRUE(sameNumber(read.lat, want.lat) && sameNumber(read.lon, want.lon) && sameNumber(read.rotation, want.rotation));
        EXPECT_EQ(read.icon, want.icon);
        ++walked;
    });
    EXPECT_EQ(walked, std::size(table));

    // A layer of many points of one icon and turn: one run for them all.
    std::vector<MapFeature> features;
    for (int i = 0; i < 10000; ++i) {
        MapFeature feature;
        feature.parts.push_back({0, {{GeoPoint{i * 0.001, -i * 0.002, std::nullopt}}}});
        feature.icon = 2;
        feature.rotation = 30.0;
        features.push_back(std::move(feature));
    }
    FeatureSymbols symbols;
    // The returned list holds the features left to paint. These are points with an icon and
    // nothing else, so it is empty and all 10000 end up in the symbols.
    EXPECT_TRUE(splitFeatures(std::move(features), symbols).empty());
    ASSERT_EQ(symbols.points.size(), 10000u);
    EXPECT_EQ(symbols.points.runCount(), 1u);
    // The same multiplication as in the loop above, so exact equality is right here.
    EXPECT_EQ(symbols.points[9999].lon, -9999 * 0.002);
    EXPECT_EQ(symbols.points[9999].rotation, 30.0);
    EXPECT_EQ(symbols.points[9999].icon, 2);
}

// Features handed one at a time make the same layer as the whole list, in
// the same order, however many the source says it gives; a replace from a
// source makes the same as a replace from the list, and a source for an id
// that is no feature layer is not read.
TEST(LayerRegistry, FeaturesFromASourceMakeTheSameLayerAsTheList)
{
    const std::vector<MapFeature> first = mixedLayer(5);
    const std::vector<MapFeature> second = mixedLayer(3);

    // The source gives 35 features, and the hints are 0, 1, 35 and 350: none, too low, exact and
    // too high. The hint may affect how the list is prepared, but not what the layer holds.
    for (const size_t expected : {size_t(0), size_t(1), first.size(), first.size() * 10}) {
        SCOPED_TRACE("expected " + std::to_string(expected));
        LayerRegistry registry;
        const uint64_t listed = registry.addFeatureLayer("List", first);
        ListSource from{first};
        const uint64_t streamed = registry.addFeatureLayer("Source", from.source(expected));
        ASSERT_NE(listed, 0u);
        ASSERT_NE(streamed, 0u);
        EXPECT_NE(streamed, listed);
        // Read to its end once, and not asked again after it said so.
        EXPECT_EQ(from.asked, int(first.size()) + 1);
        EXPECT_EQ(registry.find(streamed)->name, "Source");
        EXPECT_EQ(registry.find(streamed)->kind, LayerKind::Feature);
        expectSameContent(*registry.find(streamed), *registry.find(listed));

        ASSERT_TRUE(registry.setFeatures(listed, second));
        ListSource again{second};
        // Replaces 35 features by 21, so anything left from the longer content would show in the
        // comparison.
        ASSERT_TRUE(registry.setFeatures(streamed, again.source(expected)));
        expectSameContent(*registry.find(streamed), *registry.find(listed));

        // An empty source empties the layer as the empty list does.
        ASSERT_TRUE(registry.setFeatures(listed, std::vector<MapFeature>{}));
        ListSource none;
        ASSERT_TRUE(registry.setFeatures(streamed, none.source(expected)));
        expectSameContent(*registry.find(streamed), *registry.find(listed));
        EXPECT_TRUE(registry.find(streamed)->features.empty());
        EXPECT_TRUE(registry.find(streamed)->symbols.points.empty());

        ListSource unread{first};
        EXPECT_FALSE(registry.setFeatures(999, unread.source(expected)));
        // The id has to be looked up before the first feature is taken, or a source that can be
        // read only once would lose features to a layer that does not exist.
        EXPECT_EQ(unread.asked, 0);
    }

    // The facade's own fallback for engines that take lists collects the
    // source in order.
    ListSource from{first};
    // The hint of 2 is far below the 35 features that come, and must not cut the list short.
    const std::vector<MapFeature> collected = collectFeatures(from.source(2));
    ASSERT_EQ(collected.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i)
        EXPECT_TRUE(sameFeature(collected[i], first[i])) << i;
}

// A layer handed an opened archive reads that one: its file may be gone by
// then, and it is never opened again. Without the archive the same layer is
// refused for the missing file; a handed archive of the wrong tile type is
// refused as the file would be.
TEST(LayerRegistry, LayersReadTheArchiveTheyAreHandedAndDoNotOpenItsFileAgain)
{
    // Writes an archive, opens it and deletes the file, then returns the path together with the
    // open archive. A lambda that returns a value cannot use ASSERT, so the pointers are checked
    // by the caller.
    const auto openGone = [](uint8_t tileType, const std::string &name) {
        const std::string path = archiveOfType(tileType, name);
        std::string error;
        std::shared_ptr<vesk::map::engine::TileArchive> archive =
            vesk::test::valueOrEmpty(vesk::map::engine::openTileArchive(path), error);
        EXPECT_NE(archive, nullptr) << error;
        std::filesystem::remove(path);
        return std::make_pair(path, archive);
    };
    const auto [imagePath, image] = openGone(2, "handed-relief.pmtiles");
    const auto [vectorPath, vector] = openGone(1, "handed-roads.pmtiles");
    ASSERT_TRUE(image && vector);
    // Opens the deleted file once more to get the opener's own error text, which the refusal
    // message must contain.
    const auto goneError = [](const std::string &path) {
        std::string error;
        EXPECT_FALSE(vesk::test::valueOrEmpty(vesk::map::engine::openTileArchive(path), error));
        EXPECT_FALSE(error.empty());
        return error;
    };
    // The smallest style this test needs: one vector source and one fill layer that draws from it.
    const std::string style =
        R"({"sources": {"osm": {"type": "vector"}}, "layers": [{"id": "f", "type": "fill", "source": "osm", "source-layer": "water"}]})";
    struct Case {
        vesk::map::engine::LayerKind kind;
        bool vectorTiles;
        vesk::map::engine::LayerOptions options;
    };
    vesk::map::engine::LayerOptions styled;
    styled.styleJson = style;
    // The options of the last row are a copy of styled, so giving styled an archive further down
    // does not change this table.
    const Case cases[] = {
        {vesk::map::engine::LayerKind::Elevation, false, opts(std::nullopt, "terrarium")},
        {vesk::map::engine::LayerKind::Imagery, false, opts(std::nullopt)},
        {vesk::map::engine::LayerKind::SlopeAngle, false, opts(std::nullopt)},
        {vesk::map::engine::LayerKind::TerrainShading, false, opts(std::nullopt)},
        {vesk::map::engine::LayerKind::VectorBasemap, true, styled},
    };
    // This engine has the imagery overlays' factories; the refusal table
    // above uses one without them.
    Map m(true);
    for (const Case &c : cases) {
        const std::string &path = c.vectorTiles ? vectorPath : imagePath;
        SCOPED_TRACE(std::to_string(int(c.kind)) + " " + path);
        m.messages.clear();
        EXPECT_EQ(m.map.addLayer(c.kind, "Handed", path, c.options), 0u);
        // This first attempt proves that the path is really of no use, so that the success below
        // can come from the archive alone.
        EXPECT_EQ(m.messages, std::vector<std::string>{"Refused layer \"Handed\": " + goneError(path) + "."})
            << "without the archive the file is opened, and it is gone";

        m.messages.clear();
        vesk::map::engine::LayerOptions handed = c.options;
        // The path is still passed and still names a deleted file. An empty message list
        // afterwards shows that it was not opened again.
        handed.archive = c.vectorTiles ? vector : image;
        const uint64_t id = m.map.addLayer(c.kind, "Handed", path, handed);
        EXPECT_NE(id, 0u);
        EXPECT_TRUE(m.messages.empty()) << (m.messages.empty() ? "" : m.messages[0]);
        const auto *layer = m.map.layerRegistry().find(id);
        ASSERT_NE(layer, nullptr);
        if (c.kind == vesk::map::engine::LayerKind::Elevation) {
            ASSERT_NE(layer->elevation, nullptr);
            // The very same archive object, not a second one with equal content.
            EXPECT_EQ(layer->elevation->archive(), image);
        } else {
            // The other kinds here are drawn through an overlay, so that is what must exist for
            // them.
            EXPECT_NE(layer->overlay, nullptr);
        }
        // Removed at once, so that each kind starts on an empty map and the final check for no
        // layers holds.
        m.map.removeLayer(id);
    }

    m.messages.clear();
    vesk::map::engine::LayerOptions wrong = opts(std::nullopt, "terrarium");
    // The path belongs to the image archive and the object to the vector one. The refusal names
    // the path but judges the tile type by the object it was handed.
    wrong.archive = vector;
    EXPECT_EQ(m.map.addLayer(vesk::map::engine::LayerKind::Elevation, "Handed", imagePath, wrong), 0u);
    EXPECT_EQ(m.messages, std::vector<std::string>{"Refused layer \"Handed\": \"" + imagePath +
                                                   "\" holds vector tiles, and a DEM archive holds images."});
    m.messages.clear();
    // The reverse case: images handed to a layer that needs vector tiles, with the path of the
    // vector archive in the message.
    styled.archive = image;
    EXPECT_EQ(m.map.addLayer(vesk::map::engine::LayerKind::VectorBasemap, "Handed", vectorPath, styled), 0u);
    EXPECT_EQ(m.messages, std::vector<std::string>{"Refused layer \"Handed\": \"" + vectorPath +
                                                   "\" holds images, and a vector basemap is drawn from vector tiles."});
    EXPECT_TRUE(m.map.layerRegistry().layers().empty());
}
