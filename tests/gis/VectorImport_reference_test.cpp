// Import of GIS files made with GDAL's own utilities: every format the
// program reads, packages, tables with coordinate columns, projected data,
// pasted text, and broken files.
#include "gis/FileNames.h"
#include "gis/VectorImport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "tests/gis/GisTestTools.h"
#include "tests/support/TestEnvironment.h"

using namespace vesk::gis;
using namespace vesk::test;
using namespace vesk::test::gis;
namespace fs = std::filesystem;

namespace {

// Exercises openDataFile, importSource, listSourceLayers and importText on data made during the
// run, and the file name helpers on plain strings. SetUp runs before the body of a fixture test
// and sets dir, the folder where write puts hand-made bytes and ogr2ogr its conversions. Many
// tests start from kPlaces and hand the result to expectPlaces, which holds it against
// kPlaceCoords and kPlaceNames, so those three must change together. The bulk tests build hundreds
// or thousands of features and compare them with ogr2ogr's JSON of the same file or with the
// strings they wrote.
class VectorImport : public ::testing::Test {
protected:
    // googletest builds a new fixture object and calls this before each test, so dir is set anew
    // before a body runs. The paths of write and of the conversions hang on it.
    void SetUp() override
    {
        VESK_REQUIRE_PROGRAM("ogr2ogr", "gdal-bin");
        useSystemGdalData();
        dir = makeTempDir("import");
    }

    // Creates missing parent folders, so the name may contain subfolders. The full path comes
    // back, which lets a call sit directly inside openDataFile. Bytes travel as a std::string with
    // its length, so binary content with zero bytes, such as a cut GeoPackage, is passed on whole.
    fs::path write(const std::string &name, const std::string &bytes)
    {
        const fs::path path = dir / name;
        fs::create_directories(path.parent_path());
        writeFile(path, bytes);
        return path;
    }

    fs::path dir;
};

// Three named places with a whole number, a real number, a yes/no and a
// date attribute; the source of most fixtures below.
const char *kPlaces = R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"name":"Alpha","count":3,"ratio":0.5,"flag":true,"day":"2024-05-01"},
 "geometry":{"type":"Point","coordinates":[8.5,47.25]}},
{"type":"Feature","properties":{"name":"Brücke","count":-7,"ratio":12.125,"flag":false,"day":"2023-12-31"},
 "geometry":{"type":"Point","coordinates":[-122.4375,37.75]}},
{"type":"Feature","properties":{"name":"Gamma","count":0,"ratio":null,"flag":true,"day":null},
 "geometry":{"type":"Point","coordinates":[151.125,-33.875]}}]})";

// Longitude first, the order of GeoJSON positions.
struct Coords {
    double lon;
    double lat;
};
// Entry i belongs to feature i of kPlaces and to kPlaceNames[i]. The numbers are sums of powers of
// two (-122.4375 is -1959/16), so they are exact as doubles.
const Coords kPlaceCoords[] = {{8.5, 47.25}, {-122.4375, 37.75}, {151.125, -33.875}};
const char *kPlaceNames[] = {"Alpha", "Brücke", "Gamma"};

// Compares by the program's own text form, so a test can hold a value against a plain string
// without naming the type it is stored as.
std::string textOf(const Value &value)
{
    return valueToText(value, -1);
}

// Checks that a result is exactly one point layer with the three places, in any order. A failing
// ASSERT leaves only this helper, not the calling test, so a loop over formats goes on to the next
// one; the text in what tells which call failed. With namesKept false only the positions and the
// number of values are checked.
void expectPlaces(const ImportResult &result, const std::string &expectedName, const std::string &what,
    bool namesKept = true)
{
    // Stops here on an error, since the lines below index into the result.
    ASSERT_TRUE(result.error().empty()) << what << ": " << result.error();
    // The message is only evaluated when the check fails, that is when there is a warning, so
    // front() never meets an empty list.
    EXPECT_TRUE(result.warnings().empty()) << what << ": " << result.warnings().front();
    ASSERT_EQ(result.valueOrDefault().size(), 1u) << what;
    const FeatureSet &set = result.valueOrDefault()[0];
    EXPECT_EQ(set.name, expectedName) << what;
    EXPECT_EQ(set.kind, GeometryKind::Point) << what;
    ASSERT_EQ(set.features.size(), 3u) << what;
    // A negative index means there is no such field; it is tested below, and only where names are
    // expected.
    const int nameField = set.fieldIndex("name");
    // Some writers (FlatGeobuf's spatial index) reorder features: each place
    // is found by its position.
    for (std::size_t i = 0; i < 3; ++i) {
        // The places lie far apart, so one feature can match only one of them. With exactly three
        // features, finding all three places also rules out duplicates: two Alphas and no Gamma
        // would leave this null at i = 2.
        const Feature *found = nullptr;
        for (const Feature &f : set.features) {
            ASSERT_EQ(f.geometry.kind, GeometryKind::Point) << what;
            ASSERT_EQ(f.geometry.parts.size(), 1u) << what;
            ASSERT_EQ(f.geometry.parts[0].size(), 1u) << what;
            const Coord c = f.geometry.parts[0][0];
            // Not every format keeps doubles bit for bit. A millionth of a degree is about 0.11 m
            // of latitude.
            if (std::fabs(c.lon - kPlaceCoords[i].lon) < 1e-6
                && std::fabs(c.lat - kPlaceCoords[i].lat) < 1e-6)
                found = &f;
        }
        ASSERT_NE(found, nullptr) << what << ": no feature at place " << i;
        // Values run parallel to the fields of the set, which is what makes an index from
        // fieldIndex usable on a feature.
        EXPECT_EQ(found->values.size(), set.fields.size()) << what;
        if (namesKept) {
            ASSERT_GE(nameField, 0) << what;
            EXPECT_EQ(textOf(found->values[nameField]), kPlaceNames[i]) << what;
        }
    }
}

} // namespace

// Converts the same source with one driver after another and expects the same three places each
// time, so a new format needs only a new row in the table.
TEST_F(VectorImport, EveryReadableFormatMadeByOgr2ogr)
{
    const fs::path source = write("source.geojson", kPlaces);
    struct Case {
        // The extension is part of the case: GeoJSON and CSV each appear under two extensions.
        const char *file;
        const char *driver;
        // Further ogr2ogr options. The GPX writer needs its extensions switch to accept fields
        // outside the GPX schema, such as count and ratio; the CSV writer leaves the geometry out
        // unless told to write it, here as X and Y columns.
        const char *arguments;
        // False where the file does not carry the attribute, as with DXF; expectPlaces then goes
        // by position alone.
        bool namesKept;
    };
    // The rows share one folder and the stem places, so a new row must not bring side files with
    // an extension another row already uses.
    const Case cases[] = {
        {"places.geojson", "GeoJSON", "", true},
        {"places.json", "GeoJSON", "", true},
        {"places.kml", "KML", "", true},
        {"places.kmz", "LIBKML", "", true},
        {"places.gpx", "GPX", "-dsco GPX_USE_EXTENSIONS=YES", true},
        {"places.shp", "ESRI Shapefile", "", true},
        {"places.gpkg", "GPKG", "", true},
        {"places.csv", "CSV", "-lco GEOMETRY=AS_XY", true},
        {"places.txt", "CSV", "-lco GEOMETRY=AS_XY", true},
        {"places.fgb", "FlatGeobuf", "", true},
        {"places.tab", "MapInfo File", "", true},
        {"places.gml", "GML", "", true},
        {"places.sqlite", "SQLite", "", true},
        {"places.geojsonl", "GeoJSONSeq", "", true},
        {"places.gdb", "OpenFileGDB", "", true},
        {"places.dxf", "DXF", "", false},
    };
    for (const Case &c : cases) {
        const fs::path target = dir / c.file;
        makeWithOgr2ogr(source, target, c.driver, c.arguments);
        const ImportResult result = openDataFile(target.string());
        // A source of one layer is named after the file; GPX files hold
        // several layers (waypoints, routes, tracks, …), and only the
        // waypoints have features here.
        expectPlaces(
            result, std::string(c.file) == "places.gpx" ? "waypoints" : "places", c.file, c.namesKept);
    }
}

