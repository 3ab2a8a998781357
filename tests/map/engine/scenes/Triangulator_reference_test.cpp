// Roof triangulation checked against the npm earcut library: the same
// triangle count and the same covered area on a table of polygons with
// holes, degenerate rings and collinear points. Two deliberate differences:
// where earcut keeps zero-area slivers, only the triangles of non-zero area
// must agree in number; a hole without area (a segment) is filtered away
// before the ears are cut, so ours uses at most as many triangles there.
#include "map/engine/scenes/Triangulator.h"
#include "tests/map/engine/scenes/SceneReference.h"
#include "tests/map/engine/scenes/SceneTile.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <numbers>
#include <random>
#include <string>

using vesk::map::engine::Triangulator;
using Ring = Triangulator::Ring;
using namespace vesk::map::engine::test;

namespace {

// Writes one polygon as nested JSON arrays on a single line, because the script takes one case a
// line. The coordinates go through number(), so the text reads back as exactly the doubles that
// Triangulator gets. A lone ring of (0, 0) and (1, 1) becomes [[[0,0],[1,1]]].
std::string toJson(const std::vector<Ring> &rings)
{
    std::string out = "[";
    for (size_t i = 0; i < rings.size(); ++i) {
        out += i ? ",[" : "[";
        for (size_t j = 0; j < rings[i].size(); ++j)
            out += (j ? ",[" : "[") + number(rings[i][j][0]) + "," + number(rings[i][j][1]) + "]";
        out += "]";
    }
    return out + "]";
}

// The area is a sum of absolute triangle areas, so triangles that overlap are counted twice and
// show up as too much area.
struct Coverage {
    double area = 0.0;
    size_t solid = 0; // triangles of non-zero area
};

// The indices count through the points of all rings laid end to end, outer ring first: after a
// four-point square, the first hole starts at index 4. They are used without a range check.
Coverage coverage(const std::vector<Ring> &rings, const std::vector<uint32_t> &idx)
{
    std::vector<Triangulator::Point> v;
    for (const Ring &r : rings)
        v.insert(v.end(), r.begin(), r.end());
    Coverage total;
    for (size_t i = 0; i + 2 < idx.size(); i += 3) {
        const auto &a = v[idx[i]], &b = v[idx[i + 1]], &c = v[idx[i + 2]];
        // The cross product is twice the signed area. For (0, 0), (4, 0), (0, 3) it is 4 * 3 - 0 *
        // 0 = 12, giving 6; the absolute value makes the winding irrelevant.
        const double area = std::abs((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1])) / 2.0;
        total.area += area;
        // The comparison is exact, so a sliver counts as solid as soon as rounding leaves it any
        // area at all.
        total.solid += area > 0.0 ? 1 : 0;
    }
    return total;
}

// Ring 0 is the outline, so the search starts at 1. The hole (30, 30), (40, 30), (40, 30) sums to
// 300 - 300 + 0 = 0 and is flat. A single-point hole also sums to zero but is left out by the size
// test, so it is held to the strict comparison.
bool hasFlatHole(const std::vector<Ring> &rings)
{
    for (size_t r = 1; r < rings.size(); ++r) {
        double s = 0.0;
        // j trails i by one and starts at the last point, which brings in the closing edge.
        for (size_t i = 0, j = rings[r].size() - 1; i < rings[r].size(); j = i++)
            s += rings[r][j][0] * rings[r][i][1] - rings[r][i][0] * rings[r][j][1];
        if (rings[r].size() > 1 && s == 0.0)
            return true;
    }
    return false;
}

// The angles rise in equal steps and only the radius is random, so the ring runs anticlockwise and
// does not cross itself for the sizes used here. Each call takes its radii from the shared
// generator, so the order of calls decides every later shape.
Ring star(std::mt19937 &rng, int n, double cx, double cy, double rMin, double rMax)
{
    std::uniform_real_distribution<double> radius(rMin, rMax);
    Ring r;
    for (int i = 0; i < n; ++i) {
        const double a = 2.0 * std::numbers::pi * i / n;
        const double d = radius(rng);
        r.push_back({cx + d * std::cos(a), cy + d * std::sin(a)});
    }
    return r;
}

