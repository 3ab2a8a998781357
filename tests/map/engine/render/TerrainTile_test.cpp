// The height grid of a drawn terrain tile: heights between its samples.
#include "map/engine/render/TerrainTile.h"
#include "base/WebMercator.h"

#include <gtest/gtest.h>

namespace {

using namespace vesk::map::engine;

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

} // namespace
