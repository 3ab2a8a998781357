// Geometries: their bounds, emptiness and vertex count, the makers, and a
// point held inside the feature.
#include "gis/FeatureSet.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vesk::gis;

// Only the first ring of each polygon should widen the box. The far hole and the polygon without
// rings must leave it alone, while coordinates in the parts must widen it.
TEST(Geometry, BoundsOfSkipsHolesAndUsesPartsWhateverTheKind)
{
    Geometry g = makePolygon({{0, 0}, {4, 0}, {4, 4}});
    // Reading this ring would pull minX down to -10, so the unchanged minX of 0 below shows that
    // it was skipped.
    g.polygons[0].push_back({{-10, -10}, {-9, -10}, {-9, -9}}); // a hole far away
    Bounds b = boundsOf(g);
    EXPECT_EQ(b.minX, 0);
    EXPECT_EQ(b.maxX, 4);
    // Bounds code that takes the first ring of a polygon without checking for one would read past
    // the end here.
    g.polygons.emplace_back();     // a polygon without rings adds nothing
    // The kind is still Polygon, yet the box must grow from 4 to 20 in x and to 30 in y.
    g.parts.push_back({{20, 30}}); // parts count even for a polygon kind
    b = boundsOf(g);
    EXPECT_EQ(b.maxX, 20);
    EXPECT_EQ(b.maxY, 30);
}

// Emptiness depends on the kind and on usable shapes, while the vertex count adds up every stored
// coordinate. The two can therefore disagree, as in the cases that are empty but count 1, 2 or 6
// vertices.
TEST(Geometry, IsEmptyAndVertexCount)
{
    struct Case {
        const char *what;
        Geometry geometry;
        bool empty;
        std::size_t vertices;
    };
    Geometry twoPartsOneEmpty;
    twoPartsOneEmpty.kind = GeometryKind::Line;
    twoPartsOneEmpty.parts = {{}, {{1, 1}}};
    Geometry noParts;
    noParts.kind = GeometryKind::Point;
    Geometry tableWithCoords;
    tableWithCoords.parts = {{{1, 1}}};
    // The outer ring has two coordinates, too few for an area, so the geometry is empty whatever
    // its hole holds. The count is still 2 + 4 = 6.
    Geometry holeOnly = makePolygon({{0, 0}, {1, 1}});
    holeOnly.polygons[0].push_back({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    const Case cases[] = {
        {"point", makePoint(1, 2), false, 1},
        {"no parts", noParts, true, 0},
        {"empty line", makeLine({}), true, 0},
        {"line with one non-empty part", twoPartsOneEmpty, false, 1},
        {"triangle", makePolygon({{0, 0}, {1, 0}, {1, 1}}), false, 3},
        {"two-coordinate ring", makePolygon({{0, 0}, {1, 0}}), true, 2},
        {"outer ring too short, hole long", holeOnly, true, 6},
        {"table kind with coordinates", tableWithCoords, true, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.geometry.isEmpty(), c.empty) << c.what;
        EXPECT_EQ(c.geometry.vertexCount(), c.vertices) << c.what;
    }
}

TEST(Geometry, Makers)
{
    const Geometry p = makePoint(7.5, 47.25);
    ASSERT_EQ(p.kind, GeometryKind::Point);
    ASSERT_EQ(p.parts.size(), 1u);
    ASSERT_EQ(p.parts[0].size(), 1u);
    EXPECT_EQ(p.parts[0][0].lon, 7.5);
    EXPECT_EQ(p.parts[0][0].lat, 47.25);
    // NaN marks an altitude that was not given; 0 would be a real height.
    EXPECT_TRUE(std::isnan(p.parts[0][0].alt));
    EXPECT_TRUE(p.polygons.empty());

    const Geometry l = makeLine({});
    EXPECT_EQ(l.kind, GeometryKind::Line);
    // A line made from no coordinates still gets one part, which is empty. Code must not take a
    // non-empty part list as proof that there are vertices.
    EXPECT_EQ(l.parts.size(), 1u);

    const Geometry a = makePolygon({{0, 0}, {1, 0}, {1, 1}});
    ASSERT_EQ(a.polygons.size(), 1u);
    ASSERT_EQ(a.polygons[0].size(), 1u);
    // The ring is stored open: three corners stay three coordinates, with no repeat of the first.
    EXPECT_EQ(a.polygons[0][0].size(), 3u);
    EXPECT_TRUE(a.parts.empty());
}

// A point (one part of one coordinate) is held inside the feature itself.
TEST(Geometry, PointNeedsNoMemoryOutsideTheFeature)
{
    Geometry g = makePoint(8.5, 47.25);
    const auto *inside = reinterpret_cast<const char *>(&g);
    const auto *coordinate = reinterpret_cast<const char *>(&g.parts[0][0]);
    EXPECT_GE(coordinate, inside);
    EXPECT_LT(coordinate, inside + sizeof g);
    EXPECT_EQ(g.parts[0][0].lon, 8.5);
    EXPECT_EQ(g.parts[0][0].lat, 47.25);
    EXPECT_TRUE(std::isnan(g.parts[0][0].alt));

    // The second coordinate moves the part to the heap and keeps the first.
    g.parts[0].push_back({1, 2, 3});
    // The address has to be taken again, because the growth made the earlier pointer invalid.
    const auto *moved = reinterpret_cast<const char *>(&g.parts[0][0]);
    EXPECT_TRUE(moved < inside || moved >= inside + sizeof g);
    EXPECT_EQ(g.parts[0][0].lon, 8.5);
    EXPECT_EQ(g.parts[0][1].alt, 3);
}
