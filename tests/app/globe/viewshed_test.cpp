// Line of sight over small grids whose answer can be worked out by hand.
#include "app/globe/Viewshed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace {

using vesk::app::computeViewshed;
using vesk::app::ViewshedParams;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(Viewshed, RefusesGridsThatAreNotSquare)
{
    const std::vector<float> six(6, 0.0f);
    const struct {
        int n;
        std::size_t size;
    } cases[] = {{0, 0}, {-3, 9}, {3, 6}, {2, 6}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.n);
        const std::vector<float> grid(c.size, 0.0f);
        try {
            (void)computeViewshed(grid, c.n, {30, 30, 2, 0, false});
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument &error) {
            EXPECT_STREQ(error.what(), "computeViewshed: the grid is not n by n");
        }
    }
}

TEST(Viewshed, NoHeightUnderTheObserverGivesNoMask)
{
    std::vector<float> grid(25, 10.0f);
    grid[12] = kNaN;
    EXPECT_FALSE(computeViewshed(grid, 5, {30, 30, 2, 0, false}).has_value());
    grid[12] = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(computeViewshed(grid, 5, {30, 30, 2, 0, false}).has_value());
}

// A row of cells east of the observer: heights along the ray decide what is
// hidden behind what.
TEST(Viewshed, WallHidesTheGroundBehindIt)
{
    const int n = 11;
    const int c = n / 2;
    std::vector<float> grid(std::size_t(n) * n, 100.0f);
    for (int r = 0; r < n; ++r)
        grid[std::size_t(r) * n + c + 2] = 140.0f; // a wall two cells east
    const auto mask = computeViewshed(grid, n, {30, 30, 2, 0, false});
    ASSERT_TRUE(mask);
    auto seen = [&](int row, int column) { return (*mask)[std::size_t(row) * n + column] != 0; };
    EXPECT_TRUE(seen(c, c));
    EXPECT_TRUE(seen(c, c + 1));
    EXPECT_TRUE(seen(c, c + 2)); // the wall itself
    for (int column = c + 3; column < n; ++column)
        EXPECT_FALSE(seen(c, column)) << column;
    for (int column = 0; column < c; ++column)
        EXPECT_TRUE(seen(c, column)) << column; // open ground to the west

    // A target high enough to clear the wall is seen again: from the eye at
    // 102 m the wall top 60 m away rises 38 m, so 150 m away the sight line
    // passes 95 m above the eye, 97 m above the ground.
    const auto tall = computeViewshed(grid, n, {30, 30, 2, 96, false});
    const auto taller = computeViewshed(grid, n, {30, 30, 2, 98, false});
    ASSERT_TRUE(tall && taller);
    EXPECT_FALSE((*tall)[std::size_t(c) * n + c + 5]);
    EXPECT_TRUE((*taller)[std::size_t(c) * n + c + 5]);
}

TEST(Viewshed, UnknownCellsNeitherBlockNorShow)
{
    const int n = 9;
    const int c = n / 2;
    std::vector<float> grid(std::size_t(n) * n, 50.0f);
    grid[std::size_t(c) * n + c + 1] = kNaN;
    grid[std::size_t(c) * n + c + 2] = kNaN;
    const auto mask = computeViewshed(grid, n, {30, 30, 2, 0, false});
    ASSERT_TRUE(mask);
    EXPECT_FALSE((*mask)[std::size_t(c) * n + c + 1]);
    EXPECT_FALSE((*mask)[std::size_t(c) * n + c + 2]);
    EXPECT_TRUE((*mask)[std::size_t(c) * n + c + 3]);
}

// Over a flat sea the horizon of an eye 2 m up is about 5 km away; the radio
// earth (4/3 radius) pushes it out. A target cell just beyond the optical
// horizon is hidden optically and seen by radio.
TEST(Viewshed, CurvatureAndRadioHorizon)
{
    const int n = 41; // 20 cells each way
    const int c = n / 2;
    const double cell = 300.0; // 6 km to the edge
    std::vector<float> grid(std::size_t(n) * n, 0.0f);
    // Over flat ground the ground angle -h/d - d/(2R) seen from an eye h up is
    // highest at d = 2 sqrt(R) for h = 2 m: 5048 m optically (16.8 cells),
    // 5829 m over the radio earth (19.4 cells). Beyond that the sea is hidden.
    const auto opt = computeViewshed(grid, n, {cell, cell, 2, 0, false});
    const auto rad = computeViewshed(grid, n, {cell, cell, 2, 0, true});
    ASSERT_TRUE(opt && rad);
    auto seenAt = [&](const std::vector<std::uint8_t> &m, int k) { return m[std::size_t(c) * n + c + k] != 0; };
    EXPECT_TRUE(seenAt(*opt, 16));
    EXPECT_FALSE(seenAt(*opt, 18));
    EXPECT_TRUE(seenAt(*rad, 19));
    EXPECT_FALSE(seenAt(*rad, 20));
}

TEST(Viewshed, PixelsAreGreenWithinTheRadiusOnly)
{
    const int n = 5;
    std::vector<std::uint8_t> mask(25, 1);
    mask[0] = 0;
    long count = 0;
    // Cells 100 m: the corners lie 283 m away, edge midpoints 200 m.
    const auto pixels = vesk::app::viewshedPixels(mask, n, 100, 100, 250, count);
    ASSERT_EQ(pixels.size(), 100u);
    EXPECT_EQ(count, 25 - 4); // four corners beyond 250 m (one of them also unseen)
    const std::uint8_t green[4] = {46, 204, 113, 84};
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(pixels[(2 * 5 + 2) * 4 + k], green[k]);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(pixels[(4 * 5 + 4) * 4 + k], 0);
}

} // namespace