// Uses a GeoPackage because its columns have declared types, so the types checked here come from
// the file and are not guessed from text as in a CSV table.
TEST_F(VectorImport, FieldTypesFromTheSource)
{
    const fs::path source = write("source.geojson", kPlaces);
    const fs::path gpkg = dir / "typed.gpkg";
    makeWithOgr2ogr(source, gpkg, "GPKG");
    const ImportResult result = openDataFile(gpkg.string());
    ASSERT_EQ(result.valueOrDefault().size(), 1u) << result.error();
    const FeatureSet &set = result.valueOrDefault()[0];
    struct Expect {
        const char *field;
        FieldType type;
    };
    for (const Expect &e : {Expect{"name", FieldType::Text}, Expect{"count", FieldType::Integer},
             Expect{"ratio", FieldType::Double}, Expect{"flag", FieldType::Boolean},
             Expect{"day", FieldType::Date}}) {
        // The index is checked before it is used, so a lost field fails with its name instead of
        // reading outside the list.
        const int i = set.fieldIndex(e.field);
        ASSERT_GE(i, 0) << e.field;
        EXPECT_EQ(set.fields[i].type, e.type) << e.field;
    }
    // Relies on the features arriving in the order they were written: Alpha, Brücke, Gamma.
    const Feature &second = set.features[1];
    // std::get throws when the variant holds another type, so these lines check the stored type as
    // well as the value.
    EXPECT_EQ(std::get<int64_t>(second.values[set.fieldIndex("count")]), -7);
    EXPECT_EQ(std::get<double>(second.values[set.fieldIndex("ratio")]), 12.125);
    EXPECT_EQ(std::get<bool>(second.values[set.fieldIndex("flag")]), false);
    // Dates are kept as text with slashes: 2023-12-31 in the source becomes 2023/12/31.
    EXPECT_EQ(std::get<vesk::gis::Text>(second.values[set.fieldIndex("day")]), "2023/12/31");
    const Feature &third = set.features[2];
    // The missing ratio must stay null and not turn into 0, which would be a valid measurement.
    EXPECT_TRUE(isNull(third.values[set.fieldIndex("ratio")]));
    EXPECT_TRUE(isNull(third.values[set.fieldIndex("day")]));
    // GeoPackage ids count from 1.
    EXPECT_EQ(set.features[0].id, 1);
    // Together with the check above this shows that ids follow the writing order, one per feature.
    EXPECT_EQ(set.features[2].id, 3);
}

// One source layer with points and polygons has to come out as two sets. Features 1, 3 and 5 go to
// the points, 2 and 4 to the polygons, and each set keeps the source order among its own.
TEST_F(VectorImport, SplitsLayersByGeometryKind)
{
    const fs::path area = write("area.geojson", R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"k":1},"geometry":{"type":"Point","coordinates":[0,0]}},
{"type":"Feature","properties":{"k":2},"geometry":{"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,0]]]}},
{"type":"Feature","properties":{"k":3},"geometry":{"type":"Point","coordinates":[1,1]}},
{"type":"Feature","properties":{"k":4},"geometry":{"type":"MultiPolygon","coordinates":[[[[5,5],[6,5],[6,6],[5,5]]],[[[7,7],[8,7],[8,8],[7,7]]]]}},
{"type":"Feature","properties":{"k":5},"geometry":{"type":"MultiPoint","coordinates":[[2,2],[3,3]]}}]})");
    const ImportResult result = openDataFile(area.string());
    ASSERT_TRUE(result.error().empty()) << result.error();
    // Two sets from five features: the multi-geometries join the set of their simple kind instead
    // of opening sets of their own.
    ASSERT_EQ(result.valueOrDefault().size(), 2u);
    // The kind is added in brackets because both sets come from the same layer and would otherwise
    // share the name area.
    EXPECT_EQ(result.valueOrDefault()[0].name, "area (points)");
    EXPECT_EQ(result.valueOrDefault()[0].kind, GeometryKind::Point);
    ASSERT_EQ(result.valueOrDefault()[0].features.size(), 3u);
    // The multipoint is one feature of two coordinates in one part.
    const Geometry &multi = result.valueOrDefault()[0].features[2].geometry;
    ASSERT_EQ(multi.parts.size(), 1u);
    EXPECT_EQ(multi.parts[0].size(), 2u);
    EXPECT_EQ(result.valueOrDefault()[1].name, "area (polygons)");
    ASSERT_EQ(result.valueOrDefault()[1].features.size(), 2u);
    // A multipolygon stays one feature with two polygons; splitting it would double its
    // attributes.
    EXPECT_EQ(result.valueOrDefault()[1].features[1].geometry.polygons.size(), 2u);
    // Rings arrive open.
    EXPECT_EQ(result.valueOrDefault()[1].features[0].geometry.polygons[0][0].size(), 3u);
}

// A geometry collection is taken apart by kind. Feature 41 appears among the points with its point
// and among the lines with its line, both times with the same id and attributes, so the two halves
// can still be matched.
TEST_F(VectorImport, MixedCollectionLandsInEachKindUnderOneId)
{
    const fs::path mixed = write("mixed.geojson", R"({"type":"FeatureCollection","features":[
{"type":"Feature","id":41,"properties":{"label":"both"},"geometry":{"type":"GeometryCollection","geometries":[
  {"type":"Point","coordinates":[1,2]},{"type":"LineString","coordinates":[[0,0],[3,3]]}]}},
{"type":"Feature","id":42,"properties":{"label":"line"},"geometry":{"type":"LineString","coordinates":[[5,5],[6,6]]}},
{"type":"Feature","id":43,"properties":{"label":"none"},"geometry":null}]})");
    const ImportResult result = openDataFile(mixed.string());
    ASSERT_EQ(result.valueOrDefault().size(), 2u) << result.error();
    EXPECT_EQ(result.valueOrDefault()[0].name, "mixed (points)");
    EXPECT_EQ(result.valueOrDefault()[1].name, "mixed (lines)");
    ASSERT_EQ(result.valueOrDefault()[0].features.size(), 1u);
    ASSERT_EQ(result.valueOrDefault()[1].features.size(), 2u);
    EXPECT_EQ(result.valueOrDefault()[0].features[0].id, 41);
    EXPECT_EQ(result.valueOrDefault()[1].features[0].id, 41);
    EXPECT_EQ(result.valueOrDefault()[1].features[1].id, 42);
    // label is the only property, hence value 0.
    EXPECT_EQ(textOf(result.valueOrDefault()[0].features[0].values[0]), "both");
    EXPECT_EQ(textOf(result.valueOrDefault()[1].features[0].values[0]), "both");
}

// Covers the two treatments of a missing geometry. In a layer that also has geometries such
// features are dropped; when no feature has one, the layer arrives as a plain table of kind None
// with its rows kept.
TEST_F(VectorImport, FeaturesWithoutGeometry)
{
    std::string text = R"({"type":"FeatureCollection","features":[)";
    for (int i = 0; i < 10; ++i) {
        if (i > 0)
            text += ",";
        // Two of the ten features lose their geometry, one on either side of the middle, so
        // features with a geometry come before, between and after them.
        const bool hasGeometry = i != 3 && i != 7;
        // For i = 2 this gives a feature with n = 2 and a point at [2,0]; for i = 3 the geometry
        // is the bare word null.
        text += R"({"type":"Feature","properties":{"n":)" + std::to_string(i) + R"(},"geometry":)"
            + (hasGeometry ? R"({"type":"Point","coordinates":[)" + std::to_string(i) + ",0]}" : "null")
            + "}";
    }
    text += "]}";
    const ImportResult some = openDataFile(write("ten.geojson", text).string());
    ASSERT_EQ(some.valueOrDefault().size(), 1u) << some.error();
    EXPECT_EQ(some.valueOrDefault()[0].kind, GeometryKind::Point);
    // Ten features less numbers 3 and 7.
    EXPECT_EQ(some.valueOrDefault()[0].features.size(), 8u);

    const ImportResult table = openDataFile(write("table.geojson", R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"n":1},"geometry":null},{"type":"Feature","properties":{"n":2},"geometry":null}]})")
                                                .string());
    ASSERT_EQ(table.valueOrDefault().size(), 1u) << table.error();
    // A single set keeps the plain file stem; no kind is added in brackets.
    EXPECT_EQ(table.valueOrDefault()[0].name, "table");
    EXPECT_EQ(table.valueOrDefault()[0].kind, GeometryKind::None);
    ASSERT_EQ(table.valueOrDefault()[0].features.size(), 2u);
    EXPECT_EQ(table.valueOrDefault()[0].features[1].geometry.kind, GeometryKind::None);
}

