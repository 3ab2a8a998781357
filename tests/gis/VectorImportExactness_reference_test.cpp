// Import checked value for value against ogr2ogr's own reading of the same
// GeoPackage: reserved room for points, and every shape a geometry takes.
#include "tests/gis/VectorImportFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

using namespace vesk::gis;
using namespace vesk::test;
using namespace vesk::test::gis;
using namespace vesk::test::vectorimport;
namespace fs = std::filesystem;

namespace {

// The values of `got`, of a feature of `set`, checked against the
// properties ogr2ogr gives for it.
void expectValues(const FeatureSet &set, const Feature &got, const nlohmann::json &properties, std::size_t i)
{
    // This ASSERT ends this helper but not the test that called it, so a caller's loop goes on to
    // the next feature. It keeps got.values[f] in range below.
    ASSERT_EQ(got.values.size(), set.fields.size()) << i;
    for (std::size_t f = 0; f < set.fields.size(); ++f) {
        // The field name must be a key of the properties: operator[] on a const json object does
        // not insert a missing key, and reading one is undefined.
        const nlohmann::json &value = properties[set.fields[f].name];
        // Null is tested first and whole numbers before other numbers, as the last branch takes
        // whatever is left as a double. The fixtures write ratio as i + ".25" or ".125", never
        // whole, so a Double column does not end up in the integer branch.
        if (value.is_null()) {
            EXPECT_TRUE(isNull(got.values[f])) << i << " " << set.fields[f].name;
        } else if (value.is_string()) {
            EXPECT_EQ(textOf(got.values[f]), value.get<std::string>()) << i;
        } else if (value.is_boolean()) {
            // Comparing whole Values checks the held type along with the value, so a flag that
            // arrived as the integer 1 would not equal true.
            EXPECT_EQ(got.values[f], Value{value.get<bool>()}) << i;
        } else if (value.is_number_integer()) {
            EXPECT_EQ(got.values[f], Value{value.get<int64_t>()}) << i;
        } else {
            EXPECT_EQ(got.values[f], Value{value.get<double>()}) << i;
        }
    }
}

} // namespace

