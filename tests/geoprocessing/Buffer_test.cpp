// Buffers on the ground: shape and size of point buffers, the segment
// clamp, refused distances, result fields, the dissolve, and buffers that
// reach over the antimeridian or round a pole.
#include "geoprocessing/engine/Buffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gis/measures/GeodesicMeasures.h"
#include "gis/measures/PlanarPredicates.h"
#include "tests/geoprocessing/OverlayFixtures.h"
#include "tests/gis/GisTestTools.h"

using namespace vesk::gis;
using namespace vesk::test::overlay;

namespace {

class Buffer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { vesk::test::gis::useSystemGdalData(); }
};

FeatureSet onePoint(double lon, double lat)
{
    return layer("p", GeometryKind::Point, {{"name", FieldType::Text}}, {feature(4, makePoint(lon, lat), {std::string("here")})});
}

// The feature's buffer through PROJ's own transformations, built for its
// centroid alone: the measure the shared projection must match.
Geometry bufferThroughProj(const Geometry &geometry, double metres, int segments)
{
    const std::optional<Coord> centre = vesk::gis::measures::centroidOf(geometry);
    const vesk::geoprocessing::LocalProjection projection(centre->lon, centre->lat);
    std::unique_ptr<OGRGeometry> g = toOgr(geometry);
    if (!projection.toLocal || !projection.toWgs84 || g->transform(projection.toLocal.get()) != OGRERR_NONE)
        return Geometry{};
    std::unique_ptr<OGRGeometry> b(g->Buffer(metres, segments));
    if (!b || b->transform(projection.toWgs84.get()) != OGRERR_NONE)
        return Geometry{};
    return fromOgr(b.get(), GeometryKind::Polygon);
}

Geometry onlyGeometry(const vesk::geoprocessing::OpResult &r)
{
    if (!r.value() || r.value()->features.size() != 1) {
        ADD_FAILURE() << "expected one feature; error: " << r.error();
        return Geometry{};
    }
    return r.value()->features[0].geometry;
}

} // namespace

TEST_F(Buffer, PointBuffersAreRoundOnTheGround)
{
    for (const double lat : {0.0, 50.0, 80.0}) {
        const vesk::geoprocessing::OpResult r = vesk::geoprocessing::buffer(onePoint(10, lat), 1000, 8, false);
        const Geometry g = onlyGeometry(r);
        ASSERT_EQ(g.polygons.size(), 1u) << lat;
        const auto &ring = g.polygons[0][0];
        EXPECT_EQ(ring.size(), 32u) << "8 segments a quarter, stored open";
        for (const Coord &c : ring) {
            // The sphere differs from the ellipsoid by well under 1 %.
            EXPECT_NEAR(vesk::gis::measures::haversineDistance({10, lat}, c), 1000.0, 6.0) << lat;
            EXPECT_TRUE(std::isnan(c.alt));
        }
    }
}

TEST_F(Buffer, SegmentsAreClamped)
{
    const struct {
        int segments;
        std::size_t vertices;
    } cases[] = {{0, 8}, {-4, 8}, {2, 8}, {3, 12}, {64, 256}, {500, 256}};
    for (const auto &c : cases) {
        const Geometry g = onlyGeometry(vesk::geoprocessing::buffer(onePoint(0, 0), 100, c.segments, false));
        ASSERT_EQ(g.polygons.size(), 1u);
        EXPECT_EQ(g.polygons[0][0].size(), c.vertices) << c.segments;
    }
}

TEST_F(Buffer, DistanceMustBeMoreThanZero)
{
    for (const double d : {0.0, -5.0, std::numeric_limits<double>::quiet_NaN()}) {
        const vesk::geoprocessing::OpResult r = vesk::geoprocessing::buffer(onePoint(0, 0), d, 8, false);
        EXPECT_EQ(r.error(), "the buffer distance must be more than zero") << d;
        EXPECT_FALSE(r.value());
    }
}