// Three kinds of table: coordinate columns give points, a WKT column gives the geometry it spells
// out, and a table with neither stays a table.
TEST_F(VectorImport, CsvTables)
{
    // Latitude stands before longitude here, so the columns must be found by name; reading them by
    // position would swap the axes.
    const fs::path withCoords = write("sites.csv",
        "name,lat,lon,visits,depth\n"
        "North,47.5,8.25,3,1.5\n"
        "South,-33.75,151.5,12,-0.25\n");
    const ImportResult points = openDataFile(withCoords.string());
    ASSERT_EQ(points.valueOrDefault().size(), 1u) << points.error();
    const FeatureSet &set = points.valueOrDefault()[0];
    EXPECT_EQ(set.name, "sites");
    EXPECT_EQ(set.kind, GeometryKind::Point);
    ASSERT_EQ(set.features.size(), 2u);
    // A CSV file declares no types, so they follow from the values: 3 and 12 make visits an
    // integer, 1.5 and -0.25 make depth a real number.
    EXPECT_EQ(set.fields[set.fieldIndex("name")].type, FieldType::Text);
    EXPECT_EQ(set.fields[set.fieldIndex("visits")].type, FieldType::Integer);
    EXPECT_EQ(set.fields[set.fieldIndex("depth")].type, FieldType::Double);
    ASSERT_GE(set.fieldIndex("lat"), 0); // coordinate columns stay fields
    ASSERT_GE(set.fieldIndex("lon"), 0);
    // Compared exactly, which works because 151.5 and -33.75 have exact binary forms.
    EXPECT_EQ(set.features[1].geometry.parts[0][0].lon, 151.5);
    EXPECT_EQ(set.features[1].geometry.parts[0][0].lat, -33.75);

    // The quotes keep the comma inside each WKT text from splitting the column. The .txt extension
    // is read as a table too.
    const fs::path wkt
        = write("shapes.txt", "id,wkt\n1,\"LINESTRING (0 0,1 1)\"\n2,\"LINESTRING (2 2,3 3)\"\n");
    const ImportResult lines = openDataFile(wkt.string());
    ASSERT_EQ(lines.valueOrDefault().size(), 1u) << lines.error();
    EXPECT_EQ(lines.valueOrDefault()[0].kind, GeometryKind::Line);

    // Row B ends right after its comma, which leaves the second column, note, empty.
    const ImportResult table = openDataFile(write("plain.csv", "name,note\nA,first\nB,\n").string());
    ASSERT_EQ(table.valueOrDefault().size(), 1u) << table.error();
    EXPECT_EQ(table.valueOrDefault()[0].kind, GeometryKind::None);
    ASSERT_EQ(table.valueOrDefault()[0].features.size(), 2u);
    EXPECT_TRUE(isNull(table.valueOrDefault()[0].features[1].values[1])); // empty string as null
}

// Sends a point through UTM and back. ogr2ogr converts the degrees to metres and records the
// system in the .prj; the import has to undo this, or the values would be in the hundred thousands
// and millions.
TEST_F(VectorImport, ProjectedShapefileArrivesInLongitudeLatitude)
{
    const fs::path source = write("source.geojson", kPlaces);
    const fs::path shp = dir / "utm.shp";
    // Only the first place lies in UTM zone 32.
    makeWithOgr2ogr(source, shp, "ESRI Shapefile", "-t_srs EPSG:32632 -where \"name = 'Alpha'\"");
    const ImportResult result = openDataFile(shp.string());
    ASSERT_EQ(result.valueOrDefault().size(), 1u) << result.error();
    const Coord c = result.valueOrDefault()[0].features[0].geometry.parts[0][0];
    // The trip through metres costs some rounding; 1e-8 degree is about a millimetre on the
    // ground. Swapped axes would show up at once as 47.25 here.
    EXPECT_NEAR(c.lon, 8.5, 1e-8);
    EXPECT_NEAR(c.lat, 47.25, 1e-8);
}

// Puts one usable and one impossible point into a layer, to show that a single bad feature costs
// only itself and that the loss is counted.
TEST_F(VectorImport, FeaturesOutsideTheProjectionAreLeftOutWithANote)
{
    // In UTM an easting of 500000 marks the central meridian, so the near point must come out at 9
    // degrees east in zone 32. 1e30 metres lies far outside anything the projection can turn back.
    const fs::path csv = write("far.csv", "name,WKT\nnear,\"POINT (500000 5000000)\"\nfar,\"POINT (1e30 1e30)\"\n");
    const fs::path gpkg = dir / "far.gpkg";
    std::string out;
    // The option -a_srs only labels the numbers as UTM zone 32 and leaves them as they are; -t_srs
    // would try to convert them.
    ASSERT_EQ(runTool("ogr2ogr -f GPKG -a_srs EPSG:32632 -nlt POINT " + shellQuote(gpkg.string()) + " "
                      + shellQuote(csv.string()),
                  &out),
        0)
        << out;
    const ImportResult result = openDataFile(gpkg.string());
    ASSERT_EQ(result.valueOrDefault().size(), 1u) << result.error();
    ASSERT_EQ(result.valueOrDefault()[0].features.size(), 1u);
    EXPECT_NEAR(result.valueOrDefault()[0].features[0].geometry.parts[0][0].lon, 9.0, 1e-9);
    // The whole list is compared, so any further warning fails the test as well. The sentence has
    // the same plural form for a count of 1.
    EXPECT_EQ(result.warnings(),
        (std::vector<std::string>{"1 features of \"far\" could not be placed in WGS84 and were left out"}));
}

// A whole layer is given up when its system has no link to the globe. Its coordinates must not be
// passed off as degrees, so nothing arrives and a warning names the layer.
TEST_F(VectorImport, UnconvertibleCoordinateSystemIsLeftOutWithANote)
{
    const fs::path source = write("source.geojson", kPlaces);
    const fs::path shp = dir / "local.shp";
    makeWithOgr2ogr(source, shp, "ESRI Shapefile");
    // Replaces the .prj that the conversion has just written, so it has to come after it. The text
    // describes a local site grid in metres without any tie to longitude and latitude.
    writeFile(dir / "local.prj",
        R"(LOCAL_CS["site grid",LOCAL_DATUM["site",0],UNIT["metre",1],AXIS["X",EAST],AXIS["Y",NORTH]])");
    const ImportResult result = openDataFile(shp.string());
    EXPECT_TRUE(result.valueOrDefault().empty());
    // Skipping the only layer leaves nothing, so the general error applies too; the actual cause
    // is only in the warning.
    EXPECT_EQ(result.error(), "the file holds no features");
    ASSERT_EQ(result.warnings().size(), 1u);
    EXPECT_EQ(result.warnings()[0], "layer \"local\" is in a coordinate system that cannot be converted to WGS84");
}

