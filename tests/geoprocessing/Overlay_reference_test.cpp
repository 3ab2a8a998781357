// The overlay operations against ogr2ogr's SQLite dialect with SpatiaLite's
// ST_* functions (GEOS underneath) on the same data: feature counts must be
// equal and areas agree to 1e-9 (planar square degrees), buffers to 0.5 %
// (ours in an equidistant projection of each point, SpatiaLite's in UTM).
#include "geoprocessing/engine/Buffer.h"
#include "geoprocessing/engine/Dissolve.h"
#include "geoprocessing/engine/Hulls.h"
#include "geoprocessing/engine/Overlay.h"
#include "geoprocessing/engine/RepairMerge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include <nlohmann/json.hpp>
#include <ogr_api.h>
#include <ogr_spatialref.h>

#include "tests/geoprocessing/OverlayFixtures.h"
#include "tests/gis/GisTestTools.h"
#include "tests/support/TestEnvironment.h"

using namespace vesk::gis;
using namespace vesk::test;
using namespace vesk::test::overlay;
namespace fs = std::filesystem;

namespace {

// to_chars writes the shortest text that reads back as the same double, whatever the locale, so
// ogr2ogr works on exactly our coordinates. 64 characters are more than such a text needs.
std::string number(double v)
{
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    return std::string(text, end);
}

// Runs one step past the last vertex and wraps round to write the first again, as GeoJSON closes
// its rings: with four corners, i = 4 gives index 0. The ring needs at least one vertex, because
// the index is taken modulo its size.
std::string ringJson(const std::vector<Coord> &ring)
{
    std::string out = "[";
    for (std::size_t i = 0; i <= ring.size(); ++i) {
        const Coord &c = ring[i % ring.size()];
        out += (i ? "," : "") + std::string("[") + number(c.lon) + "," + number(c.lat) + "]";
    }
    return out + "]";
}

// The layer as GeoJSON text (points, polygons; text and number fields).
std::string geojson(const FeatureSet &set)
{
    // Names and texts are written as they are, without JSON escaping, so layers given to this
    // function must not hold quotes or backslashes in them.
    std::string out = "{\"type\":\"FeatureCollection\",\"features\":[";
    for (std::size_t i = 0; i < set.features.size(); ++i) {
        const Feature &f = set.features[i];
        out += i ? "," : "";
        // The id travels as a property named fid, which the queries below can select and sort by.
        out += "{\"type\":\"Feature\",\"properties\":{\"fid\":" + std::to_string(f.id);
        // Stops at the shorter of the two lists, so a feature with fewer values than fields simply
        // lacks the remaining properties.
        for (std::size_t j = 0; j < set.fields.size() && j < f.values.size(); ++j) {
            out += ",\"" + set.fields[j].name + "\":";
            if (const auto *text = std::get_if<vesk::gis::Text>(&f.values[j]))
                out += "\"" + text->str() + "\"";
            else
                out += valueToText(f.values[j], -1).empty() ? "null" : valueToText(f.values[j], -1);
        }
        out += "},\"geometry\":";
        if (f.geometry.kind == GeometryKind::Point) {
            // Only the first coordinate is written; a geometry with several points would lose the
            // others.
            const Coord &c = f.geometry.parts[0][0];
            out += "{\"type\":\"Point\",\"coordinates\":[" + number(c.lon) + "," + number(c.lat) + "]}";
        } else {
            // Every kind other than Point ends here, and only the outer ring of the first polygon
            // is written, so test layers must be simple polygons without holes.
            out += "{\"type\":\"Polygon\",\"coordinates\":[" + ringJson(f.geometry.polygons[0][0]) + "]}";
        }
        out += "}";
    }
    return out + "]}";
}

// Each test saves its input layers to a temporary folder, runs our operation on the sets in memory
// and puts the matching SQL to ogr2ogr on the saved files, so both sides start from the same
// coordinates.
class OverlayReference : public ::testing::Test {
protected:
    // Runs once, before any test of the suite looks up an EPSG code in this process.
    static void SetUpTestSuite() { vesk::test::gis::useSystemGdalData(); }