// A GeoPackage point layer read into room reserved from the file's own
// feature count: every field, value, null and the order exactly as
// ogr2ogr's reading of the same file gives them, whether the count the file
// claims is right, too large (a hostile file claiming a trillion) or too
// small.
TEST_F(VectorImport, PointLayerReadIntoReservedRoomKeepsEveryValue)
{
    std::string features;
    for (int i = 0; i < 3000; ++i) {
        if (i)
            features += ",\n";
        // For i = 1 the JSON text reads back as p1 "q" ü, so quotes and a non-ASCII letter go
        // through the whole chain. Every seventh name, from i = 0 on, is null.
        const std::string name = i % 7 == 0 ? "null" : "\"p" + std::to_string(i) + " \\\"q\\\" ü\"";
        const std::string ratio = i % 5 == 0 ? "null" : std::to_string(i) + ".25";
        // n runs from -9000 to 11993, so both signs occur. The position comes from i % 100 and the
        // integer division i / 100: i = 250 gives lon 50 * 0.5 - 20 = 5 and lat 2 * 0.25 + 10 =
        // 10.5. Multiples of 0.25 survive the six decimals of std::to_string and are exact as
        // doubles, which the equality checks below rely on.
        features += R"({"type":"Feature","properties":{"name":)" + name + R"(,"n":)" + std::to_string(i * 7 - 9000) +
                    R"(,"ratio":)" + ratio + R"(,"flag":)" + (i % 2 ? "true" : "false") +
                    R"(},"geometry":{"type":"Point","coordinates":[)" + std::to_string(i % 100 * 0.5 - 20) + "," +
                    std::to_string(i / 100 * 0.25 + 10) + "]}}";
    }
    const fs::path source = write("many.geojson", R"({"type":"FeatureCollection","features":[)" + features + "]}");
    const fs::path gpkg = dir / "many.gpkg";
    makeWithOgr2ogr(source, gpkg, "GPKG", "-nln many");
    // Read once, before any claimed count is written into the file, so the three rounds are held
    // against the same untouched reading.
    const nlohmann::json expected = ogrFeatures(gpkg);
    ASSERT_EQ(expected["features"].size(), 3000u);

    // The rounds share one file and build on each other: the first leaves the count as ogr2ogr
    // wrote it, and each later claim overwrites the one before.
    for (const char *claim : {"", "1000000000000", "10"}) {
        SCOPED_TRACE(std::string("claimed count: ") + claim);
        if (*claim)
            ASSERT_EQ(runTool("ogrinfo -q " + shellQuote(gpkg.string()) + " -sql " +
                              shellQuote(std::string("UPDATE gpkg_ogr_contents SET feature_count = ") + claim)),
                      0);
        const ImportResult result = openDataFile(gpkg.string());
        ASSERT_TRUE(result.error().empty()) << result.error();
        ASSERT_EQ(result.valueOrDefault().size(), 1u);
        const FeatureSet &set = result.valueOrDefault()[0];
        // The checks by index below rely on the fields keeping the order of the GeoJSON
        // properties: name, n, ratio, flag.
        ASSERT_EQ(set.fields.size(), 4u);
        EXPECT_EQ(set.fields[0].type, FieldType::Text);
        EXPECT_EQ(set.fields[1].type, FieldType::Integer);
        EXPECT_EQ(set.fields[2].type, FieldType::Double);
        EXPECT_EQ(set.fields[3].type, FieldType::Boolean);
        ASSERT_EQ(set.features.size(), 3000u);
        // At most 4024 places may stay reserved for the 3000 features. The claim of 10 tests the
        // other direction, where the list has to grow past what was announced.
        EXPECT_LE(set.features.capacity(), 3000u + 1024u) << "room the file claimed but did not fill is given back";
        for (std::size_t i = 0; i < 3000; ++i) {
            const nlohmann::json &want = expected["features"][i];
            const Feature &got = set.features[i];
            expectValues(set, got, want["properties"], i);
            // at() throws when the part or position is missing, which fails the test instead of
            // reading past the end.
            const Coord c = got.geometry.parts.at(0).at(0);
            EXPECT_EQ(c.lon, want["geometry"]["coordinates"][0].get<double>()) << i;
            EXPECT_EQ(c.lat, want["geometry"]["coordinates"][1].get<double>()) << i;
        }
    }
}

