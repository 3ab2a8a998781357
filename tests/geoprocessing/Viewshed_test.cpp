// Line of sight over small grids whose answer can be worked out by hand.
#include "geoprocessing/engine/Viewshed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

using vesk::geoprocessing::viewshedPixels;

namespace {

using vesk::geoprocessing::computeViewshed;
using vesk::geoprocessing::computeViewshedUpTo;
using vesk::geoprocessing::ViewshedInstructions;
using vesk::geoprocessing::ViewshedParams;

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
    const auto pixels = viewshedPixels(mask, n, 100, 100, 250, count);
    ASSERT_EQ(pixels.size(), 100u);
    EXPECT_EQ(count, 25 - 4); // four corners beyond 250 m (one of them also unseen)
    const std::uint8_t green[4] = {46, 204, 113, 84};
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(pixels[(2 * 5 + 2) * 4 + k], green[k]);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(pixels[(4 * 5 + 4) * 4 + k], 0);
}

// Cells of 30 by 40 m put the diagonal neighbours exactly 50 m away: a
// radius on that distance keeps them, the next double below drops them.
TEST(Viewshed, PixelsOnTheRadiusAreKeptAndBeyondItDropped)
{
    const int n = 5;
    const std::vector<std::uint8_t> mask(25, 1);
    const struct {
        double radius;
        long green;
    } cases[] = {
        {50.0, 9},                       // centre, 30 m, 40 m and 50 m
        {std::nextafter(50.0, 0.0), 5},  // the diagonals just beyond
        {std::nextafter(40.0, 99.0), 5}, // a hair past 40 m adds nothing
        {40.0, 5},                       // 40 m kept
        {std::nextafter(40.0, 0.0), 3},  // centre and the 30 m pair
        {0.0, 1},                        // the observer's own cell
        {-1.0, 0},                       // nothing below a negative radius
        {1e9, 25},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(testing::Message() << "radius " << test.radius);
        long count = -1;
        const auto pixels = viewshedPixels(mask, n, 30, 40, test.radius, count);
        EXPECT_EQ(count, test.green);
        long painted = 0;
        for (std::size_t i = 3; i < pixels.size(); i += 4)
            painted += pixels[i] != 0;
        EXPECT_EQ(painted, test.green);
        // The diagonal neighbour south-east of the observer, 50 m away.
        EXPECT_EQ(pixels[(3 * 5 + 3) * 4 + 3] != 0, test.radius >= 50.0);
    }
}

// The mask of the plain trace: one ray after another, every angle by atan2.
std::vector<std::uint8_t> plainTrace(const std::vector<float> &heights, int n, const ViewshedParams &params)
{
    constexpr double kEarthRadiusM = 6'371'000.0;
    constexpr double kRadioEarthRadiusM = kEarthRadiusM * 4.0 / 3.0;
    const int c = n / 2;
    const double eye = heights[std::size_t(c) * n + c] + params.observerM;
    const double radius = params.radio ? kRadioEarthRadiusM : kEarthRadiusM;
    std::vector<std::uint8_t> mask(std::size_t(n) * n, 0);
    mask[std::size_t(c) * n + c] = 1;

    auto height = [&](int x, int y) { return double(heights[std::size_t(y) * n + x]); };
    auto trace = [&](int a, int b) {
        const int steps = std::max(std::abs(a - c), std::abs(b - c));
        if (steps == 0)
            return;
        const double stepColumn = double(a - c) / steps;
        const double stepRow = double(b - c) / steps;
        double column = c;
        double row = c;
        double maxAngle = -std::numeric_limits<double>::infinity();
        for (int s = 1; s <= steps; ++s) {
            column += stepColumn;
            row += stepRow;
            // Halves round towards plus infinity.
            const int x = int(std::floor(column + 0.5));
            const int y = int(std::floor(row + 0.5));
            if (x < 0 || y < 0 || x >= n || y >= n)
                return;
            const double own = height(x, y);
            if (!std::isfinite(own))
                continue;
            // The ground where the ray really is: between the two cells it
            // passes across the minor axis, so an even slope stays even.
            double h = own;
            double atColumn = column;
            double atRow = row;
            const double lowColumn = std::floor(column);
            const double lowRow = std::floor(row);
            if (column != lowColumn && int(lowColumn) + 1 < n) {
                const double f = column - lowColumn;
                const double a0 = height(int(lowColumn), y);
                const double a1 = height(int(lowColumn) + 1, y);
                if (std::isfinite(a0) && std::isfinite(a1))
                    h = a0 + (a1 - a0) * f;
                else
                    atColumn = x;
                atRow = y;
            } else if (row != lowRow && int(lowRow) + 1 < n) {
                const double f = row - lowRow;
                const double a0 = height(x, int(lowRow));
                const double a1 = height(x, int(lowRow) + 1);
                if (std::isfinite(a0) && std::isfinite(a1))
                    h = a0 + (a1 - a0) * f;
                else
                    atRow = y;
                atColumn = x;
            } else {
                atColumn = x;
                atRow = y;
            }
            const double d = std::hypot((atColumn - c) * params.cellEastWestM, (c - atRow) * params.cellNorthSouthM);
            if (d < 1.0)
                continue;
            const double dropped = h - d * d / (2.0 * radius);
            const double groundAngle = std::atan2(dropped - eye, d);
            if (std::atan2(dropped + params.targetM - eye, d) >= maxAngle - 1e-9)
                mask[std::size_t(y) * n + x] = 1;
            maxAngle = std::max(maxAngle, groundAngle);
        }
    };
    for (int k = 0; k < n; ++k) {
        trace(k, 0);
        trace(k, n - 1);
        trace(0, k);
        trace(n - 1, k);
    }
    return mask;
}

