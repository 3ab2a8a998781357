// Conversion between the feature model's geometries and OGR geometries,
// and the GDAL set-up and error capture.
#include "gis/GdalSetup.h"
#include "gis/OgrGeometry.h"

#include <gtest/gtest.h>

#include <limits>

#include <cmath>
#include <thread>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal.h>
#include <ogr_geometry.h>

using namespace vesk::gis;

namespace {

// Parses WKT and hands the raw geometry OGR allocates to a unique_ptr. Bad WKT is reported as a
// failure but does not stop the test.
std::unique_ptr<OGRGeometry> fromWkt(const char *wkt)
{
    OGRGeometry *geometry = nullptr;
    const OGRErr err = OGRGeometryFactory::createFromWkt(wkt, nullptr, &geometry);
    EXPECT_EQ(err, OGRERR_NONE) << wkt;
    return std::unique_ptr<OGRGeometry>(geometry);
}

std::string toWkt(const OGRGeometry *geometry)
{
    if (geometry == nullptr)
        return "null";
    char *text = nullptr;
    // The ISO variant fixes the spelling the expected texts rely on: "POINT Z (1 2 30)" with its Z
    // tag, and a bracket around each member of a multipoint.
    geometry->exportToWkt(&text, wkbVariantIso);
    std::string result = text != nullptr ? text : "";
    // OGR allocated the text with its own allocator, so it goes back through CPLFree, after the
    // copy above has been made.
    CPLFree(text);
    return result;
}

// Writes a geometry as compact text, so that one string comparison covers kind, grouping, order
// and altitude. The number of the kind comes first, each part or ring stands in round brackets,
// each polygon in square ones, and every coordinate ends in a comma. A triangle reads "3:[(0 0,4
// 0,4 4,)]".
std::string describe(const Geometry &g)
{
    std::string out = std::to_string(static_cast<int>(g.kind)) + ":";
    auto coords = [&out](const auto &cs) {
        out += "(";
        for (const Coord &c : cs) {
            char buf[96];
            // Leaving out a NaN altitude keeps "1 2" distinct from "1 2 0", so the cases can tell
            // a missing altitude from zero.
            if (std::isnan(c.alt))
                std::snprintf(buf, sizeof buf, "%g %g,", c.lon, c.lat);
            else
                std::snprintf(buf, sizeof buf, "%g %g %g,", c.lon, c.lat, c.alt);
            out += buf;
        }
        out += ")";
    };
    for (const auto &part : g.parts)
        coords(part);
    for (const auto &polygon : g.polygons) {
        out += "[";
        for (const auto &ring : polygon)
            coords(ring);
        out += "]";
    }
    return out;
}

} // namespace