    void SetUp() override
    {
        if (!haveProgram("ogr2ogr"))
            VESK_MISSING_TOOL() << "ogr2ogr (gdal-bin) is not installed";
        folder = makeTempDir("ref");
    }

    // The set's name serves both as file name and as the unquoted table name in SQL, so it must be
    // a plain identifier, and two layers saved in one test need different names.
    fs::path save(const FeatureSet &set)
    {
        const fs::path path = folder / (set.name + ".geojson");
        writeFile(path, geojson(set));
        return path;
    }

    // Rows of an SQLite-dialect query on `main` (its layer named like the
    // file); other layers are reached as "<path>".<name>.
    std::vector<nlohmann::json> query(const fs::path &main, const std::string &sql)
    {
        std::string out;
        // The answer is GeoJSON on standard output, which becomes the text to parse; messages on
        // the error stream are dropped.
        const int status = runCommand("LC_ALL=C ogr2ogr -f GeoJSON /vsistdout/ " + shellQuote(main.string()) +
                                          " -dialect SQLite -sql " + shellQuote(sql) + " 2>/dev/null",
                                      &out);
        // The fatal ASSERT macros only work in functions returning void, so failures are recorded
        // here without leaving the function.
        EXPECT_EQ(status, 0) << sql;
        std::vector<nlohmann::json> rows;
        // With exceptions turned off, bad text gives a discarded value that is not an object. The
        // failure is recorded and no rows are returned, so a caller's at(0) throws instead of
        // reading past the end.
        const nlohmann::json doc = nlohmann::json::parse(out, nullptr, false);
        if (!doc.is_object()) {
            ADD_FAILURE() << "no answer to " << sql << ": " << out;
            return rows;
        }
        // Only the selected columns are kept, in the order of the result; a geometry in the answer
        // is ignored.
        for (const auto &f : doc["features"])
            rows.push_back(f["properties"]);
        return rows;
    }

    std::string other(const fs::path &path, const std::string &name) { return "\"" + path.string() + "\"." + name; }

    fs::path folder;
};

// Squares of side `size` on a grid `step` apart, `n` × `n`, from (x0, y0).
FeatureSet grid(const std::string &name, double x0, double y0, double step, double size, int n)
{
    FeatureSet set = layer(name, GeometryKind::Polygon, {{"kind", FieldType::Text}}, {});
    // Ids run from 1 in the order of insertion, so the feature with id k stands at index k - 1:
    // for n = 6, i = 1 and j = 0 give id 7. The kind (i + 2j) % 3 differs between squares sharing
    // a side, but repeats one step up and to the right, where squares meet at a corner at most.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            set.features.push_back(feature(i * n + j + 1,
                                           rect(x0 + i * step, y0 + j * step, x0 + i * step + size, y0 + j * step + size),
                                           {std::string(1, char('a' + (i + 2 * j) % 3))}));
    return set;
}

// Points spread over [0, 6]² by a fixed sequence, some exactly on edges.
FeatureSet scatter(const std::string &name, int count)
{
    FeatureSet set = layer(name, GeometryKind::Point, {{"n", FieldType::Integer}}, {});
    uint32_t state = 12345;
    // The unsigned state wraps modulo 2^32, and its upper 24 bits divided by 2^24 give a number
    // from 0 up to but not including 1. The fixed start makes every run use the same points.
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) / double(1 << 24);
    };
    for (int i = 0; i < count; ++i) {
        // The two declarators are evaluated in order, so x takes the first draw and y the second.
        double x = 6 * next(), y = 6 * next();
        // Every tenth point has its x moved to the nearest half: 2.3 becomes round(4.6) / 2 = 2.5.
        // That puts some on edges such as x = 0.5, where the rules for boundary points matter.
        if (i % 10 == 0)
            x = std::round(x * 2) / 2;
        set.features.push_back(feature(i + 1, makePoint(x, y), {int64_t{i}}));
    }
    return set;
}