namespace {

// What a GeoJSON geometry written by ogr2ogr holds, in the program's form:
// points and lines as parts (a 2D position has a NaN altitude), polygons as
// open rings.
struct ExpectedShape {
    GeometryKind kind = GeometryKind::None;
    std::vector<std::vector<Coord>> parts;
    std::vector<std::vector<std::vector<Coord>>> polygons;
};

Coord coordFromJson(const nlohmann::json &position)
{
    // GeoJSON puts longitude first, then latitude, the same order in which Coord is filled here.
    // The altitude keeps its default unless a third number follows.
    Coord c{position.at(0).get<double>(), position.at(1).get<double>()};
    if (position.size() > 2)
        c.alt = position.at(2).get<double>();
    return c;
}

std::vector<Coord> pathFromJson(const nlohmann::json &positions)
{
    std::vector<Coord> path;
    for (const nlohmann::json &position : positions)
        path.push_back(coordFromJson(position));
    return path;
}

std::vector<std::vector<Coord>> ringsFromJson(const nlohmann::json &rings)
{
    std::vector<std::vector<Coord>> open;
    for (const nlohmann::json &ring : rings) {
        open.push_back(pathFromJson(ring));
        // GeoJSON repeats a ring's first position at its end, and the program's rings do not. The
        // ring 0,0 10,0 10,10 0,10 0,0 therefore becomes four positions. The ring must not be
        // empty, since pop_back on an empty vector is undefined.
        open.back().pop_back();
    }
    return open;
}

ExpectedShape shapeFromJson(const nlohmann::json &geometry)
{
    ExpectedShape shape;
    const std::string type = geometry.at("type").get<std::string>();
    // at() throws for a geometry without coordinates, so a GeometryCollection or a null geometry
    // cannot be passed here; the large-layer test, which has both, compares its positions
    // directly.
    const nlohmann::json &coordinates = geometry.at("coordinates");
    if (type == "Point") {
        shape.kind = GeometryKind::Point;
        shape.parts = {{coordFromJson(coordinates)}};
    } else if (type == "MultiPoint") {
        shape.kind = GeometryKind::Point;
        // All positions of a MultiPoint go into one part, so three points make one part of three
        // positions. A MultiLineString instead gets one part per line.
        shape.parts = {pathFromJson(coordinates)};
    } else if (type == "LineString") {
        shape.kind = GeometryKind::Line;
        shape.parts = {pathFromJson(coordinates)};
    } else if (type == "MultiLineString") {
        shape.kind = GeometryKind::Line;
        for (const nlohmann::json &line : coordinates)
            shape.parts.push_back(pathFromJson(line));
    } else if (type == "Polygon") {
        shape.kind = GeometryKind::Polygon;
        // One polygon whose rings are the outer ring followed by its holes; the sample with two
        // holes gives one polygon of three rings.
        shape.polygons = {ringsFromJson(coordinates)};
    } else if (type == "MultiPolygon") {
        shape.kind = GeometryKind::Polygon;
        for (const nlohmann::json &polygon : coordinates)
            shape.polygons.push_back(ringsFromJson(polygon));
    }
    return shape;
}

// Equal positions, NaN altitudes equal to NaN.
bool samePosition(const Coord &a, const Coord &b)
{
    // NaN is unequal to itself, so two missing altitudes need their own test. A missing altitude
    // against 412.5 still counts as different.
    return a.lon == b.lon && a.lat == b.lat && (a.alt == b.alt || (std::isnan(a.alt) && std::isnan(b.alt)));
}

// Got is a template parameter because this takes both a geometry's list of parts and one polygon's
// list of rings, which are the program's own list types and do not turn into std::vector by
// themselves. Sizes are compared before any indexing, and the first difference found is returned
// as the failure text.
template <class Got>
::testing::AssertionResult samePaths(const Got &got, const std::vector<std::vector<Coord>> &want)
{
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << got.size() << " parts or rings, expected " << want.size();
    for (std::size_t p = 0; p < want.size(); ++p) {
        if (got[p].size() != want[p].size())
            return ::testing::AssertionFailure()
                   << "part " << p << ": " << got[p].size() << " positions, expected " << want[p].size();
        for (std::size_t i = 0; i < want[p].size(); ++i)
            if (!samePosition(got[p][i], want[p][i]))
                return ::testing::AssertionFailure() << "part " << p << " position " << i << " differs";
    }
    return ::testing::AssertionSuccess();
}

} // namespace