// The requested kind picks which members of an OGR geometry are kept, and the result carries that
// kind even when nothing matches: a multipoint read as lines gives "2:".
TEST(FromOgr, SplitsByKind)
{
    struct Case {
        const char *wkt;
        GeometryKind kind;
        const char *expected;
    };
    // Points gather in a single part, while every line gets a part of its own. Measures (M) are
    // dropped and Z is kept. A ring loses its last coordinate only if it repeats the first, so "0
    // 0,4 0,4 4,0 0" gives three coordinates and "0 0,4 0,4 4,0 4" keeps four.
    const Case cases[] = {
        {"MULTIPOINT (1 2,3 4,5 6)", GeometryKind::Point, "1:(1 2,3 4,5 6,)"},
        {"MULTIPOINT (1 2,3 4,5 6)", GeometryKind::Line, "2:"},
        {"MULTIPOINT (1 2,3 4)", GeometryKind::None, "0:"},
        {"POINT (1 2)", GeometryKind::Point, "1:(1 2,)"},
        {"POINT Z (1 2 3)", GeometryKind::Point, "1:(1 2 3,)"},
        {"POINT M (1 2 9)", GeometryKind::Point, "1:(1 2,)"},
        {"POINT ZM (1 2 3 9)", GeometryKind::Point, "1:(1 2 3,)"},
        {"LINESTRING Z (0 0 1,1 1 2)", GeometryKind::Line, "2:(0 0 1,1 1 2,)"},
        {"MULTILINESTRING ((0 0,1 1),(2 2,3 3))", GeometryKind::Line, "2:(0 0,1 1,)(2 2,3 3,)"},
        {"POLYGON ((0 0,4 0,4 4,0 0))", GeometryKind::Polygon, "3:[(0 0,4 0,4 4,)]"},
        {"POLYGON ((0 0,4 0,4 4,0 4),(1 1,2 1,2 2,1 1))", GeometryKind::Polygon, "3:[(0 0,4 0,4 4,0 4,)(1 1,2 1,2 2,)]"},
        // an outer ring of two distinct coordinates is no polygon
        {"POLYGON ((0 0,4 0,0 0))", GeometryKind::Polygon, "3:"},
        {"MULTIPOLYGON (((0 0,1 0,1 1,0 0)),((5 5,6 5,6 6,5 5)))", GeometryKind::Polygon, "3:[(0 0,1 0,1 1,)][(5 5,6 5,6 6,)]"},
        {"GEOMETRYCOLLECTION (POINT (1 1),LINESTRING (0 0,1 1),POLYGON ((0 0,1 0,1 1,0 0)))", GeometryKind::Point, "1:(1 1,)"},
        {"GEOMETRYCOLLECTION (POINT (1 1),LINESTRING (0 0,1 1),POLYGON ((0 0,1 0,1 1,0 0)))", GeometryKind::Line, "2:(0 0,1 1,)"},
        {"GEOMETRYCOLLECTION (POINT (1 1),LINESTRING (0 0,1 1),POLYGON ((0 0,1 0,1 1,0 0)))", GeometryKind::Polygon,
         "3:[(0 0,1 0,1 1,)]"},
        {"GEOMETRYCOLLECTION (POINT (1 1),LINESTRING (0 0,1 1),POINT (2 2))", GeometryKind::Point, "1:(1 1,2 2,)"},
        {"GEOMETRYCOLLECTION EMPTY", GeometryKind::Point, "1:"},
        {"POINT EMPTY", GeometryKind::Point, "1:"},
    };
    for (const Case &c : cases) {
        auto geometry = fromWkt(c.wkt);
        EXPECT_EQ(describe(fromOgr(geometry.get(), c.kind)), c.expected) << c.wkt;
    }
    // A null geometry must give the same result as an empty one: the kind with no parts.
    EXPECT_EQ(describe(fromOgr(nullptr, GeometryKind::Point)), "1:");
}

TEST(FromOgr, OpensRingsOnlyWhenLonAndLatRepeat)
{
    // The last coordinate differs in altitude only: still the closing one.
    auto z = fromWkt("POLYGON Z ((0 0 1,4 0 1,4 4 1,0 0 7))");
    EXPECT_EQ(describe(fromOgr(z.get(), GeometryKind::Polygon)), "3:[(0 0 1,4 0 1,4 4 1,)]");
    // A ring that OGR left open stays as it is.
    OGRPolygon open;
    OGRLinearRing ring;
    ring.addPoint(0, 0);
    ring.addPoint(3, 0);
    ring.addPoint(3, 3);
    ring.addPoint(0, 3);
    // addRing stores a copy, so the local ring remains owned by this test.
    open.addRing(&ring);
    EXPECT_EQ(describe(fromOgr(&open, GeometryKind::Polygon)), "3:[(0 0,3 0,3 3,0 3,)]");
}