// In SQL the sum over no rows is null; reading it as zero matches planarArea, which gives zero for
// an empty set.
double number(const nlohmann::json &v) { return v.is_number() ? v.get<double>() : 0.0; }

} // namespace

TEST_F(OverlayReference, ClipEraseIntersectAndUnion)
{
    const FeatureSet a = grid("a", 0, 0, 1.0, 0.8, 6);
    const FeatureSet b = grid("b", 0.5, 0.3, 1.1, 0.9, 5);
    const FeatureSet t = scatter("t", 300);
    const fs::path pa = save(a), pb = save(b), pt = save(t);
    // Clip and erase treat the second layer as one area, so the reference merges it first. Each
    // feature of a then gives at most one row, however many squares of b it meets.
    const std::string unionB = "(SELECT ST_Union(geometry) FROM " + other(pb, "b") + ")";
    const std::string unionA = "(SELECT ST_Union(geometry) FROM " + other(pa, "a") + ")";

    const auto clipped = vesk::geoprocessing::clip(a, b);
    // A square that misses b or only touches it has no area left, and ar > 0 keeps such rows out
    // of the count.
    const auto clipRef = query(pa, "SELECT count(*) AS n, sum(ar) AS area FROM (SELECT ST_Area(ST_Intersection(geometry, " +
                                       unionB + ")) AS ar FROM a) WHERE ar > 0");
    ASSERT_TRUE(clipped.value());
    EXPECT_EQ(int(clipped.value()->features.size()), clipRef.at(0)["n"].get<int>());
    EXPECT_NEAR(planarArea(*clipped.value()), number(clipRef.at(0)["area"]), 1e-9);

    const auto clippedPoints = vesk::geoprocessing::clip(t, b);
    // Points have no area to filter by, so they are counted with ST_Intersects, which includes
    // points exactly on the boundary.
    const auto pointsRef = query(pt, "SELECT count(*) AS n FROM t WHERE ST_Intersects(geometry, " + unionB + ")");
    EXPECT_EQ(int(clippedPoints.value()->features.size()), pointsRef.at(0)["n"].get<int>());

    const auto erased = vesk::geoprocessing::erase(a, b);
    const auto eraseRef = query(pa, "SELECT count(*) AS n, sum(ar) AS area FROM (SELECT ST_Area(ST_Difference(geometry, " +
                                        unionB + ")) AS ar FROM a) WHERE ar > 0");
    EXPECT_EQ(int(erased.value()->features.size()), eraseRef.at(0)["n"].get<int>());
    EXPECT_NEAR(planarArea(*erased.value()), number(eraseRef.at(0)["area"]), 1e-9);

    const auto both = vesk::geoprocessing::intersectLayers(a, b);
    // Here b is not merged: each overlapping pair gives its own row, so one square of a across two
    // squares of b counts twice.
    const auto bothRef =
        query(pa, "SELECT count(*) AS n, sum(ar) AS area FROM (SELECT ST_Area(ST_Intersection(a.geometry, o.geometry)) AS ar "
                  "FROM a, " +
                      other(pb, "b") + " AS o WHERE ST_Intersects(a.geometry, o.geometry)) WHERE ar > 0");
    EXPECT_EQ(int(both.value()->features.size()), bothRef.at(0)["n"].get<int>());
    EXPECT_NEAR(planarArea(*both.value()), number(bothRef.at(0)["area"]), 1e-9);

    const auto all = vesk::geoprocessing::unionLayers(a, b);
    // The third share of a union, the parts of b outside a; the parts of a outside b are already
    // counted by the erase query.
    const auto bAloneRef = query(pb, "SELECT count(*) AS n FROM (SELECT ST_Area(ST_Difference(geometry, " + unionA +
                                         ")) AS ar FROM b) WHERE ar > 0");
    // The area does not depend on the row of a, so one row is enough.
    const auto unionRef = query(pa, "SELECT ST_Area(ST_Union(" + unionA + ", " + unionB + ")) AS area FROM a LIMIT 1");
    ASSERT_TRUE(all.value());
    // A union consists of the overlapping pairs, what is left of a and what is left of b, so its
    // feature count is the sum of the three reference counts.
    EXPECT_EQ(int(all.value()->features.size()),
              bothRef.at(0)["n"].get<int>() + eraseRef.at(0)["n"].get<int>() + bAloneRef.at(0)["n"].get<int>());
    // Neither grid overlaps itself, so the pieces do not overlap and their areas add up to that of
    // the merged layers.
    EXPECT_NEAR(planarArea(*all.value()), number(unionRef.at(0)["area"]), 1e-9);
}

