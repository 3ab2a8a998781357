// The height grid of a drawn terrain tile: heights between its samples and
// the range of heights it keeps.
#include "map/engine/render/Staging.h"
#include "map/engine/render/TerrainTile.h"
#include "base/WebMercator.h"
#include "tests/map/engine/terrain/TerrainFixtures.h"
#include "tests/map/engine/terrain/TerrainMeshes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace vesk::map::engine;
using namespace vesk::test::terrain;

TerrainTile gridTile(int rows, int rowOffset)
{
    TerrainTile t;
    t.level = 3;
    t.x = 4;
    t.y = 2;
    t.rows = rows;
    t.rowOffset = rowOffset;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < 65; ++c)
            t.heights.push_back(float(r * 1000 + c));
    return t;
}

TEST(TerrainTile, HeightAtCornersEdgesAndOutside)
{
    const TerrainTile tile = gridTile(65, 0);
    const double west = vesk::base::tileColumnToLon(4, 3);
    const double north = vesk::base::tileRowToLat(2, 3);
    const double east = vesk::base::tileColumnToLon(5, 3);
    EXPECT_NEAR(*tile.heightAt(north, west), tile.heights[0], 1e-6);
    const TerrainTile offset = gridTile(66, 1);
    EXPECT_NEAR(*offset.heightAt(north, west), offset.heights[65], 1e-6) << "row offset 1";
    // fx = 64 interpolates in the last cell.
    EXPECT_NEAR(*tile.heightAt(north, east), 64.0, 1e-6);
    // 0.000002 cells outside is empty.
    const double outside = vesk::base::tileColumnToLon(5 + 0.000002 / 64.0, 3);
    EXPECT_FALSE(tile.heightAt(north, outside).has_value());
    // A one-row grid answers its row.
    const TerrainTile one = gridTile(1, 0);
    EXPECT_NEAR(*one.heightAt(north, vesk::base::tileColumnToLon(4.5, 3)), 32.0, 1e-6);
    EXPECT_FALSE(TerrainTile{}.heightAt(0, 0).has_value());
}

// An elevation source of a terrarium archive that holds `maker`'s tiles
// up to level 8.
std::shared_ptr<ElevationSource> archiveSource(std::function<std::optional<std::string>(int, std::uint32_t, std::uint32_t)> maker)
{
    auto archive = std::make_shared<FakeArchive>();
    archive->info.maxZoom = 8;
    archive->maker = std::move(maker);
    return ElevationSource::fromArchive(archive, kTerrariumEncoding, vesk::test::engineServices());
}

// The range a staged terrain tile keeps is the one a scan of its grid
// finds. Terrain meshes carry skirts after the grid, hanging below it: the
// range leaves them out. Ground the sources do not know (no source, or a
// source without the tile) is height 0; a tile at the pole has an extra
// row. A bare grid without skirts keeps its own range, a tile without
// heights none.
TEST(TerrainTile, KeptHeightRangeIsTheScannedRangeOfTheGrid)
{
    const auto plane = archiveSource([](int z, std::uint32_t x, std::uint32_t y) { return planeTile(z, x, y, 32); });
    const auto high = archiveSource([](int, std::uint32_t, std::uint32_t) { return solidPng(8, terrariumPixel(1200.0)); });
    const auto missing = archiveSource([](int, std::uint32_t, std::uint32_t) { return std::nullopt; });
    struct Case {
        const char *name;
        std::shared_ptr<ElevationSource> source;
        int32_t level;
        int64_t x, y;
    };
    const Case cases[] = {
        {"a sloping plane", plane, 5, 17, 11}, {"a sloping plane at the pole", plane, 1, 1, 0},
        {"high flat ground", high, 6, 33, 22}, {"a source without the tile", missing, 6, 33, 22},
        {"no source", nullptr, 4, 8, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto stack = std::make_shared<ElevationStack>();
        if (c.source)
            stack->sources.push_back(c.source);
        TerrainLoader loader(stack);
        const Mesh mesh = load(loader, c.level, c.x, c.y);
        const Tile tile = quadtreeTile(&loader, c.level, c.x, c.y, tileRectangle(c.level, c.x, c.y));
        StagedTile staged;
        stageModel(*mesh.model, tile.getTransform(), staged);
        ASSERT_TRUE(staged.terrain.has_value());
        const TerrainTile &terrain = *staged.terrain;
        ASSERT_EQ(terrain.heights.size(), size_t(terrain.rows) * 65u);
        const auto [low, high] = std::minmax_element(terrain.heights.begin(), terrain.heights.end());
        ASSERT_TRUE(terrain.heightRange.has_value());
        EXPECT_EQ(terrain.heightRange->lowest, *low);
        EXPECT_EQ(terrain.heightRange->highest, *high);
        // The skirts reach below every height of the grid.
        double lowestVertex = std::numeric_limits<double>::infinity();
        for (size_t i = 0; i < mesh.positions.size() / 3; ++i)
            lowestVertex = std::min(lowestVertex, vertexAt(mesh, c.level, c.x, c.y, i).height);
        EXPECT_LT(lowestVertex, terrain.heightRange->lowest - 1.0);
    }

    TerrainTile bare = gridTile(66, 1);
    bare.keepHeightRange();
    ASSERT_TRUE(bare.heightRange.has_value());
    EXPECT_EQ(bare.heightRange->lowest, 0.0f);
    EXPECT_EQ(bare.heightRange->highest, 65064.0f);
    bare.heights.clear();
    bare.keepHeightRange();
    EXPECT_FALSE(bare.heightRange.has_value()) << "no heights, no range";
    EXPECT_FALSE(TerrainTile{}.heightRange.has_value()) << "a range only once kept";
}

} // namespace
