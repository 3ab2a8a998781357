/*
 * Checks the triangulator without an outside reference, by comparing its triangles with areas and
 * counts known beforehand. Each test passes a list of rings, outline first and holes after, and
 * gets back vertex indices, three to a triangle. The helpers lay the rings end to end in the same
 * order to resolve those indices, then sum the triangle areas against the outline's area less the
 * holes. Counts follow from the shape: n - 2 for a simple ring of n vertices, and n + 2h - 2 with
 * h holes.
 */
#include "map/engine/scenes/Triangulator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using vesk::map::engine::Triangulator;
using Ring = Triangulator::Ring;

namespace {

std::vector<Triangulator::Point> flat(const std::vector<Ring> &rings)
{
    std::vector<Triangulator::Point> all;
    for (const Ring &r : rings)
        all.insert(all.end(), r.begin(), r.end());
    return all;
}

// Absolute areas are summed, so an overlap or a triangle outside the shape raises the total and a
// gap lowers it. The indices must be in range for v.
double triangleArea(const std::vector<Triangulator::Point> &v, const std::vector<uint32_t> &idx)
{
    double total = 0.0;
    for (size_t i = 0; i + 2 < idx.size(); i += 3) {
        const auto &a = v[idx[i]], &b = v[idx[i + 1]], &c = v[idx[i + 2]];
        total += std::abs((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1])) / 2.0;
    }
    return total;
}

// The shoelace sum, with j one vertex behind i so that the closing edge counts. An empty ring
// gives 0, as the loop body does not run.
double ringArea(const Ring &r)
{
    double s = 0.0;
    for (size_t i = 0, j = r.size() - 1; i < r.size(); j = i++)
        s += r[j][0] * r[i][1] - r[i][0] * r[j][1];
    return std::abs(s) / 2.0;
}

// A regular polygon with n corners on the circle. Its area is smaller than the circle's, so
// expected values come from ringArea rather than from pi.
Ring circle(int n, double radius, double cx = 0.0, double cy = 0.0)
{
    Ring r;
    for (int i = 0; i < n; ++i) {
        const double a = 2.0 * std::numbers::pi * i / n;
        r.push_back({cx + radius * std::cos(a), cy + radius * std::sin(a)});
    }
    return r;
}

struct Case {
    const char *name;
    std::vector<Ring> rings;
    size_t triangles;
    double area;
};

} // namespace

// The L has 6 vertices, so 4 triangles, and covers 36 - 16 = 20. The square with a hole has 8
// vertices and one hole: 8 + 2 - 2 = 8 triangles over 100 - 16 = 84. The closed square still gives
// 2, so its repeated last point adds no triangle.
TEST(Triangulator, CountsAndAreasOfSimpleShapes)
{
    const Ring square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const Ring clockwiseSquare = {{0, 0}, {0, 10}, {10, 10}, {10, 0}};
    const Ring closedSquare = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
    const Ring lShape = {{0, 0}, {6, 0}, {6, 2}, {2, 2}, {2, 6}, {0, 6}};
    const Ring hole = {{3, 3}, {7, 3}, {7, 7}, {3, 7}};
    const Ring collinear = {{0, 0}, {5, 0}, {10, 0}, {10, 5}, {10, 10}, {0, 10}};
    const std::vector<Case> cases = {
        {"triangle", {{{0, 0}, {4, 0}, {0, 3}}}, 1, 6.0},
        {"square", {square}, 2, 100.0},
        {"clockwise square", {clockwiseSquare}, 2, 100.0},
        {"closed ring", {closedSquare}, 2, 100.0},
        {"concave L", {lShape}, 4, 20.0},
        {"square with hole", {square, hole}, 8, 84.0},
        {"collinear points kept", {collinear}, 4, 100.0},
        {"two points", {{{0, 0}, {1, 1}}}, 0, 0.0},
        {"three points, two equal", {{{0, 0}, {1, 1}, {0, 0}}}, 0, 0.0},
        {"empty", {}, 0, 0.0},
        {"hole of two equal points is one point", {square, {{3, 3}, {3, 3}}}, 4, 100.0},
    };
    for (const Case &c : cases) {
        const auto idx = Triangulator::triangulate(c.rings);
        EXPECT_EQ(idx.size(), c.triangles * 3) << c.name;
        const auto vertices = flat(c.rings);
        // Checked before the area is summed, because triangleArea reads the vertices without a
        // range check.
        for (uint32_t i : idx)
            ASSERT_LT(i, vertices.size()) << c.name;
        if (!c.rings.empty())
            EXPECT_NEAR(triangleArea(vertices, idx), c.area, 1e-9) << c.name;
    }
}