std::vector<std::vector<Ring>> polygonTable()
{
    const Ring square = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
    std::vector<std::vector<Ring>> table = {
        {{{0, 0}, {4, 0}, {0, 3}}},
        {square},
        {{{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}}},                        // closed
        {{{0, 0}, {50, 0}, {100, 0}, {100, 50}, {100, 100}, {50, 100}, {0, 100}}}, // collinear points
        {{{0, 0}, {0, 0}, {10, 0}, {10, 0}, {10, 10}, {0, 10}}},                   // repeated points
        {{{0, 0}, {1, 1}}},                                                        // too short
        {{{0, 0}, {5, 0}, {10, 0}}},                                               // flat
        {square, {{20, 20}, {40, 20}, {40, 40}, {20, 40}}},
        {square, {{20, 20}, {40, 20}, {40, 40}, {20, 40}}, {{60, 60}, {80, 60}, {80, 80}, {60, 80}}},
        {square, {{20, 20}, {20, 40}, {40, 40}, {40, 20}}},                       // hole in the outer sense
        {square, {{50, 50}}},                                                     // single-point hole
        {square, {{20, 20}, {40, 20}, {40, 40}}, {{20, 20}, {20, 60}, {10, 40}}}, // holes sharing a point
        {square, {{30, 30}, {40, 30}, {40, 30}}},                                 // degenerate hole
        {{{0, 0}, {10, 0}, {10, 10}, {5, 5}, {0, 10}}},                           // concave
        {{{0, 0}, {10, 0}, {10, 4}, {2, 4}, {2, 6}, {10, 6}, {10, 10}, {0, 10}}}, // C shape
        {{{0, 0}, {10, 0}, {10, 10}, {5, 0.0000001}, {0, 10}}},                   // sliver
        {{{0, 0}, {10, 0}, {0, 10}, {10, 10}}},                                   // self-crossing bow tie
        {{{0, 0}, {20, 0}, {20, 20}, {10, 20}, {10, 10}, {10, 20}, {0, 20}}},     // spike
    };
    // A fixed seed repeats the table from run to run. Adding a star before others changes all
    // those that follow.
    std::mt19937 rng(7);
    // The sizes lie on both sides of the 80-vertex limit above which the ordered index is used.
    for (int n : {12, 40, 81, 150, 600})
        table.push_back({star(rng, n, 0, 0, 40, 100)});
    for (int holes : {1, 3, 8}) {
        std::vector<Ring> polygon = {star(rng, 90, 0, 0, 180, 200)};
        for (int h = 0; h < holes; ++h) {
            // Hole centres sit 100 from the middle with radii up to 30, so they stay within 130,
            // inside the outline's 180. Eight of them are about 76 apart, more than the 60 two
            // holes can span, so they do not touch.
            const double a = 2.0 * std::numbers::pi * h / holes;
            polygon.push_back(star(rng, 7 + h, 100 * std::cos(a), 100 * std::sin(a), 10, 30));
        }
        table.push_back(polygon);
    }
    // A building outline in metres with many collinear points along its walls.
    Ring walls;
    // Each wall starts one step after the corner that the previous loop ended on, and the last
    // stops before (0, 0). That gives 21 + 20 + 20 + 19 = 80 points without a repeat.
    for (int i = 0; i <= 20; ++i)
        walls.push_back({i * 1.5, 0});
    for (int i = 1; i <= 20; ++i)
        walls.push_back({30, i * 1.0});
    for (int i = 19; i >= 0; --i)
        walls.push_back({i * 1.5, 20});
    for (int i = 19; i >= 1; --i)
        walls.push_back({0, i * 1.0});
    table.push_back({walls, {{10, 5}, {20, 5}, {20, 15}, {10, 15}}});
    return table;
}

} // namespace

// Both sides get the same table, and answers are matched to polygons by position, so the number of
// answers is checked before any is read.
TEST(TriangulatorReference, SameTriangleCountAndAreaAsEarcut)
{
    VESK_REQUIRE_TOOL(haveScenePackage("earcut"), "node with npm earcut (tests/reference/scenes)");
    const auto table = polygonTable();
    std::vector<std::string> lines;
    for (const auto &polygon : table)
        lines.push_back(toJson(polygon));
    const auto answers = runSceneScript("triangulate.mjs", lines);
    ASSERT_TRUE(answers.has_value()) << "node did not run";
    ASSERT_EQ(answers->size(), table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        const auto idx = Triangulator::triangulate(table[i]);
        // An answer holds earcut's triangle count, its count of triangles with area, and the total
        // area.
        const auto parts = vesk::geo::test::words((*answers)[i]);
        ASSERT_EQ(parts.size(), 3u) << (*answers)[i];
        const size_t count = std::stoul(parts[0]);
        const size_t solid = std::stoul(parts[1]);
        const double area = vesk::geo::test::parseDouble(parts[2]);
        const Coverage ours = coverage(table[i], idx);
        if (hasFlatHole(table[i])) {
            EXPECT_LE(ours.solid, solid) << "polygon " << i << ": " << lines[i];
        } else {
            // The full counts are comparable only when earcut kept no zero-area triangles;
            // otherwise the solid counts alone decide.
            if (solid == count)
                EXPECT_EQ(idx.size() / 3, count) << "polygon " << i << ": " << lines[i];
            EXPECT_EQ(ours.solid, solid) << "polygon " << i << ": " << lines[i];
        }
        // The tolerance is relative above an area of 1 and absolute below it: 1e-5 for the 100 by
        // 100 square, 1e-9 for a flat ring whose area is 0.
        EXPECT_NEAR(ours.area, area, 1e-9 * std::max(1.0, area)) << "polygon " << i << ": " << lines[i];
    }
}