TEST_F(OverlayReference, ClipAndEraseByAPreparedAreaAgainstGeos)
{
    // Small squares wholly inside the clip areas, across their edges, on
    // them and wholly outside, and points likewise, against three
    // overlapping areas whose union is cut out once: each feature is placed
    // by the prepared area and only those across its boundary are overlaid.
    const FeatureSet squares = grid("sq", -0.2, -0.2, 0.3, 0.25, 22);
    FeatureSet areas = layer("areas", GeometryKind::Polygon, {{"kind", FieldType::Text}}, {});
    // The first two areas share the square from 2.0 to 3.5 in both axes, 2.25 square degrees that
    // would count twice if the areas were not merged.
    areas.features.push_back(feature(1, rect(0.5, 0.5, 3.5, 3.5), {std::string("a")}));
    areas.features.push_back(feature(2, rect(2.0, 2.0, 5.0, 4.1), {std::string("b")}));
    areas.features.push_back(feature(3, makePolygon({{4.0, 0.2}, {6.1, 1.0}, {4.6, 3.0}}), {std::string("c")}));
    const FeatureSet dots = scatter("dots", 500);
    const fs::path squaresFile = save(squares), areasFile = save(areas), dotsFile = save(dots);
    const std::string united = "(SELECT ST_Union(geometry) FROM " + other(areasFile, "areas") + ")";

    const auto clipped = vesk::geoprocessing::clip(squares, areas);
    const auto clipRef =
        query(squaresFile, "SELECT count(*) AS n, sum(ar) AS area FROM (SELECT ST_Area(ST_Intersection(geometry, " + united +
                               ")) AS ar FROM sq) WHERE ar > 0");
    ASSERT_TRUE(clipped.value());
    EXPECT_EQ(int(clipped.value()->features.size()), clipRef.at(0)["n"].get<int>());
    EXPECT_NEAR(planarArea(*clipped.value()), number(clipRef.at(0)["area"]), 1e-9);
    // Features wholly inside come back as they were, with their values.
    int whole = 0;
    for (const Feature &f : clipped.value()->features) {
        // Finds the source through the id: grid numbers its features from 1 in order, so id - 1 is
        // the index.
        const Feature &source = squares.features[std::size_t(f.id - 1)];
        ASSERT_TRUE(f.values == source.values) << f.id;
        // An unchanged area marks a square that lay wholly inside. The full area is 0.0625, and
        // the bound only leaves room for rounding.
        if (std::fabs(planarArea(f.geometry) - planarArea(source.geometry)) < 1e-12)
            ++whole;
    }
    // Both bounds together make sure that the data holds many squares kept whole and also some
    // that were cut.
    EXPECT_GT(whole, 50);
    EXPECT_LT(whole, int(clipped.value()->features.size()));

    const auto erased = vesk::geoprocessing::erase(squares, areas);
    const auto eraseRef =
        query(squaresFile, "SELECT count(*) AS n, sum(ar) AS area FROM (SELECT ST_Area(ST_Difference(geometry, " + united +
                               ")) AS ar FROM sq) WHERE ar > 0");
    ASSERT_TRUE(erased.value());
    EXPECT_EQ(int(erased.value()->features.size()), eraseRef.at(0)["n"].get<int>());
    EXPECT_NEAR(planarArea(*erased.value()), number(eraseRef.at(0)["area"]), 1e-9);

    const auto dotsIn = vesk::geoprocessing::clip(dots, areas);
    // scatter numbers n upwards in input order, so sorting by n gives the order in which clip is
    // expected to return the points, and they can be compared one by one.
    const auto dotsInRef = query(dotsFile, "SELECT n FROM dots WHERE ST_Intersects(geometry, " + united + ") ORDER BY n");
    ASSERT_TRUE(dotsIn.value());
    ASSERT_EQ(dotsIn.value()->features.size(), dotsInRef.size());
    for (std::size_t i = 0; i < dotsInRef.size(); ++i)
        EXPECT_EQ(std::get<int64_t>(dotsIn.value()->features[i].values[0]), dotsInRef[i]["n"].get<int64_t>());
    const auto dotsOut = vesk::geoprocessing::erase(dots, areas);
    // The complement of the clip query: a point on the boundary intersects the area, so it counts
    // as erased.
    const auto dotsOutRef = query(dotsFile, "SELECT count(*) AS n FROM dots WHERE NOT ST_Intersects(geometry, " + united + ")");
    ASSERT_TRUE(dotsOut.value());
    EXPECT_EQ(int(dotsOut.value()->features.size()), dotsOutRef.at(0)["n"].get<int>());
}