// Opening or listing a data set must not touch the user's files, not even by rewriting an index or
// a side file.
TEST_F(VectorImport, ReadingAShapefileLeavesItsFilesAlone)
{
    const fs::path source = write("source.geojson", kPlaces);
    const fs::path shp = dir / "keep.shp";
    makeWithOgr2ogr(source, shp, "ESRI Shapefile");
    // With stamps 48 hours old, any rewrite moves the time to the present, a difference no coarse
    // file system clock can hide.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(48);
    for (const char *ext : {".shp", ".shx", ".dbf", ".prj"})
        fs::last_write_time(dir / (std::string("keep") + ext), old);
    expectPlaces(openDataFile(shp.string()), "keep", "shapefile");
    // Runs before the times are compared, so the comparison covers both the import and the layer
    // listing.
    EXPECT_EQ(listSourceLayers(shp.string()).valueOrDefault().size(), 1u);
    for (const char *ext : {".shp", ".shx", ".dbf", ".prj"})
        EXPECT_EQ(fs::last_write_time(dir / (std::string("keep") + ext)), old) << ext;
}

// The .shx only holds the offset and length of each record, which can be worked out from the .shp.
// A shapefile passed on without it must therefore load with all names and positions.
TEST_F(VectorImport, ShapefileWithoutIndexIsRestored)
{
    const fs::path source = write("source.geojson", kPlaces);
    const fs::path shp = dir / "noindex.shp";
    makeWithOgr2ogr(source, shp, "ESRI Shapefile");
    fs::remove(dir / "noindex.shx");
    expectPlaces(openDataFile(shp.string()), "noindex", "shapefile without .shx");
}

// The data file sits one folder down in the archive, and the layer takes the name of the archive,
// bundle, not that of the roads.shp inside.
TEST_F(VectorImport, ZipPackages)
{
    const fs::path source = write("source.geojson", kPlaces);
    fs::create_directories(dir / "pack" / "data");
    makeWithOgr2ogr(source, dir / "pack" / "data" / "roads.shp", "ESRI Shapefile");
    std::string out;
    // Changing into the folder first makes the entries start at data/ and not at the temporary
    // path. Redirecting the error output brings zip's complaints into out for the failure message.
    ASSERT_EQ(
        runCommand("cd " + shellQuote((dir / "pack").string()) + " && zip -qr ../bundle.zip data 2>&1", &out),
        0)
        << out;
    expectPlaces(openDataFile((dir / "bundle.zip").string()), "bundle", "zip with a folder");

    // A zip with no known data file is opened as a whole.
    fs::create_directories(dir / "raw");
    writeFile(dir / "raw" / "notes.txt", "nothing here");
    ASSERT_EQ(
        runCommand("cd " + shellQuote((dir / "raw").string()) + " && zip -q ../raw.zip notes.txt 2>&1", &out),
        0);
    const ImportResult raw = openDataFile((dir / "raw.zip").string());
    // Only the outcome is fixed, an empty list with some error; the wording is left open.
    EXPECT_TRUE(raw.valueOrDefault().empty());
    EXPECT_FALSE(raw.error().empty());
}

// Covers a KML in a subfolder, a package whose main document links to others, and a package
// without any KML.
TEST_F(VectorImport, KmzPackages)
{
    const fs::path source = write("source.geojson", kPlaces);
    // The document is put below files/ so that a search at the top level alone would miss it.
    fs::create_directories(dir / "kmz" / "files");
    makeWithOgr2ogr(source, dir / "kmz" / "files" / "doc.kml", "KML");
    std::string out;
    ASSERT_EQ(
        runCommand("cd " + shellQuote((dir / "kmz").string()) + " && zip -qr ../trip.kmz files 2>&1", &out),
        0);
    expectPlaces(openDataFile((dir / "trip.kmz").string()), "trip", "kmz with a folder");

    // GDAL's KMZ writer puts the features into layer documents that the main
    // document links to.
    makeWithOgr2ogr(source, dir / "linked.kmz", "LIBKML");
    expectPlaces(openDataFile((dir / "linked.kmz").string()), "linked", "kmz with linked layer documents");

    // Holds an image entry only. The name pics.KMZ also checks that the extension is matched
    // without regard to case, since the error expected below is particular to KMZ files.
    fs::create_directories(dir / "pics");
    writeFile(dir / "pics" / "a.png", "\x89PNG\r\n\x1a\n");
    ASSERT_EQ(
        runCommand("cd " + shellQuote((dir / "pics").string()) + " && zip -q ../pics.KMZ a.png 2>&1", &out),
        0);
    const ImportResult images = openDataFile((dir / "pics.KMZ").string());
    EXPECT_EQ(images.error(), "the KMZ holds no KML document");
    EXPECT_TRUE(images.valueOrDefault().empty());
}

// Follows one GeoPackage with four layers through listing, full import and import by layer name,
// and shows where an empty layer is an error and where it is not.
TEST_F(VectorImport, SourcesWithSeveralLayers)
{
    const fs::path source = write("source.geojson", kPlaces);
    const fs::path gpkg = dir / "multi.gpkg";
    // Creates the file; the three calls after it need -update, which adds a layer to the existing
    // file. Their order is the order expected from the listing.
    makeWithOgr2ogr(source, gpkg, "GPKG", "-nln first");
    makeWithOgr2ogr(source, gpkg, "GPKG", "-update -nln second -where \"name <> 'Gamma'\"");
    makeWithOgr2ogr(source, gpkg, "GPKG", "-update -nln third");
    // No place is called nobody, so this layer has its fields but no rows.
    makeWithOgr2ogr(source, gpkg, "GPKG", "-update -nln vacant -where \"name = 'nobody'\"");

    const auto listed = listSourceLayers(gpkg.string());
    // The empty layer is listed as well; only the import passes over it.
    EXPECT_EQ(listed.valueOrDefault(), (std::vector<std::string>{"first", "second", "third", "vacant"}));
    EXPECT_TRUE(listed.ok());

    // A layer without features adds nothing and is no failure.
    const ImportResult all = openDataFile(gpkg.string());
    // Four layers listed, three returned: vacant is passed over without an error or a warning,
    // because the others supply features.
    ASSERT_EQ(all.valueOrDefault().size(), 3u);
    EXPECT_TRUE(all.error().empty()) << all.error();
    EXPECT_TRUE(all.warnings().empty());
    EXPECT_EQ(all.valueOrDefault()[0].name, "first");
    EXPECT_EQ(all.valueOrDefault()[2].name, "third");
    // The same layer asked for alone leaves the result empty, and then it is an error.
    const ImportResult vacant = importSource(gpkg.string(), "vacant");
    EXPECT_TRUE(vacant.valueOrDefault().empty());
    EXPECT_EQ(vacant.error(), "the file holds no features");

    const ImportResult second = importSource(gpkg.string(), "second");
    ASSERT_EQ(second.valueOrDefault().size(), 1u) << second.error();
    EXPECT_EQ(second.valueOrDefault()[0].name, "second");
    // Gamma was filtered out when the layer was written, leaving two of three.
    EXPECT_EQ(second.valueOrDefault()[0].features.size(), 2u);

    // Layer names are matched with regard to case. A name that matches nothing gives the same
    // error as a layer without features.
    const ImportResult missing = importSource(gpkg.string(), "SECOND");
    EXPECT_EQ(missing.error(), "the file holds no features");

    // Without a layer name importSource leaves the set unnamed. openDataFile, in contrast, names a
    // single layer after the file.
    const ImportResult single = importSource((dir / "source.geojson").string(), "");
    ASSERT_EQ(single.valueOrDefault().size(), 1u);
    EXPECT_EQ(single.valueOrDefault()[0].name, "");

    // This file was never written. Listing has to report that as an error and not as a source
    // without layers.
    const auto nothing = listSourceLayers((dir / "nothing.gpkg").string());
    EXPECT_TRUE(nothing.valueOrDefault().empty());
    EXPECT_FALSE(nothing.error().empty());
}

