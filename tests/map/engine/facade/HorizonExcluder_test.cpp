/*
 * Checks which tiles the horizon excluder drops for a given camera position. The helpers build
 * tiles that carry nothing but a bounding volume, and points from degrees and metres, so the
 * answer rests on geometry alone. The first test runs a table of tiles with a new excluder for
 * each row; the second keeps one excluder and moves the camera through the pointer they share.
 */
#include "map/engine/facade/HorizonExcluder.h"
#include "map/tiles/tileset/Tile.h"

#include <gtest/gtest.h>

#include <numbers>

using namespace vesk::map::engine;
using namespace vesk::map::tiles;

namespace {

constexpr double kRad = std::numbers::pi / 180.0;

Tile regionTile(double west, double south, double east, double north, double maxHeight, bool loose = false)
{
    Tile tile(nullptr);
    const BoundingRegion region(GlobeRectangle::fromDegrees(west, south, east, north), 0.0, maxHeight);
    if (loose)
        tile.setBoundingVolume(BoundingRegionWithLooseFittingHeights(region));
    else
        tile.setBoundingVolume(region);
    return tile;
}

Tile volumeTile(const BoundingVolume &volume)
{
    Tile tile(nullptr);
    tile.setBoundingVolume(volume);
    return tile;
}

glm::dvec3 above(double lon, double lat, double height)
{
    return Ellipsoid::WGS84.cartographicToCartesian(Cartographic(lon * kRad, lat * kRad, height));
}

} // namespace

TEST(HorizonExcluder, DecisionsForSampleTiles)
{
    // With an Earth radius of about 6378 km, the horizon lies acos(6378 / 26378), or about 76°,
    // from the point below this camera. A ground tile at 80° is therefore hidden and one at 75° is
    // in view.
    const glm::dvec3 farAbove = above(0, 0, 20'000'000);
    const glm::dvec3 farSide = above(180, 0, 0);
    struct Case {
        const char *name;
        glm::dvec3 camera;
        Tile tile;
        bool excluded;
    };
    // One radian is about 57.3°. The level-1 row spans 90° by 85°; the level-2 row is only 45°
    // wide but 66.5° tall, so latitude alone must be enough to keep a tile.
    Case cases[] = {
        {"4° beyond the horizon", farAbove, regionTile(79.9, -0.1, 80.1, 0.1, 0), true},
        {"inside the horizon", farAbove, regionTile(74.9, -0.1, 75.1, 0.1, 0), false},
        {"beyond, but with loose heights", farAbove, regionTile(79.9, -0.1, 80.1, 0.1, 0, true), true},
        {"beyond, but its top rises into view", farAbove, regionTile(79.9, -0.1, 80.1, 0.1, 3'000'000), false},
        {"on the far side of the Earth", farAbove, regionTile(179, 10, 179.5, 10.5, 9000), true},
        {"far side, across the antimeridian", farAbove, regionTile(179.9, -0.1, -179.9, 0.1, 0), true},
        {"a level-1 tile (span above 1 rad)", farAbove, regionTile(90, -85, 180, 0, 0), false},
        {"a tall level-2 tile (latitude span above 1 rad)", farAbove, regionTile(135, 0, 180, 66.5, 0), false},
        {"straight below the camera", above(10, 20, 5'000'000), regionTile(9.9, 19.9, 10.1, 20.1, 0), false},
        {"camera below the ground", above(0, 0, -1000), regionTile(179, 10, 179.5, 10.5, 0), false},
        {"camera at the centre of the Earth", glm::dvec3(0.0), regionTile(79.9, -0.1, 80.1, 0.1, 0), false},
        {"a box is never excluded", farAbove, volumeTile(OrientedBoundingBox(farSide, glm::dmat3(10.0))), false},
        {"a sphere is never excluded", farAbove, volumeTile(BoundingSphere(farSide, 10.0)), false},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        HorizonExcluder excluder(std::make_shared<glm::dvec3>(c.camera));
        excluder.startNewFrame();
        EXPECT_EQ(excluder.shouldExclude(c.tile), c.excluded);
    }
}

TEST(HorizonExcluder, FollowsTheSharedCameraPosition)
{
    auto camera = std::make_shared<glm::dvec3>(above(0, 0, 20'000'000));
    HorizonExcluder excluder(camera);
    const Tile tile = regionTile(79.9, -0.1, 80.1, 0.1, 0);
    EXPECT_TRUE(excluder.shouldExclude(tile));
    *camera = above(60, 0, 20'000'000); // the map moved its camera
    // The tile is now 20° from the point below the camera. No startNewFrame comes between, so the
    // position must be read through the pointer again.
    EXPECT_FALSE(excluder.shouldExclude(tile));
}