TEST_F(OverlayReference, DissolveJoinRepairAndThiessen)
{
    // Size equals step, so neighbouring squares share full edges. Of the 36 squares each of the
    // three kinds has 12, which gives every dissolved feature an area of 12.
    const FeatureSet d = grid("d", 0, 0, 1.0, 1.0, 6);
    const fs::path pd = save(d);
    const auto dissolved = vesk::geoprocessing::dissolve(d, 0);
    const auto dissolveRef =
        query(pd, "SELECT kind, count(*) AS n, ST_Area(ST_Union(geometry)) AS area FROM d GROUP BY kind ORDER BY kind");
    ASSERT_TRUE(dissolved.value());
    ASSERT_EQ(dissolved.value()->features.size(), dissolveRef.size());
    for (std::size_t i = 0; i < dissolveRef.size(); ++i) {
        // The rows are sorted by kind, so the dissolved features must come in ascending order of
        // that value too, with the kind first and the number of merged features second.
        const Feature &f = dissolved.value()->features[i];
        EXPECT_EQ(f.values[0], Value{dissolveRef[i]["kind"].get<std::string>()});
        EXPECT_EQ(f.values[1], Value{dissolveRef[i]["n"].get<int64_t>()});
        EXPECT_NEAR(planarArea(f.geometry), number(dissolveRef[i]["area"]), 1e-9);
    }

    const FeatureSet t = scatter("t", 300);
    const FeatureSet b = grid("b", 0.5, 0.3, 1.1, 0.9, 5);
    const fs::path pt = save(t), pb = save(b);
    // With true every point is returned and its number of matches is the last value, zero
    // included; with false, further down, only points with a match remain.
    const auto joined = vesk::geoprocessing::spatialJoin(t, b, true);
    const auto joinRef = query(pt, "SELECT fid, (SELECT count(*) FROM " + other(pb, "b") +
                                       " AS o WHERE ST_Intersects(t.geometry, o.geometry)) AS c FROM t ORDER BY fid");
    ASSERT_EQ(joined.value()->features.size(), joinRef.size());
    int touching = 0;
    for (std::size_t i = 0; i < joinRef.size(); ++i) {
        EXPECT_EQ(joined.value()->features[i].values.back(), Value{joinRef[i]["c"].get<int64_t>()}) << i;
        // Adds one for each point with at least one match, however many squares it touches.
        touching += joinRef[i]["c"].get<int>() > 0;
    }
    EXPECT_EQ(int(vesk::geoprocessing::spatialJoin(t, b, false).value()->features.size()), touching);

    FeatureSet bad = layer("bad", GeometryKind::Polygon, {}, {});
    // Each ring visits its corners in an order that makes the first and third edges cross. For i =
    // 0 that leaves two triangles of area 1 each. The bow-ties are 2 wide and 3 apart, so none
    // touches the next, and the growing corner makes the others lopsided.
    for (int i = 0; i < 8; ++i) {
        const double x = 3.0 * i;
        bad.features.push_back(feature(i + 1, makePolygon({{x, 0}, {x + 2, 2 + 0.1 * i}, {x + 2, 0}, {x, 2}})));
    }
    // One valid square among the eight bow-ties: it must come back as well, but not be counted as
    // repaired.
    bad.features.push_back(feature(20, rect(0, 5, 1, 6)));
    const fs::path pbad = save(bad);
    const auto repaired = vesk::geoprocessing::repairGeometries(bad);
    // NOT gives 1 for an invalid geometry and 0 for a valid one, so the sum counts the invalid
    // ones: 8 here, and the expected warning starts with that number.
    const auto repairRef = query(pbad, "SELECT count(*) AS n, sum(ST_Area(ST_MakeValid(geometry))) AS area, "
                                       "sum(NOT ST_IsValid(geometry)) AS invalid FROM bad");
    EXPECT_EQ(int(repaired.value()->features.size()), repairRef.at(0)["n"].get<int>());
    EXPECT_NEAR(planarArea(*repaired.value()), number(repairRef.at(0)["area"]), 1e-9);
    EXPECT_EQ(repaired.warnings().at(0), std::to_string(repairRef.at(0)["invalid"].get<int>()) + " geometries repaired");

    // SpatiaLite widens its frame by a share of the larger side; the cells
    // are cut to ours: the points' box widened by a tenth of each side.
    const auto cells = vesk::geoprocessing::thiessenPolygons(t);
    const std::string frame = "BuildMbr(MbrMinX(e) - 0.1 * (MbrMaxX(e) - MbrMinX(e)), MbrMinY(e) - 0.1 * (MbrMaxY(e) - "
                              "MbrMinY(e)), MbrMaxX(e) + 0.1 * (MbrMaxX(e) - MbrMinX(e)), MbrMaxY(e) + 0.1 * "
                              "(MbrMaxY(e) - MbrMinY(e)))";
    const auto cellRef =
        query(pt, "SELECT ST_NumGeometries(v) AS n, ST_Area(ST_Intersection(v, " + frame + ")) AS area, ST_Area(" + frame +
                      ") AS frame FROM (SELECT VoronojDiagram(ST_Collect(geometry), 0, 20) "
                      "AS v, ST_Envelope(ST_Collect(geometry)) AS e FROM t)");
    ASSERT_TRUE(cells.value()) << cells.error();
    EXPECT_EQ(int(cells.value()->features.size()), cellRef.at(0)["n"].get<int>());
    EXPECT_NEAR(planarArea(*cells.value()), number(cellRef.at(0)["area"]), 1e-9);
    // The cells must also fill the frame: their areas add up to that of the frame itself.
    EXPECT_NEAR(planarArea(*cells.value()), number(cellRef.at(0)["frame"]), 1e-9);
    std::vector<double> ours, theirs;
    for (const Feature &f : cells.value()->features)
        ours.push_back(planarArea(f.geometry));
    // ST_GeometryN takes one cell by its number, counted from one. The fids of the points, 1 to
    // 300, serve as the list of numbers, and the WHERE clause stops at the last cell.
    const auto each = query(pt, "SELECT ST_Area(ST_Intersection(ST_GeometryN(v, i.value), " + frame +
                                    ")) AS area FROM (SELECT VoronojDiagram(ST_Collect(geometry), 0, 20) AS v, "
                                    "ST_Envelope(ST_Collect(geometry)) AS e FROM t), (SELECT fid AS value FROM t) AS i "
                                    "WHERE i.value <= ST_NumGeometries(v)");
    for (const auto &row : each)
        theirs.push_back(number(row["area"]));
    // The two lists need not name the cells in the same order, so the areas are sorted and
    // compared by rank.
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    ASSERT_EQ(ours.size(), theirs.size());
    for (std::size_t i = 0; i < ours.size(); ++i)
        EXPECT_NEAR(ours[i], theirs[i], 1e-9) << i;
}