// The ids 10 and 20 cannot come from counting features, so they must have been taken from the
// file.
TEST_F(VectorImport, FeatureIdsFromTheSourceOrTheReadingOrder)
{
    const fs::path withIds = write("ids.geojson", R"({"type":"FeatureCollection","features":[
{"type":"Feature","id":10,"properties":{},"geometry":{"type":"Point","coordinates":[0,0]}},
{"type":"Feature","id":20,"properties":{},"geometry":{"type":"Point","coordinates":[1,1]}}]})");
    const ImportResult kept = openDataFile(withIds.string());
    ASSERT_EQ(kept.valueOrDefault().size(), 1u);
    EXPECT_EQ(kept.valueOrDefault()[0].features[0].id, 10);
    EXPECT_EQ(kept.valueOrDefault()[0].features[1].id, 20);
}

// importText gets the text and a hint, which may be a file name, a path or empty. The test covers
// how the reader is chosen, how the layers are named and what happens when the text holds nothing.
TEST_F(VectorImport, PastedText)
{
    struct Case {
        const char *what;
        std::string text;
        // Empty when nothing is known about where the text came from.
        std::string hint;
        // Not compared for rows with gpx in their description, whose layers bring their own names.
        std::string expectedName;
        GeometryKind kind;
    };
    // Starts with a line break and spaces, so a check of the very first character for an angle
    // bracket would not recognise it.
    const std::string kml
        = "\n  <kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document><Placemark><name>P</name>"
          "<Point><coordinates>8.5,47.25</coordinates></Point></Placemark></Document></kml>";
    // One waypoint and one track of two points, enough to fill three of the layers a GPX file has.
    const std::string gpx
        = "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"t\" "
          "xmlns=\"http://www.topografix.com/GPX/1/1\"><wpt lat=\"47.25\" lon=\"8.5\"><name>W</name>"
          "</wpt><trk><trkseg><trkpt lat=\"1\" lon=\"2\"/><trkpt lat=\"3\" lon=\"4\"/></trkseg></trk></gpx>";
    const std::string geojson
        = R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"a":1},"geometry":{"type":"Point","coordinates":[8.5,47.25]}}]})";
    // The hint /downloads/found.geojson shows that both the folder and the extension are cut off
    // for the name, leaving found.
    const Case cases[] = {
        {"kml after white space", kml, "", "Pasted features", GeometryKind::Point},
        {"gpx after an xml declaration", gpx, "", "Pasted features", GeometryKind::Point},
        {"geojson", geojson, "", "Pasted features", GeometryKind::Point},
        {"geojson with a hint", geojson, "/downloads/found.geojson", "found", GeometryKind::Point},
        {"gpx by hint", gpx, "track.gpx", "track", GeometryKind::Point},
        {"csv by hint", "lat,lon,name\n1.5,2.5,x\n", "list.csv", "list", GeometryKind::Point},
    };
    for (const Case &c : cases) {
        const ImportResult result = importText(c.text, c.hint);
        ASSERT_TRUE(result.error().empty()) << c.what << ": " << result.error();
        ASSERT_FALSE(result.valueOrDefault().empty()) << c.what;
        EXPECT_EQ(result.valueOrDefault()[0].kind, c.kind) << c.what;
        // GPX names its own layers; other single-layer text is named after the hint.
        if (std::string(c.what).find("gpx") == std::string::npos)
            EXPECT_EQ(result.valueOrDefault()[0].name, c.expectedName) << c.what;
    }
    const ImportResult gpxResult = importText(gpx, "");
    // Waypoints, tracks and the points of the track make three sets; GPX layers without features,
    // such as routes, are not among them.
    ASSERT_EQ(gpxResult.valueOrDefault().size(), 3u);
    EXPECT_EQ(gpxResult.valueOrDefault()[0].name, "waypoints");
    EXPECT_EQ(gpxResult.valueOrDefault()[1].name, "tracks");
    EXPECT_EQ(gpxResult.valueOrDefault()[2].name, "track_points");

    // A GeoJSON point and polygon with the empty hint: every layer is renamed
    // whole, so the kind suffix does not survive.
    const ImportResult two = importText(R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{},"geometry":{"type":"Point","coordinates":[0,0]}},
{"type":"Feature","properties":{},"geometry":{"type":"LineString","coordinates":[[0,0],[1,1]]}}]})",
        "");
    ASSERT_EQ(two.valueOrDefault().size(), 2u);
    EXPECT_EQ(two.valueOrDefault()[0].name, "Pasted features");
    EXPECT_EQ(two.valueOrDefault()[1].name, "Pasted features");

    // Empty text, white space alone and a JSON object without content must each end in an error,
    // not in an empty success.
    for (const std::string &nothing : {std::string(), std::string(" \n\t"), std::string("{}")}) {
        const ImportResult empty = importText(nothing, "");
        EXPECT_TRUE(empty.valueOrDefault().empty());
        EXPECT_FALSE(empty.error().empty());
    }

    // The hint's extension, not the look of the text, picks the reader where
    // GDAL goes by the file name: a table is read only with a table hint.
    const std::string table = "lat,lon,name\n1.5,2.5,x\n";
    // Points at the texts above instead of copying them; they live until the end of the test.
    struct HintCase {
        const std::string *text;
        const char *hint;
        const char *name; // null: not read
    };
    // Upper-case extensions count like lower-case ones. GeoJSON with a .kml hint is refused here,
    // although openDataFile reads a GeoJSON file with a wrong extension.
    const HintCase hinted[] = {
        {&table, "", nullptr},
        {&table, "notes.geojson", nullptr},
        {&table, "list.TXT", "list"},
        {&geojson, "places.kml", nullptr},
        {&kml, "places.KML", "places"},
    };
    for (const HintCase &h : hinted) {
        const ImportResult result = importText(*h.text, h.hint);
        if (h.name == nullptr) {
            EXPECT_TRUE(result.valueOrDefault().empty()) << "'" << h.hint << "'";
            EXPECT_FALSE(result.error().empty()) << "'" << h.hint << "'";
            // A refused text has no layer to look at, so the checks below must be skipped.
            continue;
        }
        ASSERT_EQ(result.valueOrDefault().size(), 1u) << h.hint << ": " << result.error();
        EXPECT_EQ(result.valueOrDefault()[0].name, h.name);
        EXPECT_EQ(result.valueOrDefault()[0].kind, GeometryKind::Point) << h.hint;
    }
}