TEST_F(Buffer, FieldsIdsAndValues)
{
    FeatureSet input = layer("Parcels", GeometryKind::Polygon, {{"BUFFER_M", FieldType::Text}, {"n", FieldType::Integer}},
                             {feature(3, rect(0, 0, 0.01, 0.01), {std::string("x")}), feature(5, emptyOf(GeometryKind::Polygon)),
                              feature(8, rect(1, 1, 1.01, 1.01), {std::string("y"), int64_t{2}})});
    const vesk::geoprocessing::OpResult r = vesk::geoprocessing::buffer(input, 250, 4, false);
    ASSERT_TRUE(r.value()) << r.error();
    EXPECT_EQ(r.value()->name, "Parcels buffer");
    EXPECT_EQ(r.value()->kind, GeometryKind::Polygon);
    EXPECT_EQ(fieldNames(*r.value()), (std::vector<std::string>{"BUFFER_M", "n"})) << "the existing field is reused";
    EXPECT_EQ(r.value()->fields[0].type, FieldType::Text);
    EXPECT_EQ(ids(*r.value()), (std::vector<int64_t>{3, 8})) << "the empty geometry is left out";
    EXPECT_EQ(r.value()->features[0].values, (std::vector<Value>{250.0, Value{}}));
    EXPECT_EQ(r.value()->features[1].values, (std::vector<Value>{250.0, int64_t{2}}));
    EXPECT_TRUE(r.warnings().empty());

    const FeatureSet lineLayer = layer("Roads", GeometryKind::Line, {{"name", FieldType::Text}},
                                       {feature(1, lines({{{0, 0}, {0.01, 0}}}), {std::string("r")})});
    const vesk::geoprocessing::OpResult lineBuffer = vesk::geoprocessing::buffer(lineLayer, 100, 8, false);
    ASSERT_TRUE(lineBuffer.value());
    EXPECT_EQ(fieldNames(*lineBuffer.value()), (std::vector<std::string>{"name", "buffer_m"}));
    // A 1.11 km line buffered by 100 m: a rectangle and two half discs.
    const double expected = 2 * 100 * vesk::gis::measures::haversineDistance({0, 0}, {0.01, 0}) + M_PI * 100 * 100;
    EXPECT_NEAR(vesk::gis::measures::polygonArea(lineBuffer.value()->features[0].geometry), expected, expected * 0.01);

    FeatureSet none = lineLayer;
    none.features.clear();
    for (const bool dissolve : {false, true}) {
        const vesk::geoprocessing::OpResult empty = vesk::geoprocessing::buffer(none, 100, 8, dissolve);
        ASSERT_TRUE(empty.value());
        EXPECT_EQ(empty.value()->name, "Roads buffer");
        EXPECT_EQ(fieldNames(*empty.value()), (std::vector<std::string>{"name", "buffer_m"}));
        EXPECT_TRUE(empty.value()->features.empty());
    }
}

TEST_F(Buffer, DissolveUnitesTheBuffers)
{
    // Two points about 500 m apart, buffered by 400 m, become one area.
    const double apart = 500.0 / vesk::gis::measures::metresPerDegree;
    const FeatureSet pair =
        layer("pair", GeometryKind::Point, {{"name", FieldType::Text}},
              {feature(1, makePoint(0, 0), {std::string("a")}), feature(2, makePoint(apart, 0), {std::string("b")})});
    const vesk::geoprocessing::OpResult r = vesk::geoprocessing::buffer(pair, 400, 8, true);
    ASSERT_TRUE(r.value()) << r.error();
    EXPECT_EQ(r.value()->name, "pair buffer");
    EXPECT_EQ(fieldNames(*r.value()), (std::vector<std::string>{"buffer_m"}));
    ASSERT_EQ(r.value()->features.size(), 1u);
    EXPECT_EQ(r.value()->features[0].id, 1);
    EXPECT_EQ(r.value()->features[0].values, std::vector<Value>{400.0});
    EXPECT_EQ(r.value()->features[0].geometry.polygons.size(), 1u);
    const double single =
        vesk::gis::measures::polygonArea(onlyGeometry(vesk::geoprocessing::buffer(onePoint(0, 0), 400, 8, false)));
    const double united = vesk::gis::measures::polygonArea(r.value()->features[0].geometry);
    EXPECT_GT(united, single * 1.2);
    EXPECT_LT(united, single * 2.0);
}