TEST_F(OverlayReference, BuffersAgainstUtmBuffers)
{
    // Each point lies on the central meridian of its UTM zone. Lengths are scaled by 0.9996 there,
    // so a circle of 2500 m drawn in UTM and one drawn on the ground differ by about 0.08 % in
    // area, well inside the 0.5 % allowed.
    const struct {
        double lon, lat;
        int epsg;
    } places[] = {{15, 0.5, 32633}, {9, 45, 32632}, {-3, 60, 32630}, {147, -42, 32755}};
    for (const auto &p : places) {
        FeatureSet one = layer("one", GeometryKind::Point, {}, {feature(1, makePoint(p.lon, p.lat))});
        const fs::path path = save(one);
        // ST_Buffer's 16 is the number of segments in a quarter circle, so the reference is a
        // 64-sided polygon, about 0.16 % smaller than the true circle.
        const auto ref = query(path, "SELECT ST_Area(ST_Buffer(ST_Transform(SetSRID(geometry, 4326), " + std::to_string(p.epsg) +
                                         "), 2500, 16)) AS area FROM one");
        const vesk::geoprocessing::OpResult ours = vesk::geoprocessing::buffer(one, 2500, 16, false);
        ASSERT_TRUE(ours.value() && ours.value()->features.size() == 1);
        // Our buffer measured in the same UTM zone.
        std::unique_ptr<OGRGeometry> g = toOgr(ours.value()->features[0].geometry);
        OGRSpatialReference wgs84, utm;
        wgs84.importFromEPSG(4326);
        // EPSG defines 4326 with latitude first. Our geometries hold longitude as x, so without
        // this order the transformation would take the axes the wrong way round.
        wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        utm.importFromEPSG(p.epsg);
        utm.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        std::unique_ptr<OGRCoordinateTransformation> t(OGRCreateCoordinateTransformation(&wgs84, &utm));
        // Transforms g in place; from here on its coordinates are metres and the area is in square
        // metres.
        ASSERT_EQ(g->transform(t.get()), OGRERR_NONE);
        const double area = g->toPolygon()->get_Area();
        const double expected = number(ref.at(0)["area"]);
        // The bound grows with the area: a circle of 2500 m has about 19.6 km², so some 98000 m²
        // of difference is allowed.
        EXPECT_NEAR(area, expected, expected * 0.005) << p.lon << " " << p.lat;
    }
}