// Each set of instructions the processor has, so that every way of tracing
// is held to the plain trace here (a set it lacks falls back to a narrower).
const std::pair<ViewshedInstructions, const char *> kInstructionSets[] = {
    {ViewshedInstructions::Baseline, "without AVX2"},
    {ViewshedInstructions::Avx2, "up to AVX2"},
    {ViewshedInstructions::Avx512, "up to AVX-512"},
};

void expectSameMask(const std::optional<std::vector<std::uint8_t>> &mask, const std::vector<std::uint8_t> &plain, const char *how)
{
    SCOPED_TRACE(how);
    ASSERT_TRUE(mask);
    ASSERT_EQ(mask->size(), plain.size());
    long differ = 0;
    long seen = 0;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        differ += ((*mask)[i] != 0) != (plain[i] != 0);
        seen += plain[i] != 0;
    }
    EXPECT_EQ(differ, 0) << seen << " cells seen by the plain trace";
}

// Terrains where many angles tie or nearly tie (even slopes, flat ground,
// planes through the eye) and rough ones with holes, on grids large enough
// for the rays to be shared among threads: every cell as the plain trace has it.
TEST(Viewshed, SameMaskAsThePlainTrace)
{
    const struct Case {
        const char *name;
        int n;
        double cellEastWest;
        double cellNorthSouth;
        double observer;
        double target;
        bool radio;
        std::function<float(int row, int column, int n)> height;
    } cases[] = {
        {"rolling hills", 257, 30, 30, 2, 0, false,
         [](int r, int col, int) {
             return float(300.0 + 40.0 * std::sin(r * 0.11) * std::cos(col * 0.07) + 15.0 * std::sin(col * 0.23 + r * 0.05));
         }},
        {"rolling hills, even grid, radio, targets 3 m up", 256, 25, 35, 5, 3, true,
         [](int r, int col, int) { return float(300.0 + 40.0 * std::sin(r * 0.11) * std::cos(col * 0.07) + 0.3 * col); }},
        {"gentle slope", 301, 30, 30, 2, 0, false, [](int r, int col, int) { return float(100.0 + 0.5 * col + 0.2 * r); }},
        {"flat sea", 257, 300, 300, 2, 0, false, [](int, int, int) { return 0.0f; }},
        {"flat ground at the eye's height", 129, 30, 30, 0, 0, false, [](int, int, int) { return 10.0f; }},
        {"cone rising evenly from the observer", 201, 10, 10, 0, 0, false,
         [](int r, int col, int n) { return float(std::max(std::abs(r - n / 2), std::abs(col - n / 2))); }},
        {"pit with targets 10 m up", 129, 30, 30, 2, 10, false,
         [](int r, int col, int n) {
             const int c = n / 2;
             return float(0.2 * ((r - c) * (r - c) + (col - c) * (col - c)) / 10.0);
         }},
        {"terraces with unknown cells", 333, 20, 20, 1.5, 0.5, false,
         [](int r, int col, int n) {
             if ((r * 7 + col * 13) % 29 == 0 && (r != n / 2 || col != n / 2))
                 return kNaN;
             return float(std::floor((std::sin(r * 0.05) + std::cos(col * 0.04)) * 8.0) * 5.0);
         }},
        {"rough ground", 400, 30, 30, 2, 0, false,
         [](int r, int col, int) {
             unsigned v = unsigned(r) * 2654435761u ^ unsigned(col) * 40503u;
             v ^= v >> 13;
             return float(200.0 + (v % 1000) / 20.0 + 0.2 * r);
         }},
        {"tiny cells near the eye", 65, 0.4, 0.7, 2, 0, false, [](int r, int col, int) { return float(0.05 * r + 0.03 * col); }},
        {"plane through the eye, even grid", 200, 30, 30, 0, 0, false,
         [](int, int col, int n) { return float((col - n / 2) * 0.25); }},
        {"two cells a side", 2, 30, 30, 2, 0, false, [](int r, int col, int) { return float(r * 3 + col); }},
        {"seven cells a side with holes", 7, 45.5, 10, 1, 1, true,
         [](int r, int col, int) { return (r + col) % 4 == 1 ? kNaN : float((r * 5 + col * 3) % 7); }},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<float> grid(std::size_t(test.n) * test.n);
        for (int r = 0; r < test.n; ++r)
            for (int col = 0; col < test.n; ++col)
                grid[std::size_t(r) * test.n + col] = test.height(r, col, test.n);
        const ViewshedParams params{test.cellEastWest, test.cellNorthSouth, test.observer, test.target, test.radio};
        const std::vector<std::uint8_t> plain = plainTrace(grid, test.n, params);
        expectSameMask(computeViewshed(grid, test.n, params), plain, "vectors where the processor has them");
        for (const auto &[widest, how] : kInstructionSets)
            expectSameMask(computeViewshedUpTo(widest, grid, test.n, params), plain, how);
    }
}