// The model has straight segments only, so arcs must arrive as runs of short ones. A compound
// curve must come out as one joined line, not as one part per section.
TEST(FromOgr, LinearisesCurves)
{
    const char *curves[] = {
        "CIRCULARSTRING (0 0,1 1,2 0)",
        "COMPOUNDCURVE ((0 0,1 0),CIRCULARSTRING (1 0,2 1,3 0))",
        "MULTICURVE (CIRCULARSTRING (0 0,1 1,2 0))",
    };
    for (const char *wkt : curves) {
        auto geometry = fromWkt(wkt);
        const Geometry line = fromOgr(geometry.get(), GeometryKind::Line);
        ASSERT_EQ(line.parts.size(), 1u) << wkt;
        // A plain arc is given by three points, so more than three coordinates shows that points
        // along the arc were added.
        EXPECT_GT(line.parts[0].size(), 3u) << wkt;
        EXPECT_EQ(line.parts[0].front().lon, 0) << wkt;
        // The first two letters single out COMPOUNDCURVE, which ends at x = 3. The other two start
        // with "CI" and "MU" and end at x = 2. The tolerance allows for rounding in the arc
        // calculation.
        EXPECT_NEAR(line.parts[0].back().lon, wkt[0] == 'C' && wkt[1] == 'O' ? 3 : 2, 1e-9) << wkt;
    }
    // An arc that returns to its start is a full circle, and its middle point lies opposite the
    // start: here the centre is (1, 0) and the radius 1.
    auto curvePolygon = fromWkt("CURVEPOLYGON (CIRCULARSTRING (0 0,2 0,0 0))");
    const Geometry area = fromOgr(curvePolygon.get(), GeometryKind::Polygon);
    ASSERT_EQ(area.polygons.size(), 1u);
    EXPECT_GT(area.polygons[0][0].size(), 10u);
    auto surface = fromWkt("MULTISURFACE (CURVEPOLYGON (CIRCULARSTRING (0 0,2 0,0 0)))");
    EXPECT_EQ(fromOgr(surface.get(), GeometryKind::Polygon).polygons.size(), 1u);
    // Surfaces that stay surfaces after linearisation are left out.
    auto tin = fromWkt("TIN (((0 0 0,0 1 0,1 0 0,0 0 0)))");
    EXPECT_TRUE(fromOgr(tin.get(), GeometryKind::Polygon).polygons.empty());
}

// The number of usable members decides the type: one gives the single type, several the multi
// type, and none an empty multi type. Only the table kind gives no geometry at all.
TEST(ToOgr, Shapes)
{
    Geometry pointZ = makePoint(1, 2);
    pointZ.parts[0][0].alt = 30;
    Geometry twoPoints = makePoint(1, 2);
    // The first point has no altitude and this one has, and the expected text is 2D. The "one
    // line" case has them the other way round, so a single coordinate without altitude, wherever
    // it stands, makes the result 2D.
    twoPoints.parts[0].push_back(Coord{3, 4, 5});
    Geometry noPoints;
    noPoints.kind = GeometryKind::Point;
    Geometry pointsAcrossParts;
    pointsAcrossParts.kind = GeometryKind::Point;
    // The only point sits behind an empty part, so looking at the first part alone would miss it.
    pointsAcrossParts.parts = {{}, {Coord{7, 8, 9}}};
    Geometry twoLines = makeLine({{0, 0}, {1, 1}});
    twoLines.parts.push_back({{2, 2}, {3, 3, 4}});
    Geometry noLines;
    noLines.kind = GeometryKind::Line;
    Geometry lineWithEmpty = makeLine({{0, 0}, {1, 1}});
    lineWithEmpty.parts.emplace_back();
    Geometry hole = makePolygon({{0, 0}, {1, 0}});
    hole.polygons[0].push_back({{1, 1}, {2, 1}, {2, 2}, {1, 2}});
    Geometry twoPolygons = makePolygon({{0, 0}, {1, 0}, {1, 1}});
    twoPolygons.polygons.push_back({{{5, 5}, {6, 5}, {6, 6}}});
    Geometry unusable = makePolygon({{0, 0}, {1, 0}});
    Geometry table;

    struct Case {
        const char *what;
        // Some cases bind this reference to a temporary such as makePoint(1, 2). It lives as long
        // as the array only because Case is an aggregate initialised with braces; giving Case a
        // constructor would leave the reference dangling.
        const Geometry &geometry;
        const char *expected;
    };
    const Case cases[] = {
        {"point", makePoint(1, 2), "POINT (1 2)"},
        {"point with altitude", pointZ, "POINT Z (1 2 30)"},
        {"two points", twoPoints, "MULTIPOINT ((1 2),(3 4))"},
        {"no points", noPoints, "MULTIPOINT EMPTY"},
        {"point in a later part", pointsAcrossParts, "POINT Z (7 8 9)"},
        {"one line", makeLine({{0, 0, 5}, {1, 1}}), "LINESTRING (0 0,1 1)"},
        {"two lines", twoLines, "MULTILINESTRING ((0 0,1 1),(2 2,3 3))"},
        {"no lines", noLines, "MULTILINESTRING EMPTY"},
        {"open ring closed", makePolygon({{0, 0}, {4, 0}, {4, 4}}), "POLYGON ((0 0,4 0,4 4,0 0))"},
        {"short outer ring skipped", hole, "POLYGON ((1 1,2 1,2 2,1 2,1 1))"},
        {"two polygons", twoPolygons, "MULTIPOLYGON (((0 0,1 0,1 1,0 0)),((5 5,6 5,6 6,5 5)))"},
        {"no usable ring", unusable, "MULTIPOLYGON EMPTY"},
        {"table", table, "null"},
    };
    for (const Case &c : cases) {
        std::unique_ptr<OGRGeometry> ogr = toOgr(c.geometry);
        EXPECT_EQ(toWkt(ogr.get()), c.expected) << c.what;
    }
    // An empty part still becomes a (empty) member line string.
    std::unique_ptr<OGRGeometry> withEmpty = toOgr(lineWithEmpty);
    // wkbFlatten removes the Z and M flags from the type, so the comparison holds whatever the
    // dimension.
    ASSERT_EQ(wkbFlatten(withEmpty->getGeometryType()), wkbMultiLineString);
    ASSERT_EQ(withEmpty->toMultiLineString()->getNumGeometries(), 2);
    EXPECT_TRUE(withEmpty->toMultiLineString()->getGeometryRef(1)->IsEmpty());
}