TEST_F(Buffer, SelfCrossingPolygonsAreRepairedFirst)
{
    // A bow-tie ring crosses itself in the middle; repaired it is two
    // triangles, and the buffer covers both with their margin, as the
    // overlay operations would see it. A ring drawn the other way round
    // gives the same.
    const std::vector<std::vector<Coord>> rings = {
        {{9.00, 45.00}, {9.02, 45.02}, {9.02, 45.00}, {9.00, 45.02}},
        {{9.00, 45.02}, {9.02, 45.00}, {9.02, 45.02}, {9.00, 45.00}},
    };
    for (const auto &ring : rings) {
        const FeatureSet bowTie = layer("bow", GeometryKind::Polygon, {}, {feature(1, makePolygon(ring))});
        const Geometry g = onlyGeometry(vesk::geoprocessing::buffer(bowTie, 100, 8, false));
        // Inside each lobe, in each lobe's margin, and not far outside.
        EXPECT_TRUE(vesk::gis::measures::containsPoint(g, 9.002, 45.01)) << "the western lobe";
        EXPECT_TRUE(vesk::gis::measures::containsPoint(g, 9.018, 45.01)) << "the eastern lobe";
        EXPECT_TRUE(vesk::gis::measures::containsPoint(g, 8.9995, 45.01)) << "the western lobe's margin";
        EXPECT_TRUE(vesk::gis::measures::containsPoint(g, 9.0205, 45.01)) << "the eastern lobe's margin";
        EXPECT_FALSE(vesk::gis::measures::containsPoint(g, 9.01, 45.005)) << "between the lobes, below the crossing";
        EXPECT_FALSE(vesk::gis::measures::containsPoint(g, 8.99, 45.01));
        // Two triangles of half the square each, plus their margins: more
        // than the square's half, less than the square with its margin.
        const double square =
            vesk::gis::measures::polygonArea(makePolygon({{9.00, 45.00}, {9.02, 45.00}, {9.02, 45.02}, {9.00, 45.02}}));
        const double area = vesk::gis::measures::polygonArea(g);
        EXPECT_GT(area, 0.75 * square);
        EXPECT_LT(area, 1.2 * square);
    }
}

TEST_F(Buffer, BuffersOverTheAntimeridianStayOnTheMap)
{
    const double reference =
        vesk::gis::measures::polygonArea(onlyGeometry(vesk::geoprocessing::buffer(onePoint(0, 10), 5000, 16, false)));
    for (const double lon : {179.99, -179.99, 180.0}) {
        const vesk::geoprocessing::OpResult r = vesk::geoprocessing::buffer(onePoint(lon, 10), 5000, 16, false);
        const Geometry g = onlyGeometry(r);
        ASSERT_EQ(g.polygons.size(), 2u) << lon << ": cut in two at ±180°";
        for (const auto &polygon : g.polygons) {
            Bounds box;
            for (const Coord &c : polygon[0]) {
                box.extend(c.lon, c.lat);
                EXPECT_LE(std::fabs(c.lon), 180.0) << lon;
            }
            EXPECT_LT(box.maxX - box.minX, 0.1) << lon << ": no piece spans the map";
        }
        EXPECT_NEAR(vesk::gis::measures::polygonArea(g), reference, reference * 1e-3) << lon;
        EXPECT_TRUE(vesk::gis::measures::containsPoint(g, lon == 180.0 ? 179.999 : lon, 10.0)) << lon;
    }

    // A buffer that only nears the antimeridian is left whole.
    const Geometry near = onlyGeometry(vesk::geoprocessing::buffer(onePoint(179.5, 10), 5000, 16, false));
    EXPECT_EQ(near.polygons.size(), 1u);
}