TEST_F(OverlayReference, SelfCrossingPolygonsBufferAsMadeValid)
{
    // A bow-tie's buffer against SpatiaLite's ST_MakeValid, then ST_Buffer
    // in UTM: both lobes count.
    FeatureSet bow = layer("bow", GeometryKind::Polygon, {},
                           {feature(1, makePolygon({{9.00, 45.00}, {9.02, 45.02}, {9.02, 45.00}, {9.00, 45.02}}))});
    const fs::path path = save(bow);
    // ST_MakeValid comes before the projection and the buffer, so the reference buffers two proper
    // triangles instead of a ring that crosses itself.
    const auto ref = query(path, "SELECT ST_Area(ST_Buffer(ST_Transform(ST_MakeValid(SetSRID(geometry, 4326)), "
                                 "32632), 100, 16)) AS area FROM bow");
    ASSERT_EQ(ref.size(), 1u);
    const vesk::geoprocessing::OpResult ours = vesk::geoprocessing::buffer(bow, 100, 16, false);
    ASSERT_TRUE(ours.value() && ours.value()->features.size() == 1) << ours.error();
    std::unique_ptr<OGRGeometry> g = toOgr(ours.value()->features[0].geometry);
    OGRSpatialReference wgs84, utm;
    wgs84.importFromEPSG(4326);
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    utm.importFromEPSG(32632);
    utm.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<OGRCoordinateTransformation> t(OGRCreateCoordinateTransformation(&wgs84, &utm));
    ASSERT_EQ(g->transform(t.get()), OGRERR_NONE);
    const double area = OGR_G_Area(OGRGeometry::ToHandle(g.get())); // a polygon or a multipolygon
    const double expected = number(ref.at(0)["area"]);
    // The lobes are of nearly equal size, so a buffer that lost one of them would miss this bound
    // by far.
    EXPECT_NEAR(area, expected, expected * 0.005);
}