// Damages good files in various ways and expects a sentence instead of a crash, with no half-read
// layer unless the losses are counted in a warning.
TEST_F(VectorImport, BrokenAndHostileFiles)
{
    // The good files are made first and read back as bytes, so each damaged copy differs from a
    // working file in one known way.
    const fs::path source = write("source.geojson", kPlaces);
    makeWithOgr2ogr(source, dir / "good.gpkg", "GPKG");
    makeWithOgr2ogr(source, dir / "good.shp", "ESRI Shapefile");
    makeWithOgr2ogr(source, dir / "good.fgb", "FlatGeobuf");
    const std::string gpkg = readFile(dir / "good.gpkg");
    const std::string shp = readFile(dir / "good.shp");
    const std::string fgb = readFile(dir / "good.fgb");

    // Truncated copies.
    write("cut.gpkg", gpkg.substr(0, gpkg.size() / 3));
    // 200 bytes reach past the first point but not to the end of the feature list. Even so, the
    // loop below expects no layer from this file.
    write("cut.geojson", std::string(kPlaces).substr(0, 200));
    write("cut.fgb", fgb.substr(0, fgb.size() / 2));
    // The table and the index are copied whole, so only the .shp is damaged and both still speak
    // of three records.
    fs::copy_file(dir / "good.dbf", dir / "cut.dbf");
    fs::copy_file(dir / "good.shx", dir / "cut.shx");
    // A shapefile header takes 100 bytes and a 2D point record 28, so 120 bytes end inside the
    // first record.
    write("cut.shp", shp.substr(0, 120));
    // Wrong extensions, empty and binary files.
    write("wrong.gpx", kPlaces);
    write("package.geojson", gpkg);
    write("zero.geojson", "");
    write("noise.kml", std::string(4096, '\x7f'));
    write("empty.geojson", R"({"type":"FeatureCollection","features":[]})");
    // Brackets nested 100000 deep. A reader that called itself for every level could run out of
    // stack.
    write("deep.geojson", std::string(100000, '[') + std::string(100000, ']'));

    struct Case {
        const char *file;
        const char *exactError; // null: any non-empty sentence
    };
    // missing.geojson is never written, and the empty name stands for a folder with nothing in it.
    const Case cases[] = {
        {"cut.gpkg", nullptr}, {"cut.geojson", nullptr}, {"cut.fgb", nullptr}, {"cut.shp", nullptr},
        {"zero.geojson", nullptr}, {"noise.kml", nullptr}, {"empty.geojson", "the file holds no features"},
        {"deep.geojson", nullptr}, {"missing.geojson", nullptr}, {"", nullptr}, // an empty folder
    };
    for (const Case &c : cases) {
        // An empty name would otherwise give the path of dir itself, which is full of files by
        // now.
        const ImportResult result
            = openDataFile(c.file[0] ? (dir / c.file).string() : makeTempDir("empty").string());
        EXPECT_FALSE(result.error().empty()) << c.file;
        if (c.exactError != nullptr)
            EXPECT_EQ(result.error(), c.exactError) << c.file;
        // An error and features exclude each other in these cases: a file that fails must not
        // deliver part of its content.
        if (!result.error().empty())
            EXPECT_TRUE(result.valueOrDefault().empty()) << c.file;
    }

    // A shapefile cut inside its second record: the first point arrives, the
    // damaged ones are left out and counted instead of arriving without
    // geometry.
    write("part.shp", shp.substr(0, 100 + 28 + 10));
    fs::copy_file(dir / "good.dbf", dir / "part.dbf");
    fs::copy_file(dir / "good.shx", dir / "part.shx");
    const ImportResult part = openDataFile((dir / "part.shp").string());
    ASSERT_EQ(part.valueOrDefault().size(), 1u) << part.error();
    EXPECT_EQ(part.valueOrDefault()[0].kind, GeometryKind::Point);
    ASSERT_EQ(part.valueOrDefault()[0].features.size(), 1u);
    // The attributes must still belong to the right record: the surviving point is the first, so
    // its name is Alpha.
    EXPECT_EQ(textOf(part.valueOrDefault()[0].features[0].values[part.valueOrDefault()[0].fieldIndex("name")]), "Alpha");
    EXPECT_EQ(
        part.warnings(), (std::vector<std::string>{"2 features of \"part\" could not be read and were left out"}));

    // The copy cut at 120 bytes has no whole record. All three are counted as unreadable, and
    // since nothing is left the general error appears next to the warning.
    const ImportResult cut = openDataFile((dir / "cut.shp").string());
    EXPECT_EQ(cut.error(), "the file holds no features");
    EXPECT_EQ(
        cut.warnings(), (std::vector<std::string>{"3 features of \"cut\" could not be read and were left out"}));

    // Files with the wrong extension are recognised by their content.
    expectPlaces(openDataFile((dir / "package.geojson").string()), "package", "GeoPackage named .geojson");
    // The layer name still comes from the file stem, not from the format that was found.
    expectPlaces(openDataFile((dir / "wrong.gpx").string()), "wrong", "GeoJSON named .gpx");
}

// When no reader claims the file, the program supplies a sentence of its own, so the user does not
// face an empty error.
TEST_F(VectorImport, UnreadableFileWithoutGdalMessage)
{
    const ImportResult result = openDataFile(write("random.bin", std::string(64, '\x01')).string());
    EXPECT_EQ(result.error(), "not a vector format VESK Dididovevov can read");
    EXPECT_TRUE(result.valueOrDefault().empty());
    EXPECT_TRUE(result.warnings().empty());
}

// Text that is not valid UTF-8 is converted; text that is valid stays untouched. Both directions
// matter, since converting valid text again would garble it.
TEST_F(VectorImport, TextThatIsNotUtf8IsReadAsLatin1)
{
    // A table saved in a legacy code page: "Zürich" and "Malmö" in Latin-1.
    const fs::path csv = write("legacy.csv", "name,lat,lon\nZ\xFCrich,47.37,8.54\nMalm\xF6,55.6,13.0\n");
    const ImportResult result = openDataFile(csv.string());
    ASSERT_EQ(result.valueOrDefault().size(), 1u) << result.error();
    const FeatureSet &set = result.valueOrDefault()[0];
    // The single byte FC becomes the pair C3 BC: the top two bits go into the first byte, the
    // lower six into the second.
    EXPECT_EQ(textOf(set.features[0].values[set.fieldIndex("name")]), "Z\xC3\xBCrich");
    EXPECT_EQ(textOf(set.features[1].values[set.fieldIndex("name")]), "Malm\xC3\xB6");

    // Valid UTF-8 is kept as it is.
    const fs::path utf8 = write("utf8.csv", "name,lat,lon\nZ\xC3\xBCrich,47.37,8.54\n");
    const ImportResult fine = openDataFile(utf8.string());
    ASSERT_EQ(fine.valueOrDefault().size(), 1u);
    // Converted a second time, the two bytes of the ü would have become four.
    EXPECT_EQ(textOf(fine.valueOrDefault()[0].features[0].values[0]), "Z\xC3\xBCrich");
}