TEST_F(Buffer, BuffersRoundAPoleCoverIt)
{
    for (const double lat : {89.99, -89.99}) {
        const vesk::geoprocessing::OpResult r = vesk::geoprocessing::buffer(onePoint(30, lat), 5000, 16, false);
        const Geometry g = onlyGeometry(r);
        ASSERT_FALSE(g.polygons.empty()) << lat;
        const double pole = lat > 0 ? 89.999 : -89.999;
        for (const double lon : {-170.0, -30.0, 30.0, 150.0})
            EXPECT_TRUE(vesk::gis::measures::containsPoint(g, lon, pole)) << lat << " " << lon;
        EXPECT_FALSE(vesk::gis::measures::containsPoint(g, 30, lat > 0 ? 89.9 : -89.9)) << "11 km from the pole is outside";
        const Bounds box = boundsOf(g);
        EXPECT_GE(box.minX, -180.0);
        EXPECT_LE(box.maxX, 180.0);
    }
}

TEST_F(Buffer, EveryCentreProjectsAsPROJWouldProjectIt)
{
    // One projection object serves the whole layer; each feature's buffer
    // must still be the one PROJ gives in a projection centred on that
    // feature, vertex for vertex: on the equator, in both hemispheres, near
    // (not over) the antimeridian, a degree from a pole, on the prime
    // meridian's negative zero, for lines and polygons with holes.
    const Geometry ring = makePolygon({{7.0, 46.0}, {7.05, 46.0}, {7.05, 46.04}, {7.0, 46.04}});
    Geometry holed = ring;
    holed.polygons[0].push_back({{7.01, 46.01}, {7.02, 46.01}, {7.02, 46.02}, {7.01, 46.02}});
    const Geometry cases[] = {
        makePoint(0.0, 0.0),
        makePoint(-0.0, -0.0),
        makePoint(13.404954, 52.520008),
        makePoint(-70.669265, -33.44889),
        makePoint(179.5, -16.5),
        makePoint(-179.4, 65.2),
        makePoint(45.0, 89.0),
        makePoint(-120.123456789, -88.9),
        lines({{{-3.2, 55.9}, {-3.1, 55.95}, {-3.05, 55.9}}}),
        holed,
    };
    FeatureSet input = layer("mixed", GeometryKind::Point, {}, {});
    for (std::size_t i = 0; i < std::size(cases); ++i)
        input.features.push_back(feature(int64_t(i + 1), cases[i]));
    const vesk::geoprocessing::OpResult r = vesk::geoprocessing::buffer(input, 500, 8, false);
    ASSERT_TRUE(r.value()) << r.error();
    ASSERT_EQ(r.value()->features.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Geometry expected = bufferThroughProj(cases[i], 500, 8);
        const Geometry &ours = r.value()->features[i].geometry;
        ASSERT_EQ(ours.polygons.size(), expected.polygons.size()) << i;
        for (std::size_t p = 0; p < ours.polygons.size(); ++p) {
            ASSERT_EQ(ours.polygons[p].size(), expected.polygons[p].size()) << i;
            for (std::size_t k = 0; k < ours.polygons[p].size(); ++k) {
                const auto &a = ours.polygons[p][k];
                const auto &b = expected.polygons[p][k];
                ASSERT_EQ(a.size(), b.size()) << i;
                for (std::size_t v = 0; v < a.size(); ++v) {
                    EXPECT_NEAR(a[v].lon, b[v].lon, 1e-11) << i << " vertex " << v;
                    EXPECT_NEAR(a[v].lat, b[v].lat, 1e-11) << i << " vertex " << v;
                }
            }
        }
    }
}