// Coordinates with an infinite or NaN longitude or latitude must be dropped before members are
// counted and the type is chosen. A NaN altitude is no reason to drop one, since it only means
// that none was given.
TEST(ToOgr, VerticesWithoutAFinitePositionAreLeftOut)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    Geometry points = makePoint(1, 2);
    // Two points are stored but one is usable, so a plain POINT is expected rather than a
    // MULTIPOINT.
    points.parts[0].push_back(Coord{inf, 46});
    Geometry nanPoint = makePoint(nan, 2);
    const Geometry line = makeLine({{0, 0}, {-inf, 1}, {1, 1}});
    // Four vertices less the NaN one leave three, still enough for a ring, which is then closed
    // with 0 0.
    const Geometry ring = makePolygon({{0, 0}, {4, 0}, {4, nan}, {4, 4}});
    // Here only two vertices remain, so the ring and with it the whole polygon disappear.
    const Geometry shortRing = makePolygon({{0, 0}, {4, inf}, {4, 4}});
    const struct {
        const char *what;
        const Geometry &geometry;
        const char *expected;
    } cases[] = {
        {"points", points, "POINT (1 2)"},
        {"only a NaN point", nanPoint, "MULTIPOINT EMPTY"},
        {"line", line, "LINESTRING (0 0,1 1)"},
        {"ring", ring, "POLYGON ((0 0,4 0,4 4,0 0))"},
        {"ring left with two vertices", shortRing, "MULTIPOLYGON EMPTY"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(toWkt(toOgr(c.geometry).get()), c.expected) << c.what;
}

// Closing coordinates are removed on the way in and added on the way out, so the text must survive
// unchanged. The outer ring goes from five coordinates to four and back, the hole from four to
// three and back.
TEST(ToOgr, RoundTripThroughOpenRings)
{
    auto closed = fromWkt("POLYGON ((0 0,4 0,4 4,0 4,0 0),(1 1,2 1,2 2,1 1))");
    const Geometry model = fromOgr(closed.get(), GeometryKind::Polygon);
    ASSERT_EQ(model.polygons.size(), 1u);
    EXPECT_EQ(model.polygons[0][0].size(), 4u);
    EXPECT_EQ(model.polygons[0][1].size(), 3u);
    EXPECT_EQ(toWkt(toOgr(model).get()), "POLYGON ((0 0,4 0,4 4,0 4,0 0),(1 1,2 1,2 2,1 1))");
}

TEST(GdalErrorCapture, KeepsTheLastFailureAndIgnoresWarnings)
{
    ensureGdalSetup();
    GdalErrorCapture capture;
    EXPECT_TRUE(capture.text().empty());
    CPLError(CE_Failure, CPLE_AppDefined, "first failure");
    CPLError(CE_Failure, CPLE_AppDefined, "second failure");
    EXPECT_EQ(capture.text(), "second failure");
    // A later warning must not replace the failure, or the reported text would no longer name what
    // went wrong.
    CPLError(CE_Warning, CPLE_AppDefined, "just a warning");
    CPLDebug("GDAL", "debug text");
    EXPECT_EQ(capture.text(), "second failure");
}

// Captures nest like a stack, and each sees only failures raised on its own thread while it is the
// innermost one.
TEST(GdalErrorCapture, NestsAndStaysOnItsThread)
{
    ensureGdalSetup();
    GdalErrorCapture outer;
    {
        // The inner scope ends this capture before the outer one is read, so the outer one takes
        // over again for the failure raised at the end.
        GdalErrorCapture inner;
        CPLError(CE_Failure, CPLE_AppDefined, "inner");
        EXPECT_EQ(inner.text(), "inner");
    }
    EXPECT_TRUE(outer.text().empty());
    std::string seenOnWorker;
    std::thread worker([&seenOnWorker] {
        ensureGdalSetup();
        // GDAL keeps its error handlers per thread, so the capture in the test's main thread does
        // not cover the worker, which needs its own.
        GdalErrorCapture mine;
        CPLError(CE_Failure, CPLE_AppDefined, "worker failure");
        // The text is copied out because the capture ends with the lambda.
        seenOnWorker = mine.text();
    });
    // Joining first makes the string ready to read without a data race.
    worker.join();
    EXPECT_EQ(seenOnWorker, "worker failure");
    EXPECT_TRUE(outer.text().empty());
    CPLError(CE_Failure, CPLE_AppDefined, "outer");
    EXPECT_EQ(outer.text(), "outer");
}

// Eight threads may enter the set-up at the same moment. The checks run after all have joined and
// look at the shared result, so the options must hold for the whole process and not just for the
// thread that set them.
TEST(GdalSetup, ConfiguresOnceFromAnyThread)
{
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([] { ensureGdalSetup(); });
    for (std::thread &t : threads)
        t.join();
    EXPECT_STREQ(CPLGetConfigOption("GDAL_FILENAME_IS_UTF8", ""), "YES");
    EXPECT_STREQ(CPLGetConfigOption("SHAPE_RESTORE_SHX", ""), "YES");
    EXPECT_STREQ(CPLGetConfigOption("OGR_GEOJSON_MAX_OBJ_SIZE", ""), "0");
    EXPECT_STREQ(CPLGetConfigOption("CPL_LOG_ERRORS", ""), "OFF");
    // A large driver count shows that GDAL's drivers were registered, not merely its options set.
    EXPECT_GT(GDALGetDriverCount(), 50);
    EXPECT_NE(GDALGetDriverByName("GPKG"), nullptr);
}

// The folder passed in is the parent of GDAL's and PROJ's own folders, so "/usr/share" must turn
// into "/usr/share/gdal". The setting belongs to the process and stays in force for tests that run
// later in it.
TEST(GdalSetup, DataFolderPointsGdalAndProj)
{
    setGdalData("/usr/share");
    EXPECT_STREQ(CPLGetConfigOption("GDAL_DATA", ""), "/usr/share/gdal");
    OGRSpatialReference utm;
    // Looking up an EPSG code reads PROJ's database, so success proves the PROJ folder, which no
    // option check here covers.
    EXPECT_EQ(utm.importFromEPSG(32633), OGRERR_NONE); // needs proj.db under /usr/share/proj
    setGdalData("");
    EXPECT_STREQ(CPLGetConfigOption("GDAL_DATA", ""), "/usr/share/gdal");
}
