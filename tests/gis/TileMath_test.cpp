// Web Mercator tile columns, rows, counts and addresses.
#include "gis/TileMath.h"

#include <gtest/gtest.h>

using namespace vesk::gis;

TEST(TileMath, ColumnsAndRows)
{
    struct Case {
        double degrees;
        int z;
        int column;
    };
    // At zoom 10, 8.5° gives (8.5 + 180) / 360 * 1024 = 536.2, so column 536. Results are rounded
    // down, not towards zero: -181° gives -1. Nothing is clamped here, so 180° gives 2 at zoom 1,
    // one past the last column.
    for (const Case &c : {Case{0, 1, 1}, Case{-180, 1, 0}, Case{180, 1, 2}, Case{179.999, 1, 1}, Case{-181, 1, -1},
                          Case{8.5, 10, 536}, Case{-0.0000001, 20, 524287}})
        EXPECT_EQ(lonToTileX(c.degrees, c.z), c.column) << c.degrees << " at " << c.z;
    for (const Case &c :
         {Case{0, 1, 1}, Case{85, 0, 0}, Case{-85, 3, 7}, Case{10, 2, 1}, Case{86, 2, -1}, Case{-86, 2, 4}, Case{47.25, 10, 359}})
        EXPECT_EQ(latToTileY(c.degrees, c.z), c.column) << c.degrees << " at " << c.z;
    // The poles have no finite row; they stay at the ends instead of
    // overflowing.
    EXPECT_LT(latToTileY(90, 4), 0);
    EXPECT_GE(latToTileY(-90, 4), 16);
}

TEST(TileMath, CountsAndLists)
{
    // Members run south, west, north, east. At zoom 2 the longitudes 1 and 10 both fall in column
    // 2.
    const TileBox small{1, 1, 10, 10};
    const std::vector<TileRequest> one = tileRequests(small, 2, 2, "{z}/{x}/{y}");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].z, 2);
    EXPECT_EQ(one[0].x, 2);
    EXPECT_EQ(one[0].y, 1);
    EXPECT_EQ(one[0].url, "2/2/1");
    EXPECT_EQ(countTiles(small, 2, 2), 1);

    // Latitude 0 belongs to the row below the equator, so a south edge exactly on it adds row 2.
    const TileBox onEquator{0, 1, 10, 10};
    const std::vector<TileRequest> two = tileRequests(onEquator, 2, 2, "{z}/{x}/{y}");
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[1].y, 2);
    EXPECT_EQ(countTiles(onEquator, 2, 2), 2);

    // The count takes the span of columns 1 to 2, while the list drops column 2, which does not
    // exist at zoom 1.
    const TileBox eastHalf{1, 0, 10, 180};
    EXPECT_EQ(countTiles(eastHalf, 1, 1), 2);
    const std::vector<TileRequest> clamped = tileRequests(eastHalf, 1, 1, "");
    ASSERT_EQ(clamped.size(), 1u);
    EXPECT_EQ(clamped[0].x, 1);

    EXPECT_EQ(countTiles(small, 3, 2), 0);
    EXPECT_TRUE(tileRequests(small, 3, 2, "{z}").empty());

    // Columns outer, rows inner, zoom levels in order.
    const TileBox world{-85, -180, 85, 180};
    const std::vector<TileRequest> all = tileRequests(world, 0, 2, "{z}/{x}/{y}");
    ASSERT_EQ(all.size(), 1u + 4u + 16u);
    EXPECT_EQ(countTiles(world, 0, 2), 21); // the extra column at 180° east is capped at 2^z
    EXPECT_EQ(all[1].url, "1/0/0");
    EXPECT_EQ(all[2].url, "1/0/1");
    EXPECT_EQ(all[3].url, "1/1/0");
    EXPECT_EQ(all.back().url, "2/3/3");
}

TEST(TileMath, SpansBelowOneCountAsOne)
{
    // At zoom 3 the columns run from 7 to 0, a span of 0 - 7 + 1 = -6, which counts as one
    // although the list is empty.
    const TileBox crossing{10, 170, 20, -170}; // west of east: crosses 180°
    EXPECT_TRUE(tileRequests(crossing, 3, 3, "").empty());
    EXPECT_EQ(countTiles(crossing, 3, 3), 1);
    const TileBox upsideDown{60, 0, 10, 10}; // rows 7 (north) to 4 (south)
    EXPECT_TRUE(tileRequests(upsideDown, 4, 4, "").empty());
    EXPECT_EQ(countTiles(upsideDown, 4, 4), 1);
}

TEST(TileMath, UrlTemplates)
{
    struct Case {
        const char *templ;
        const char *expected;
    };
    // Each token is replaced at its first occurrence and later ones stay as text; {r} becomes
    // nothing. The subdomain is b because (3 + 4) mod 3 is 1.
    const Case cases[] = {
        {"{s}/{z}/{x}/{y}{r}.png", "b/5/3/4.png"},
        {"https://h/{z}/{x}/{y}?again={x}", "https://h/5/3/4?again={x}"},
        {"no tokens", "no tokens"},
        {"{r}{r}{s}{s}", "{r}b{s}"},
        {"{y}-{x}-{z}", "4-3-5"},
    };
    for (const Case &c : cases) {
        // A box inside the tile z 5, x 3, y 4.
        const TileBox tile{77, -145, 78, -136};
        // Without this flag an empty list would pass unnoticed.
        bool found = false;
        for (const TileRequest &r : tileRequests(tile, 5, 5, c.templ)) {
            if (r.x == 3 && r.y == 4) {
                EXPECT_EQ(r.url, c.expected) << c.templ;
                found = true;
            }
        }
        EXPECT_TRUE(found) << c.templ;
        EXPECT_EQ(countTiles(tile, 5, 5), 1);
    }
    // Subdomains cycle with (x + y) mod 3.
    const TileBox row{-1, -180, 1, 180};
    for (const TileRequest &r : tileRequests(row, 2, 2, "{s}"))
        EXPECT_EQ(r.url, std::string(1, "abc"[(r.x + r.y) % 3]));
}

TEST(TileMath, AnyBoxWithTheGroundBoxMembers)
{
    // The functions accept other box types, as long as these four members exist.
    struct GroundBox {
        double south, west, north, east;
    };
    const GroundBox box{1, 1, 10, 10};
    EXPECT_EQ(countTiles(box, 2, 2), 1);
    EXPECT_EQ(tileRequests(box, 2, 2, "{x}").at(0).url, "2");
}

TEST(TileMath, ZoomLevelsOutsideTheTiling)
{
    const TileBox box{1, 1, 1.0000001, 1.0000001};
    // The range is cut to the levels supported, which leaves a count of 2 here and just level 0
    // below.
    EXPECT_EQ(countTiles(box, 29, 40), 2);
    EXPECT_EQ(tileRequests(box, -3, 0, "").size(), 1u);
}