// Index 4 is the hole's only point, after the square's four corners. Four triangles, one on each
// side of the square, meet in it.
TEST(Triangulator, SinglePointHoleBecomesAVertex)
{
    const Ring square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const std::vector<Ring> rings = {square, {{5, 5}}};
    const auto idx = Triangulator::triangulate(rings);
    // The point joins the ring through its bridge, so triangles meet there.
    EXPECT_NE(std::find(idx.begin(), idx.end(), 4u), idx.end());
    EXPECT_NEAR(triangleArea(flat(rings), idx), 100.0, 1e-9);
    EXPECT_EQ(idx.size() / 3, 4u);
}

TEST(Triangulator, LargeRingsUseTheOrderedIndexWithTheSameResult)
{
    // 80 vertices stay below the z-order threshold, 81 and more are above
    // it; a simple polygon of n vertices always gives n - 2 triangles.
    for (int n : {80, 81, 200, 1000}) {
        Ring star;
        for (int i = 0; i < n; ++i) {
            const double a = 2.0 * std::numbers::pi * i / n;
            // Each odd vertex is pulled in to radius 4, a notch between its neighbours at 10, so
            // many corners cannot be cut off as ears at first. At odd n the first and last
            // vertices are both at 10, which still leaves a simple ring.
            const double r = (i % 2) ? 4.0 : 10.0;
            star.push_back({r * std::cos(a), r * std::sin(a)});
        }
        const auto idx = Triangulator::triangulate({star});
        EXPECT_EQ(idx.size() / 3, static_cast<size_t>(n - 2)) << n;
        EXPECT_NEAR(triangleArea(star, idx), ringArea(star), 1e-9 * ringArea(star)) << n;
    }
}

// The 7 by 7 hexagons stand 12 apart with radius 3, so they do not touch, and the farthest reaches
// about 54 from the centre, well within the outline. The expected count is 120 + 294 + 98 - 2 =
// 510.
TEST(Triangulator, ManyHolesAreAllBridged)
{
    Ring outer = circle(120, 100.0);
    std::vector<Ring> rings = {outer};
    double expected = ringArea(outer);
    for (int i = -3; i <= 3; ++i)
        for (int j = -3; j <= 3; ++j) {
            rings.push_back(circle(6, 3.0, i * 12.0, j * 12.0));
            expected -= ringArea(rings.back());
        }
    const auto idx = Triangulator::triangulate(rings);
    EXPECT_NEAR(triangleArea(flat(rings), idx), expected, 1e-6 * expected);
    // Vertices n, holes h: n + 2h - 2 triangles for a polygon with holes.
    EXPECT_EQ(idx.size() / 3, 120u + 49u * 6u + 2u * 49u - 2u);
}

// The vertex with the NaN must not appear in any triangle, and the other four must still be cut up
// as the full square.
TEST(Triangulator, NonFiniteCoordinatesNeitherCrashNorEscape)
{
    const double nan = std::nan("");
    const std::vector<Ring> rings = {{{0, 0}, {nan, 1}, {10, 0}, {10, 10}, {0, 10}}};
    const auto idx = Triangulator::triangulate(rings);
    for (uint32_t i : idx)
        EXPECT_NE(i, 1u);
    // A finite point takes the place of the NaN vertex so that the later indices still name the
    // same corners.
    EXPECT_NEAR(triangleArea(flat({{{0, 0}, {0, 0}, {10, 0}, {10, 10}, {0, 10}}}), idx), 100.0, 1e-9);
}

// Anticlockwise rings are positive and clockwise ones negative, here 10 * 5 = 50 either way. Fewer
// than three points give exactly 0.
TEST(Triangulator, SignedAreaFollowsTheWinding)
{
    const Ring anticlockwise = {{0, 0}, {10, 0}, {10, 5}, {0, 5}};
    const Ring clockwise(anticlockwise.rbegin(), anticlockwise.rend());
    EXPECT_DOUBLE_EQ(Triangulator::signedArea(anticlockwise), 50.0);
    EXPECT_DOUBLE_EQ(Triangulator::signedArea(clockwise), -50.0);
    // A closing point equal to the first adds an edge of no length.
    Ring closed = anticlockwise;
    closed.push_back(closed.front());
    EXPECT_DOUBLE_EQ(Triangulator::signedArea(closed), 50.0);
    // Away from the origin the same shape has the same area.
    Ring moved;
    for (const auto &p : anticlockwise)
        moved.push_back({p[0] + 1000.0, p[1] - 300.0});
    EXPECT_NEAR(Triangulator::signedArea(moved), 50.0, 1e-9);
    EXPECT_EQ(Triangulator::signedArea({}), 0.0);
    EXPECT_EQ(Triangulator::signedArea({{1, 1}, {2, 2}}), 0.0);
}