// The target height that puts the target two cells east of the observer, over
// flat ground at the eye's height with 1 km cells, `delta` radians off the
// tolerance below the ground angle one cell east.
double targetOnTheToleranceEdge(double delta, bool radio)
{
    const double radius = radio ? 6'371'000.0 * 4.0 / 3.0 : 6'371'000.0;
    const double nearAngle = std::atan2(-1000.0 * 1000.0 / (2.0 * radius), 1000.0);
    return std::tan(nearAngle - 1e-9 + delta) * 2000.0 + 2000.0 * 2000.0 / (2.0 * radius);
}

// A target a hair inside or outside the tolerance, closer than the tangents
// can tell, is decided as atan2 decides it.
TEST(Viewshed, TargetsOnTheToleranceEdge)
{
    const struct {
        double delta;
        bool seen;
    } cases[] = {{-3e-14, false}, {-1e-14, false}, {0.0, true}, {1e-14, true}, {3e-14, true}};
    for (const int n : {9, 10, 64}) {
        for (const bool radio : {false, true}) {
            for (const auto &edge : cases) {
                SCOPED_TRACE(testing::Message() << "n " << n << (radio ? " radio" : "") << " delta " << edge.delta);
                const std::vector<float> flat(std::size_t(n) * n, 0.0f);
                const ViewshedParams params{1000, 1000, 0, targetOnTheToleranceEdge(edge.delta, radio), radio};
                const std::vector<std::uint8_t> plain = plainTrace(flat, n, params);
                const std::size_t cell = std::size_t(n / 2) * n + n / 2 + 2;
                EXPECT_EQ(plain[cell] != 0, edge.seen);
                expectSameMask(computeViewshed(flat, n, params), plain, "vectors where the processor has them");
                for (const auto &[widest, how] : kInstructionSets)
                    expectSameMask(computeViewshedUpTo(widest, flat, n, params), plain, how);
            }
        }
    }
}

} // namespace