// A GeoPackage with points with and without altitude, several points in
// one feature, lines of several parts and polygons with holes arrives with
// every field, value and position exactly as ogr2ogr reads the same file.
TEST_F(VectorImport, EveryShapeAndValueArrivesExactly)
{
    std::string features;
    // Entries 0 to 2 are points, 3 and 4 lines, 5 and 6 polygons, which is why three sets are
    // expected from the one layer. The coordinates are all exact in binary, so they can be
    // compared with ==.
    const char *shapes[] = {
        R"({"type":"Point","coordinates":[8.5,47.25]})",
        R"({"type":"Point","coordinates":[-122.4375,37.75,412.5]})",
        R"({"type":"MultiPoint","coordinates":[[1,2],[3.125,4.5],[-5,-6]]})",
        R"({"type":"LineString","coordinates":[[0,0],[1,0.5],[2,0.25]]})",
        R"({"type":"MultiLineString","coordinates":[[[0,0],[1,1]],[[5,5],[6,6],[7,7.5]],[[9,9],[9.5,9.5]]]})",
        R"({"type":"Polygon","coordinates":[[[0,0],[10,0],[10,10],[0,10],[0,0]],[[2,2],[4,2],[4,4],[2,2]],[[6,6],[8,6],[8,8],[6,6]]]})",
        R"({"type":"MultiPolygon","coordinates":[[[[0,0],[1,0],[1,1],[0,0]]],[[[20,20],[30,20],[30,30],[20,30],[20,20]],[[22,22],[24,22],[24,24],[22,22]]]]})",
    };
    // Each of the seven shapes occurs 100 times. The cycles of 9, 5 and 2 for name, ratio and flag
    // share no factor with 7, so every shape meets null and filled values and both flags.
    const int count = 700;
    for (int i = 0; i < count; ++i) {
        if (i)
            features += ",\n";
        const std::string name = i % 9 == 0 ? "null" : "\"f" + std::to_string(i) + " ü \\\"q\\\"\"";
        const std::string ratio = i % 5 == 0 ? "null" : std::to_string(i) + ".125";
        // n needs 64 bits: it starts at -90000000000 for i = 0 and reaches 609000004893 for i =
        // 699, so a value cut to 32 bits would show up.
        features += R"({"type":"Feature","properties":{"key":)" + std::to_string(i) + R"(,"name":)" + name + R"(,"n":)" +
                    std::to_string(int64_t(i) * 1000000007LL - 90000000000LL) + R"(,"ratio":)" + ratio + R"(,"flag":)" +
                    (i % 2 ? "true" : "false") + R"(},"geometry":)" + shapes[i % 7] + "}";
    }
    const fs::path source = write("shapes.geojson", R"({"type":"FeatureCollection","features":[)" + features + "]}");
    const fs::path gpkg = dir / "shapes.gpkg";
    // The generic type GEOMETRY lets the single layer take points, lines and polygons together.
    makeWithOgr2ogr(source, gpkg, "GPKG", "-nln shapes -nlt GEOMETRY");
    const nlohmann::json expected = ogrFeatures(gpkg);
    ASSERT_EQ(expected["features"].size(), std::size_t(count));

    const ImportResult result = openDataFile(gpkg.string());
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_EQ(result.valueOrDefault().size(), 3u);
    // Counts features over all sets. The loops below check just what arrived, so without the final
    // comparison with count a dropped feature would go unnoticed.
    std::size_t seen = 0;
    for (const FeatureSet &set : result.valueOrDefault()) {
        SCOPED_TRACE(set.name);
        ASSERT_EQ(set.fields.size(), 5u);
        const int key = set.fieldIndex("key");
        ASSERT_GE(key, 0);
        for (const Feature &got : set.features) {
            ASSERT_EQ(got.values.size(), 5u);
            // Checked before std::get, which throws if the value holds another type.
            ASSERT_EQ(got.values[key].index(), 2u);
            const int64_t k = std::get<int64_t>(got.values[key]);
            ASSERT_TRUE(k >= 0 && k < count);
            // The sets split the file's order by kind, so a feature is matched through its key,
            // which equals its position in the expected list; the check on the next line confirms
            // that.
            const nlohmann::json &want = expected["features"][std::size_t(k)];
            ASSERT_EQ(want["properties"]["key"].get<int64_t>(), k);
            ++seen;
            // The source gives no ids, so the FIDs were numbered from 1 in writing order: key 0
            // has id 1.
            EXPECT_EQ(got.id, k + 1) << "the GeoPackage's own feature id";
            for (std::size_t f = 0; f < set.fields.size(); ++f) {
                const nlohmann::json &value = want["properties"][set.fields[f].name];
                if (value.is_null())
                    EXPECT_EQ(got.values[f].index(), 0u) << k << " " << set.fields[f].name;
                else if (value.is_string())
                    EXPECT_EQ(got.values[f], Value{value.get<std::string>()}) << k;
                else if (value.is_boolean())
                    EXPECT_EQ(got.values[f], Value{value.get<bool>()}) << k;
                else if (value.is_number_integer())
                    EXPECT_EQ(got.values[f], Value{value.get<int64_t>()}) << k;
                else
                    EXPECT_EQ(got.values[f], Value{value.get<double>()}) << k;
            }
            const ExpectedShape shape = shapeFromJson(want["geometry"]);
            EXPECT_EQ(set.kind, shape.kind) << k;
            EXPECT_EQ(got.geometry.kind, shape.kind) << k;
            // For polygons shape.parts is empty, so this also demands that no stray parts arrive;
            // the size check below does the same for polygons of points and lines.
            EXPECT_TRUE(samePaths(got.geometry.parts, shape.parts)) << k;
            ASSERT_EQ(got.geometry.polygons.size(), shape.polygons.size()) << k;
            for (std::size_t p = 0; p < shape.polygons.size(); ++p)
                EXPECT_TRUE(samePaths(got.geometry.polygons[p], shape.polygons[p])) << k << " polygon " << p;
        }
    }
    EXPECT_EQ(seen, std::size_t(count));
}