TEST_F(Buffer, PointBuffersMatchGeosForEverySegmentCount)
{
    // A lone point's circle is drawn without GEOS; it must stay GEOS's
    // circle through PROJ vertex for vertex for every segment count
    // (61 a quarter is where rounding the step count matters), distances
    // from millimetres to hundreds of kilometres, either sign of zero, and
    // next to points that take the general path (two points in one
    // feature, a point with an altitude).
    Geometry pair = makePoint(8.5, 47.25);
    pair.parts[0].push_back({8.51, 47.26});
    Geometry raised = makePoint(-71.06, 42.36);
    raised.parts[0][0].alt = 120.0;
    const Geometry places[] = {makePoint(7.123456789012, 46.5),
                               makePoint(-0.0, -0.0),
                               makePoint(-71.06, 42.36),
                               makePoint(151.2093, -33.8688),
                               makePoint(30.0, 85.0),
                               pair,
                               raised};
    for (const int segments : {2, 3, 5, 8, 16, 61, 64}) {
        for (const double metres : {0.002, 500.0, 250000.0}) {
            FeatureSet input = layer("p", GeometryKind::Point, {}, {});
            for (std::size_t i = 0; i < std::size(places); ++i)
                input.features.push_back(feature(int64_t(i + 1), places[i]));
            const vesk::geoprocessing::OpResult r = vesk::geoprocessing::buffer(input, metres, segments, false);
            ASSERT_TRUE(r.value()) << r.error();
            ASSERT_EQ(r.value()->features.size(), std::size(places));
            for (std::size_t i = 0; i < std::size(places); ++i) {
                SCOPED_TRACE(testing::Message() << segments << " segments, " << metres << " m, place " << i);
                const Geometry expected = bufferThroughProj(places[i], metres, segments);
                const Geometry &ours = r.value()->features[i].geometry;
                EXPECT_EQ(r.value()->features[i].id, int64_t(i + 1));
                ASSERT_FALSE(expected.polygons.empty());
                ASSERT_EQ(ours.polygons.size(), expected.polygons.size());
                for (std::size_t p = 0; p < ours.polygons.size(); ++p) {
                    ASSERT_EQ(ours.polygons[p].size(), expected.polygons[p].size());
                    for (std::size_t k = 0; k < ours.polygons[p].size(); ++k) {
                        const auto &a = ours.polygons[p][k];
                        const auto &b = expected.polygons[p][k];
                        ASSERT_EQ(a.size(), b.size());
                        for (std::size_t v = 0; v < a.size(); ++v) {
                            EXPECT_NEAR(a[v].lon, b[v].lon, 1e-12) << "vertex " << v;
                            EXPECT_NEAR(a[v].lat, b[v].lat, 1e-12) << "vertex " << v;
                            EXPECT_EQ(std::isnan(a[v].alt), std::isnan(b[v].alt)) << "vertex " << v;
                        }
                    }
                }
            }
        }
    }
}

TEST_F(Buffer, CentresOnAPoleOrOffTheMapStillBuffer)
{
    // PROJ switches to its polar form for a centre on a pole; such features
    // still get their buffer, round the pole, and a centre just off the map
    // (longitude 180.000001) buffers as PROJ buffers it.
    const Geometry north = onlyGeometry(vesk::geoprocessing::buffer(onePoint(0, 90), 5000, 8, false));
    ASSERT_FALSE(north.polygons.empty());
    EXPECT_TRUE(vesk::gis::measures::containsPoint(north, 100, 89.99));
    const Geometry south = onlyGeometry(vesk::geoprocessing::buffer(onePoint(10, -90), 5000, 8, false));
    ASSERT_FALSE(south.polygons.empty());
    EXPECT_TRUE(vesk::gis::measures::containsPoint(south, -100, -89.99));
    const vesk::geoprocessing::OpResult off = vesk::geoprocessing::buffer(onePoint(180.000001, 10), 1000, 8, false);
    ASSERT_TRUE(off.value());
    ASSERT_EQ(off.value()->features.size(), 1u);
    EXPECT_NEAR(vesk::gis::measures::polygonArea(off.value()->features[0].geometry),
                vesk::gis::measures::polygonArea(onlyGeometry(vesk::geoprocessing::buffer(onePoint(0, 10), 1000, 8, false))),
                1000 * 1000 * 1e-3);
}