// Needs no fixture, as both functions work on the string alone. The extension is what follows the
// last dot of the last path part, in lower case; the stem is what precedes that dot, with its case
// kept.
TEST(FileNames, ExtensionAndStem)
{
    struct Case {
        const char *path;
        const char *extension;
        const char *stem;
    };
    // Slash and backslash both end a folder, and dots in folder names do not count: folder.d/file
    // has no extension. A name that starts with its only dot gives an extension and still keeps
    // the whole name as stem, so a stem does not come out empty there. In a.b.geojson only the
    // last dot divides.
    const Case cases[] = {
        {"roads.SHP", "shp", "roads"},
        {"/data/a.b.geojson", "geojson", "a.b"},
        {"C:\\maps\\Trip.KMZ", "kmz", "Trip"},
        {".kml", "kml", ".kml"},
        {".hidden", "hidden", ".hidden"},
        {"name.", "", "name"},
        {"folder.d/file", "", "file"},
        {"folder.d\\file", "", "file"},
        {"plain", "", "plain"},
        {"", "", ""},
        {"/vsizip//tmp/x.zip/data/roads.shp", "shp", "roads"},
        {"Straße.GeoJSON", "geojson", "Straße"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(fileExtension(c.path), c.extension) << c.path;
        EXPECT_EQ(fileStem(c.path), c.stem) << c.path;
    }
}

// A GeoPackage point layer read into room reserved from the file's own
// feature count: every field, value, null and the order exactly as
// ogr2ogr's reading of the same file gives them, whether the count the file
// claims is right, too large (a hostile file claiming a trillion) or too
// small.
TEST_F(VectorImport, PointLayerReadIntoReservedRoomKeepsEveryValue)
{
    // Built as text by hand so that nulls, quotes and a letter outside ASCII fall in known places.
    // For i = 250 the name is present, ratio is null, n is -7250, flag is false and the point is
    // [5,10.5].
    std::string features;
    for (int i = 0; i < 3000; ++i) {
        if (i)
            features += ",\n";
        const std::string name = i % 7 == 0 ? "null" : "\"p" + std::to_string(i) + " \\\"q\\\" ü\"";
        // The fraction keeps each ratio from being a whole number, which the JSON could hand back
        // as an integer and which would then not equal a Double value below.
        const std::string ratio = i % 5 == 0 ? "null" : std::to_string(i) + ".25";
        features += R"({"type":"Feature","properties":{"name":)" + name + R"(,"n":)" + std::to_string(i * 7 - 9000) +
                    R"(,"ratio":)" + ratio + R"(,"flag":)" + (i % 2 ? "true" : "false") +
                    R"(},"geometry":{"type":"Point","coordinates":[)" + std::to_string(i % 100 * 0.5 - 20) + "," +
                    std::to_string(i / 100 * 0.25 + 10) + "]}}";
    }
    const fs::path source = write("many.geojson", R"({"type":"FeatureCollection","features":[)" + features + "]}");
    const fs::path gpkg = dir / "many.gpkg";
    makeWithOgr2ogr(source, gpkg, "GPKG", "-nln many");
    // Read once, before the claimed count is changed, so all three rounds are held against the
    // same undisturbed reading.
    const nlohmann::json expected = ogrFeatures(gpkg);
    ASSERT_EQ(expected["features"].size(), 3000u);

    // The empty claim leaves the true count in place. The other two overwrite the stored number
    // one after the other in the same file, while the 3000 rows stay as they are.
    for (const char *claim : {"", "1000000000000", "10"}) {
        SCOPED_TRACE(std::string("claimed count: ") + claim);
        // GDAL keeps the row count of a layer in gpkg_ogr_contents; changing it there alters the
        // claim without adding or removing a row.
        if (*claim)
            ASSERT_EQ(runTool("ogrinfo -q " + shellQuote(gpkg.string()) +
                              " -sql " + shellQuote(std::string("UPDATE gpkg_ogr_contents SET feature_count = ") + claim)),
                      0);
        const ImportResult result = openDataFile(gpkg.string());
        ASSERT_TRUE(result.error().empty()) << result.error();
        ASSERT_EQ(result.valueOrDefault().size(), 1u);
        const FeatureSet &set = result.valueOrDefault()[0];
        ASSERT_EQ(set.fields.size(), 4u);
        EXPECT_EQ(set.fields[0].type, FieldType::Text);
        EXPECT_EQ(set.fields[1].type, FieldType::Integer);
        EXPECT_EQ(set.fields[2].type, FieldType::Double);
        EXPECT_EQ(set.fields[3].type, FieldType::Boolean);
        // The number of features must come from the rows read, not from the claim: neither 10 nor
        // a trillion.
        ASSERT_EQ(set.features.size(), 3000u);
        // Allows at most 1024 unused places, a capacity of 4024, so a huge claim cannot keep
        // memory bound after the import.
        EXPECT_LE(set.features.capacity(), 3000u + 1024u) << "room the file claimed but did not fill is given back";
        // Index i is used on both sides, so the order is checked along with the content.
        for (std::size_t i = 0; i < 3000; ++i) {
            const nlohmann::json &want = expected["features"][i];
            const Feature &got = set.features[i];
            ASSERT_EQ(got.values.size(), 4u) << i;
            for (std::size_t f = 0; f < 4; ++f) {
                // Looked up by field name, so the order of the properties in the JSON does not
                // matter.
                const nlohmann::json &value = want["properties"][set.fields[f].name];
                if (value.is_null()) {
                    EXPECT_TRUE(isNull(got.values[f])) << i << " " << set.fields[f].name;
                } else if (value.is_string()) {
                    EXPECT_EQ(textOf(got.values[f]), value.get<std::string>()) << i;
                } else if (value.is_boolean()) {
                    // Wrapping the expected value in a Value makes the comparison cover the stored
                    // type too; an integer 1 would not pass for true.
                    EXPECT_EQ(got.values[f], Value{value.get<bool>()}) << i;
                } else if (value.is_number_integer()) {
                    EXPECT_EQ(got.values[f], Value{value.get<int64_t>()}) << i;
                } else {
                    EXPECT_EQ(got.values[f], Value{value.get<double>()}) << i;
                }
            }
            // at() throws on a missing part or position, so a feature without a point fails here
            // instead of reading out of bounds.
            const Coord c = got.geometry.parts.at(0).at(0);
            // Exact equality is meant: both readings start from the same stored doubles, and no
            // projection lies between.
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
    // Filled for points and lines only; stays empty for polygons.
    std::vector<std::vector<Coord>> parts;
    // Nested as polygon, ring, position, with the outer ring first and the holes after it, as in
    // GeoJSON.
    std::vector<std::vector<std::vector<Coord>>> polygons;
};

// A third number is the altitude. Without one, alt keeps the default of Coord, and samePosition
// sees to it that two missing altitudes match.
Coord coordFromJson(const nlohmann::json &position)
{
    Coord c{position.at(0).get<double>(), position.at(1).get<double>()};
    if (position.size() > 2)
        c.alt = position.at(2).get<double>();
    return c;
}

// Keeps the order of the positions, which the later comparison goes through one by one.
std::vector<Coord> pathFromJson(const nlohmann::json &positions)
{
    std::vector<Coord> path;
    for (const nlohmann::json &position : positions)
        path.push_back(coordFromJson(position));
    return path;
}

// GeoJSON repeats the first position of a ring at its end, while the program keeps rings open, so
// the last one is dropped: [0,0],[1,0],[1,1],[0,0] becomes three positions.
std::vector<std::vector<Coord>> ringsFromJson(const nlohmann::json &rings)
{
    std::vector<std::vector<Coord>> open;
    for (const nlohmann::json &ring : rings) {
        open.push_back(pathFromJson(ring));
        // Needs a ring with at least one position, since pop_back on an empty vector is undefined.
        open.back().pop_back();
    }
    return open;
}

// Translates one geometry into the layout the import should produce. An unlisted type that has
// coordinates stays at kind None, and a geometry without type or coordinates makes at() throw.
ExpectedShape shapeFromJson(const nlohmann::json &geometry)
{
    ExpectedShape shape;
    const std::string type = geometry.at("type").get<std::string>();
    const nlohmann::json &coordinates = geometry.at("coordinates");
    if (type == "Point") {
        shape.kind = GeometryKind::Point;
        shape.parts = {{coordFromJson(coordinates)}};
    } else if (type == "MultiPoint") {
        shape.kind = GeometryKind::Point;
        // Several points form one part with several positions, not several parts; lines of several
        // parts, in contrast, get one part each.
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
        // A simple polygon becomes a list of one, so both polygon types are compared in the same
        // way.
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
    // NaN is not equal to itself, so without the second half two positions lacking an altitude
    // would count as different. Longitude and latitude have to match to the last bit.
    return a.lon == b.lon && a.lat == b.lat && (a.alt == b.alt || (std::isnan(a.alt) && std::isnan(b.alt)));
}

// A template, because the program's parts and rings need not be std::vector; it is enough that
// they have size() and an index on two levels. It returns at the first difference and says where
// it is, which a plain bool could not.
template <class Got>
::testing::AssertionResult samePaths(const Got &got, const std::vector<std::vector<Coord>> &want)
{
    // The sizes are compared first, so the loops below never index past the end of what was read.
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << got.size() << " parts or rings, expected " << want.size();
    for (std::size_t p = 0; p < want.size(); ++p) {
        if (got[p].size() != want[p].size())
            return ::testing::AssertionFailure() << "part " << p << ": " << got[p].size() << " positions, expected "
                                                 << want[p].size();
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
    // Seven shapes, picked by i % 7: two points, a multipoint, two line types and two polygon
    // types, with holes in both of the latter.
    const char *shapes[] = {
        R"({"type":"Point","coordinates":[8.5,47.25]})",
        R"({"type":"Point","coordinates":[-122.4375,37.75,412.5]})",
        R"({"type":"MultiPoint","coordinates":[[1,2],[3.125,4.5],[-5,-6]]})",
        R"({"type":"LineString","coordinates":[[0,0],[1,0.5],[2,0.25]]})",
        R"({"type":"MultiLineString","coordinates":[[[0,0],[1,1]],[[5,5],[6,6],[7,7.5]],[[9,9],[9.5,9.5]]]})",
        R"({"type":"Polygon","coordinates":[[[0,0],[10,0],[10,10],[0,10],[0,0]],[[2,2],[4,2],[4,4],[2,2]],[[6,6],[8,6],[8,8],[6,6]]]})",
        R"({"type":"MultiPolygon","coordinates":[[[[0,0],[1,0],[1,1],[0,0]]],[[[20,20],[30,20],[30,30],[20,30],[20,20]],[[22,22],[24,22],[24,24],[22,22]]]]})",
    };
    // The patterns for shape, null name, null ratio and flag repeat every 7, 9, 5 and 2 features.
    // These numbers share no factor, so all combinations occur within the first 630.
    const int count = 700;
    for (int i = 0; i < count; ++i) {
        if (i)
            features += ",\n";
        const std::string name = i % 9 == 0 ? "null" : "\"f" + std::to_string(i) + " ü \\\"q\\\"\"";
        const std::string ratio = i % 5 == 0 ? "null" : std::to_string(i) + ".125";
        // The cast comes before the product, which would overflow an int. n runs from -90000000000
        // to 609000004893, so most values need more than 32 bits.
        features += R"({"type":"Feature","properties":{"key":)" + std::to_string(i) + R"(,"name":)" + name +
                    R"(,"n":)" + std::to_string(int64_t(i) * 1000000007LL - 90000000000LL) + R"(,"ratio":)" + ratio +
                    R"(,"flag":)" + (i % 2 ? "true" : "false") + R"(},"geometry":)" + shapes[i % 7] + "}";
    }
    const fs::path source = write("shapes.geojson", R"({"type":"FeatureCollection","features":[)" + features + "]}");
    const fs::path gpkg = dir / "shapes.gpkg";
    // The type GEOMETRY lets a single layer hold all the shapes.
    makeWithOgr2ogr(source, gpkg, "GPKG", "-nln shapes -nlt GEOMETRY");
    const nlohmann::json expected = ogrFeatures(gpkg);
    ASSERT_EQ(expected["features"].size(), std::size_t(count));

    const ImportResult result = openDataFile(gpkg.string());
    ASSERT_TRUE(result.ok()) << result.error();
    // One set per kind: points, lines and polygons.
    ASSERT_EQ(result.valueOrDefault().size(), 3u);
    // Counts over all sets. With 100 features of each shape the sets hold 300, 200 and 200,
    // together the 700 written.
    std::size_t seen = 0;
    for (const FeatureSet &set : result.valueOrDefault()) {
        SCOPED_TRACE(set.name);
        ASSERT_EQ(set.fields.size(), 5u);
        // The split by kind breaks the link between position and source feature, so the key field
        // leads back to the right entry of the JSON.
        const int key = set.fieldIndex("key");
        ASSERT_GE(key, 0);
        for (const Feature &got : set.features) {
            ASSERT_EQ(got.values.size(), 5u);
            // Alternative 2 of the Value is the 64-bit integer; checked first, so the std::get
            // below cannot throw.
            ASSERT_EQ(got.values[key].index(), 2u);
            const int64_t k = std::get<int64_t>(got.values[key]);
            // The key is used as an index next, so it has to be in range.
            ASSERT_TRUE(k >= 0 && k < count);
            const nlohmann::json &want = expected["features"][std::size_t(k)];
            // Makes sure the JSON itself is in key order, on which the lookup by index depends.
            ASSERT_EQ(want["properties"]["key"].get<int64_t>(), k);
            ++seen;
            EXPECT_EQ(got.id, k + 1) << "the GeoPackage's own feature id";
            for (std::size_t f = 0; f < set.fields.size(); ++f) {
                const nlohmann::json &value = want["properties"][set.fields[f].name];
                // Alternative 0 stands for null. The order of the branches matters at the end,
                // where whatever is no integer is taken for a real number.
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
            // Also fails if a polygon has stray parts, since none are expected there.
            EXPECT_TRUE(samePaths(got.geometry.parts, shape.parts)) << k;
            // Has to hold before the loop, which indexes both lists up to the expected size.
            ASSERT_EQ(got.geometry.polygons.size(), shape.polygons.size()) << k;
            for (std::size_t p = 0; p < shape.polygons.size(); ++p)
                EXPECT_TRUE(samePaths(got.geometry.polygons[p], shape.polygons[p])) << k << " polygon " << p;
        }
    }
    // Catches features that got lost in the split, which the loops above would not notice.
    EXPECT_EQ(seen, std::size_t(count));
}

// Attributes a hostile or careless writer leaves: texts of 10 kB and bytes
// that are not UTF-8 (a lone continuation byte, a cut sequence, an overlong
// form, bytes never used in UTF-8). The layer loads; such a text arrives as
// its bytes read as Latin-1, whole, and every text is valid UTF-8.
TEST_F(VectorImport, LongAndInvalidTextsLoadWhole)
{
    // The damaged piece stands at the end of each name, so a cut sequence there is followed by the
    // comma of the CSV line.
    const std::string bad[] = {"\x80", "caf\xE9", "\xE2\x82", "\xC0\xAF", "\xFF\xFE", "ok \xF0\x9F\x98"};
    // Computes the expected text independently of the program: bytes below 80 stay, the others
    // become two. E9 turns into C3 A9, as E9 shifted right by six is 3 and its lower six bits are
    // 29.
    const auto latin1 = [](const std::string &bytes) {
        std::string out;
        // Has to be unsigned: where char is signed, E9 would be negative and pass the test for
        // values below 80.
        for (unsigned char c : bytes) {
            if (c < 0x80) {
                out += char(c);
            } else {
                out += char(0xC0 | (c >> 6));
                out += char(0x80 | (c & 0x3F));
            }
        }
        return out;
    };
    std::string csv = "lon,lat,name,note\n";
    std::vector<std::string> names;
    std::vector<std::string> notes;
    const int count = 2000;
    for (int i = 0; i < count; ++i) {
        // For i = 1 this is p1caf followed by the byte E9. The number keeps the names apart, so a
        // text in the wrong row is noticed.
        std::string name = "p" + std::to_string(i) + bad[i % 6];
        // The length varies from 10000 to 10012 and the letter with the row, so a text cut at a
        // fixed size or taken from a neighbour does not match.
        std::string note(10000 + i % 13, char('a' + i % 26));
        // A letter follows this byte, so it cannot be part of a valid sequence. The expected note
        // is therefore one byte longer than the one written.
        note[5000] = '\xE9';
        // No text contains a comma, a quote or a line break, so the fields need no quoting. Row
        // 250 gets longitude 50 and latitude 2.
        csv += std::to_string(i % 100) + "," + std::to_string(i / 100) + "," + name + "," + note + "\n";
        // Moved only after the line has been built from them, as a moved string no longer has a
        // known content.
        names.push_back(std::move(name));
        notes.push_back(std::move(note));
    }
    const fs::path table = write("hostile.csv", csv);
    const ImportResult result = openDataFile(table.string());
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_EQ(result.valueOrDefault().size(), 1u);
    const FeatureSet &set = result.valueOrDefault()[0];
    // No row may be dropped for its text. The loop below also relies on the file order, with
    // feature i coming from row i.
    ASSERT_EQ(set.features.size(), std::size_t(count));
    const int name = set.fieldIndex("name");
    const int note = set.fieldIndex("note");
    ASSERT_GE(name, 0);
    ASSERT_GE(note, 0);
    for (int i = 0; i < count; ++i) {
        const Feature &f = set.features[std::size_t(i)];
        // Compares the full text, so a shortened or partly converted value fails too.
        EXPECT_EQ(textOf(f.values[std::size_t(name)]), latin1(names[std::size_t(i)])) << i;
        EXPECT_EQ(textOf(f.values[std::size_t(note)]), latin1(notes[std::size_t(i)])) << i;
        const Coord c = f.geometry.parts.at(0).at(0);
        EXPECT_EQ(c.lon, i % 100);
        EXPECT_EQ(c.lat, i / 100);
    }
}