// A GeoPackage layer large enough to be read by several readers at once,
// with gaps in its FIDs, points, lines, features of both kinds, features
// without geometry and texts long enough to count against the limits:
// every feature arrives in its set in the file's order with its FID, every
// value and position exactly as ogr2ogr reads the same file; with the text
// limit at exactly what the layer holds it loads the same, one byte less
// and it is refused with the sentence, as it is past the limit of
// everything.
TEST_F(VectorImport, ALargeGeoPackageReadInPartsArrivesInOrderAndExactly)
{
    constexpr int kCount = 150000;
    std::string features;
    // About 25.5 MB up front, so the text does not have to be moved again and again while it
    // grows.
    features.reserve(std::size_t(kCount) * 170);
    for (int i = 0; i < kCount; ++i) {
        if (i)
            features += ",\n";
        const std::string x = std::to_string(i % 1000 * 0.003 + 6.0), y = std::to_string(i / 1000 * 0.002 + 45.5);
        std::string geometry = R"({"type":"Point","coordinates":[)" + x + "," + y + "]}";
        // The order of the branches decides where the conditions overlap: i = 338 gets no
        // geometry, but i = 2003, which also leaves 5 when divided by 333, ends in 3 and becomes a
        // line. The line's second position is the first with x and y swapped.
        if (i % 10 == 3)
            geometry = R"({"type":"LineString","coordinates":[[)" + x + "," + y + "],[" + y + "," + x + "]]}";
        else if (i % 50 == 7)
            geometry = R"({"type":"GeometryCollection","geometries":[{"type":"Point","coordinates":[)" + x + "," + y +
                       R"(]},{"type":"LineString","coordinates":[[1,2],[)" + x + "," + y + "]]}]}";
        else if (i % 333 == 5)
            geometry = "null";
        const std::string note = i % 10 == 0 ? "\"a note long enough to be held apart " + std::to_string(i) + "\"" : "null";
        const std::string ratio = i % 5 == 0 ? "null" : std::to_string(i) + ".25";
        features += R"({"type":"Feature","properties":{"n":)" + std::to_string(i) + R"(,"note":)" + note + R"(,"ratio":)" +
                    ratio + R"(},"geometry":)" + geometry + "}";
    }
    const fs::path source = write("large.geojson", R"({"type":"FeatureCollection","features":[)" + features + "]}");
    features.clear();
    const fs::path gpkg = dir / "large.gpkg";
    makeWithOgr2ogr(source, gpkg, "GPKG", "-nln large");
    // Removes FIDs 997, 1994 and so on, 150 rows in all, leaving 149850. From the first gap on, a
    // feature's place in the file no longer gives its FID.
    ASSERT_EQ(runTool("ogrinfo -q " + shellQuote(gpkg.string()) + " -sql " + shellQuote("DELETE FROM large WHERE fid % 997 = 0")),
              0);
    const nlohmann::json expected = ogrFeatures(gpkg);
    ASSERT_GT(expected["features"].size(), std::size_t(kCount) * 99 / 100);

    const ImportResult result = openDataFile(gpkg.string());
    ASSERT_TRUE(result.error().empty()) << result.error();
    ASSERT_EQ(result.valueOrDefault().size(), 2u);
    const FeatureSet &points = result.valueOrDefault()[0];
    const FeatureSet &lines = result.valueOrDefault()[1];
    EXPECT_EQ(points.name, "large (points)");
    EXPECT_EQ(lines.name, "large (lines)");
    // p and l are the next unread places in the two sets. Each moves on only when the expected
    // feature belongs to its set, so one walk in file order checks the order of both. held adds up
    // the text the limit is tested with: for i = 10 the note has 38 bytes and adds 54. The feature
    // with i = 1670 has a note but no geometry; it adds to held while moving neither place.
    std::size_t p = 0, l = 0, held = 0;
    for (std::size_t i = 0; i < expected["features"].size(); ++i) {
        const nlohmann::json &want = expected["features"][i];
        const nlohmann::json &geometry = want["geometry"];
        const std::string type = geometry.is_null() ? "" : geometry["type"].get<std::string>();
        // A GeometryCollection counts as both kinds, so the same feature, with the same id and
        // values, is expected once in each set.
        const bool point = type == "Point" || type == "GeometryCollection";
        const bool line = type == "LineString" || type == "GeometryCollection";
        // A feature without geometry is read too; one of both kinds holds
        // its texts twice.
        if (const nlohmann::json &note = want["properties"]["note"]; note.is_string())
            held += (note.get<std::string>().size() + 16) * (point && line ? 2 : 1);
        const int64_t n = want["properties"]["n"].get<int64_t>();
        if (point) {
            ASSERT_LT(p, points.features.size());
            const Feature &got = points.features[p++];
            // The id is derived from n, not from i, because the deleted rows shift i: the expected
            // entry 996 holds n = 997 and so FID 998.
            EXPECT_EQ(got.id, n + 1) << i;
            expectValues(points, got, want["properties"], i);
            const nlohmann::json &at = type == "Point" ? geometry["coordinates"] : geometry["geometries"][0]["coordinates"];
            const Coord c = got.geometry.parts.at(0).at(0);
            EXPECT_EQ(c.lon, at[0].get<double>()) << i;
            EXPECT_EQ(c.lat, at[1].get<double>()) << i;
        }
        if (line) {
            ASSERT_LT(l, lines.features.size());
            const Feature &got = lines.features[l++];
            EXPECT_EQ(got.id, n + 1) << i;
            expectValues(lines, got, want["properties"], i);
            const nlohmann::json &path =
                type == "LineString" ? geometry["coordinates"] : geometry["geometries"][1]["coordinates"];
            ASSERT_EQ(got.geometry.parts.at(0).size(), 2u) << i;
            // Index 1 is the second position, which holds the varying numbers in both cases: y, x
            // for a plain line and x, y for the line in a collection.
            EXPECT_EQ(got.geometry.parts[0][1].lon, path[1][0].get<double>()) << i;
            EXPECT_EQ(got.geometry.parts[0][1].lat, path[1][1].get<double>()) << i;
        }
    }
    // Both sets must be used up, otherwise they hold features the expected reading does not have.
    EXPECT_EQ(p, points.features.size());
    EXPECT_EQ(l, lines.features.size());

    // The limit is inclusive. Loading at held and refusing at held - 1 pins the importer's tally
    // to the exact byte, so counting one byte more or less fails one of the two.
    const ImportResult atLimit = openDataFile(gpkg.string(), ImportLimits{held, kMaxImportBytes});
    ASSERT_TRUE(atLimit.ok()) << atLimit.error();
    ASSERT_EQ(atLimit.valueOrDefault().size(), 2u);
    EXPECT_EQ(atLimit.valueOrDefault()[0].features.size(), points.features.size());
    const ImportResult refused = openDataFile(gpkg.string(), ImportLimits{held - 1, kMaxImportBytes});
    EXPECT_EQ(refused.error(), "the file holds more attribute text than the " + std::to_string(held - 1) +
                                   " bytes VESK Dididovevov reads from one file; it was not opened");
    // A refusal carries no value at all, not even the features read before the limit was passed.
    EXPECT_FALSE(refused.hasValue());
    // The text limit goes back to kMaxImportTextBytes, so it is the second limit, 1 << 20 bytes or
    // the 1 MB in the sentence, that stops this import.
    const ImportResult tooMany = openDataFile(gpkg.string(), ImportLimits{kMaxImportTextBytes, std::size_t(1) << 20});
    EXPECT_EQ(tooMany.error(),
              "the file holds more features and values than the 1 MB VESK Dididovevov reads from one file; it was not opened");
    EXPECT_FALSE(tooMany.hasValue());
}
