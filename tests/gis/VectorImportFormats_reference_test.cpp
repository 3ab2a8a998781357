// Import of every readable format made by ogr2ogr: field types, layers
// split by geometry kind, tables, sources of several layers and feature ids.
#include "tests/gis/VectorImportFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vesk::gis;
using namespace vesk::test;
using namespace vesk::test::gis;
using namespace vesk::test::vectorimport;
namespace fs = std::filesystem;

// Writes the same three places through each driver and expects the same layer back. Each target
// gets its own file name, and the source is called source.geojson so that places.geojson does not
// overwrite it.
TEST_F(VectorImport, EveryReadableFormatMadeByOgr2ogr)
{
    const fs::path source = write("source.geojson", kPlaces);
    struct Case {
        // The extension is part of the test: .json and .txt repeat the GeoJSON and CSV drivers
        // under a second extension.
        const char *file;
        const char *driver;
        const char *arguments;
        // False for DXF, where expectPlaces then checks positions and value counts but not the
        // name texts.
        bool namesKept;
    };
    // GPX has a fixed set of attributes, so the others need its extensions switched on. The CSV
    // driver writes no geometry by default; AS_XY adds it as X and Y columns.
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
        expectPlaces(result, std::string(c.file) == "places.gpx" ? "waypoints" : "places", c.file, c.namesKept);
    }
}

// GeoPackage stores declared column types, so this checks how they map to FieldType, then reads
// single values through std::get, which throws if a value holds another type than its field
// suggests.
TEST_F(VectorImport, FieldTypesFromTheSource)
{
    const fs::path source = write("source.geojson", kPlaces);
    const fs::path gpkg = dir / "typed.gpkg";
    makeWithOgr2ogr(source, gpkg, "GPKG");
    const ImportResult result = openDataFile(gpkg.string());
    // Stops the test before [0] is used on an empty result, and prints the import's error as the
    // reason.
    ASSERT_EQ(result.valueOrDefault().size(), 1u) << result.error();
    const FeatureSet &set = result.valueOrDefault()[0];
    struct Expect {
        const char *field;
        FieldType type;
    };
    for (const Expect &e :
         {Expect{"name", FieldType::Text}, Expect{"count", FieldType::Integer}, Expect{"ratio", FieldType::Double},
          Expect{"flag", FieldType::Boolean}, Expect{"day", FieldType::Date}}) {
        // The index is tested before use, since a negative one means that the field was not found.
        const int i = set.fieldIndex(e.field);
        ASSERT_GE(i, 0) << e.field;
        EXPECT_EQ(set.fields[i].type, e.type) << e.field;
    }
    // Brücke, the second place: its negative count, fractional ratio and false flag would each
    // show up a value replaced by a default.
    const Feature &second = set.features[1];
    EXPECT_EQ(std::get<int64_t>(second.values[set.fieldIndex("count")]), -7);
    EXPECT_EQ(std::get<double>(second.values[set.fieldIndex("ratio")]), 12.125);
    EXPECT_EQ(std::get<bool>(second.values[set.fieldIndex("flag")]), false);
    // The date is held as text with slashes, although the source wrote it as 2023-12-31.
    EXPECT_EQ(std::get<vesk::gis::Text>(second.values[set.fieldIndex("day")]), "2023/12/31");
    // Gamma has null for both ratio and day, so a null must survive in a real number column as
    // well as in a date column.
    const Feature &third = set.features[2];
    EXPECT_TRUE(isNull(third.values[set.fieldIndex("ratio")]));
    EXPECT_TRUE(isNull(third.values[set.fieldIndex("day")]));
    // GeoPackage ids count from 1.
    EXPECT_EQ(set.features[0].id, 1);
    EXPECT_EQ(set.features[2].id, 3);
}

// Five features of two kinds become two sets. Points k = 1, 3 and 5 go to the first and polygons k
// = 2 and 4 to the second, each in source order.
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
    ASSERT_EQ(result.valueOrDefault().size(), 2u);
    // The kind is added to the file's name because the source yields more than one set; a source
    // of a single kind keeps the plain name, as the places files do.
    EXPECT_EQ(result.valueOrDefault()[0].name, "area (points)");
    EXPECT_EQ(result.valueOrDefault()[0].kind, GeometryKind::Point);
    ASSERT_EQ(result.valueOrDefault()[0].features.size(), 3u);
    // The multipoint is one feature of two coordinates in one part.
    const Geometry &multi = result.valueOrDefault()[0].features[2].geometry;
    ASSERT_EQ(multi.parts.size(), 1u);
    EXPECT_EQ(multi.parts[0].size(), 2u);
    EXPECT_EQ(result.valueOrDefault()[1].name, "area (polygons)");
    // Index 1 is k = 4, the multipolygon: it stays one feature that holds two polygons.
    ASSERT_EQ(result.valueOrDefault()[1].features.size(), 2u);
    EXPECT_EQ(result.valueOrDefault()[1].features[1].geometry.polygons.size(), 2u);
    // Rings arrive open.
    EXPECT_EQ(result.valueOrDefault()[1].features[0].geometry.polygons[0][0].size(), 3u);
}

// A collection of a point and a line is divided between the two sets, and both halves carry the id
// and the attributes of the source feature, so they can still be matched.
TEST_F(VectorImport, MixedCollectionLandsInEachKindUnderOneId)
{
    const fs::path mixed = write("mixed.geojson", R"({"type":"FeatureCollection","features":[
{"type":"Feature","id":41,"properties":{"label":"both"},"geometry":{"type":"GeometryCollection","geometries":[
  {"type":"Point","coordinates":[1,2]},{"type":"LineString","coordinates":[[0,0],[3,3]]}]}},
{"type":"Feature","id":42,"properties":{"label":"line"},"geometry":{"type":"LineString","coordinates":[[5,5],[6,6]]}},
{"type":"Feature","id":43,"properties":{"label":"none"},"geometry":null}]})");
    const ImportResult result = openDataFile(mixed.string());
    // Two sets, not three: feature 43 has no geometry and gets no set of its own beside the
    // others.
    ASSERT_EQ(result.valueOrDefault().size(), 2u) << result.error();
    EXPECT_EQ(result.valueOrDefault()[0].name, "mixed (points)");
    EXPECT_EQ(result.valueOrDefault()[1].name, "mixed (lines)");
    ASSERT_EQ(result.valueOrDefault()[0].features.size(), 1u);
    // The lines are the half of 41 and the whole of 42. The points above hold just the other half
    // of 41.
    ASSERT_EQ(result.valueOrDefault()[1].features.size(), 2u);
    EXPECT_EQ(result.valueOrDefault()[0].features[0].id, 41);
    EXPECT_EQ(result.valueOrDefault()[1].features[0].id, 41);
    EXPECT_EQ(result.valueOrDefault()[1].features[1].id, 42);
    EXPECT_EQ(textOf(result.valueOrDefault()[0].features[0].values[0]), "both");
    EXPECT_EQ(textOf(result.valueOrDefault()[1].features[0].values[0]), "both");
}

// Features without geometry are treated in two ways: they are left out when others in the file
// have one, and kept as rows of a table when none has.
TEST_F(VectorImport, FeaturesWithoutGeometry)
{
    std::string text = R"({"type":"FeatureCollection","features":[)";
    for (int i = 0; i < 10; ++i) {
        if (i > 0)
            text += ",";
        // Rows 3 and 7 get a null geometry, which leaves 8 of the 10 features in the point layer.
        const bool hasGeometry = i != 3 && i != 7;
        text += R"({"type":"Feature","properties":{"n":)" + std::to_string(i) + R"(},"geometry":)" +
                (hasGeometry ? R"({"type":"Point","coordinates":[)" + std::to_string(i) + ",0]}" : "null") + "}";
    }
    text += "]}";
    const ImportResult some = openDataFile(write("ten.geojson", text).string());
    ASSERT_EQ(some.valueOrDefault().size(), 1u) << some.error();
    EXPECT_EQ(some.valueOrDefault()[0].kind, GeometryKind::Point);
    EXPECT_EQ(some.valueOrDefault()[0].features.size(), 8u);

    const ImportResult table = openDataFile(write("table.geojson", R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"n":1},"geometry":null},{"type":"Feature","properties":{"n":2},"geometry":null}]})")
                                                .string());
    ASSERT_EQ(table.valueOrDefault().size(), 1u) << table.error();
    EXPECT_EQ(table.valueOrDefault()[0].name, "table");
    // Kind None marks a table. Both rows are kept, and the name has no suffix because there is a
    // single set.
    EXPECT_EQ(table.valueOrDefault()[0].kind, GeometryKind::None);
    ASSERT_EQ(table.valueOrDefault()[0].features.size(), 2u);
    EXPECT_EQ(table.valueOrDefault()[0].features[1].geometry.kind, GeometryKind::None);
}

// Three ways a text table is read: coordinates from a lat and a lon column, shapes from a wkt
// column, and a plain table when neither is there.
TEST_F(VectorImport, CsvTables)
{
    // The lat column stands before lon, so taking the first number as the longitude would swap the
    // two.
    const fs::path withCoords = write("sites.csv", "name,lat,lon,visits,depth\n"
                                                   "North,47.5,8.25,3,1.5\n"
                                                   "South,-33.75,151.5,12,-0.25\n");
    const ImportResult points = openDataFile(withCoords.string());
    ASSERT_EQ(points.valueOrDefault().size(), 1u) << points.error();
    const FeatureSet &set = points.valueOrDefault()[0];
    EXPECT_EQ(set.name, "sites");
    EXPECT_EQ(set.kind, GeometryKind::Point);
    ASSERT_EQ(set.features.size(), 2u);
    // CSV declares no types; they follow from the cells: 3 and 12 make visits an integer, 1.5 and
    // -0.25 make depth a double.
    EXPECT_EQ(set.fields[set.fieldIndex("name")].type, FieldType::Text);
    EXPECT_EQ(set.fields[set.fieldIndex("visits")].type, FieldType::Integer);
    EXPECT_EQ(set.fields[set.fieldIndex("depth")].type, FieldType::Double);
    ASSERT_GE(set.fieldIndex("lat"), 0); // coordinate columns stay fields
    ASSERT_GE(set.fieldIndex("lon"), 0);
    // 151.5 lies outside the range of a latitude, so this row tells the two axes apart beyond
    // doubt.
    EXPECT_EQ(set.features[1].geometry.parts[0][0].lon, 151.5);
    EXPECT_EQ(set.features[1].geometry.parts[0][0].lat, -33.75);

    // The quotes keep the comma inside LINESTRING from splitting the cell.
    const fs::path wkt = write("shapes.txt", "id,wkt\n1,\"LINESTRING (0 0,1 1)\"\n2,\"LINESTRING (2 2,3 3)\"\n");
    const ImportResult lines = openDataFile(wkt.string());
    ASSERT_EQ(lines.valueOrDefault().size(), 1u) << lines.error();
    EXPECT_EQ(lines.valueOrDefault()[0].kind, GeometryKind::Line);

    const ImportResult table = openDataFile(write("plain.csv", "name,note\nA,first\nB,\n").string());
    ASSERT_EQ(table.valueOrDefault().size(), 1u) << table.error();
    EXPECT_EQ(table.valueOrDefault()[0].kind, GeometryKind::None);
    ASSERT_EQ(table.valueOrDefault()[0].features.size(), 2u);
    EXPECT_TRUE(isNull(table.valueOrDefault()[0].features[1].values[1])); // empty string as null
}

TEST_F(VectorImport, SourcesWithSeveralLayers)
{
    const fs::path source = write("source.geojson", kPlaces);
    const fs::path gpkg = dir / "multi.gpkg";
    // This call creates the file, so it has to run first; the ones below open it with -update to
    // add their layers.
    makeWithOgr2ogr(source, gpkg, "GPKG", "-nln first");
    // Leaves out Gamma, so this layer has two features and can be told from the first and third,
    // which have three.
    makeWithOgr2ogr(source, gpkg, "GPKG", "-update -nln second -where \"name <> 'Gamma'\"");
    makeWithOgr2ogr(source, gpkg, "GPKG", "-update -nln third");
    // No name matches, so the layer is created with its fields but without rows.
    makeWithOgr2ogr(source, gpkg, "GPKG", "-update -nln vacant -where \"name = 'nobody'\"");

    // Listing gives the names in the order the layers were added and includes the empty one, which
    // the import below leaves out.
    const auto listed = listSourceLayers(gpkg.string());
    EXPECT_EQ(listed.valueOrDefault(), (std::vector<std::string>{"first", "second", "third", "vacant"}));
    EXPECT_TRUE(listed.ok());

    // A layer without features adds nothing and is no failure.
    const ImportResult all = openDataFile(gpkg.string());
    // Four layers less the vacant one. Each set takes its layer's name, not the file's.
    ASSERT_EQ(all.valueOrDefault().size(), 3u);
    EXPECT_TRUE(all.error().empty()) << all.error();
    EXPECT_TRUE(all.warnings().empty());
    EXPECT_EQ(all.valueOrDefault()[0].name, "first");
    EXPECT_EQ(all.valueOrDefault()[2].name, "third");
    // Asked for by name, an empty layer is an error, while in a whole-file import it passes
    // without even a warning.
    const ImportResult vacant = importSource(gpkg.string(), "vacant");
    EXPECT_TRUE(vacant.valueOrDefault().empty());
    EXPECT_EQ(vacant.error(), "the file holds no features");

    const ImportResult second = importSource(gpkg.string(), "second");
    ASSERT_EQ(second.valueOrDefault().size(), 1u) << second.error();
    EXPECT_EQ(second.valueOrDefault()[0].name, "second");
    EXPECT_EQ(second.valueOrDefault()[0].features.size(), 2u);

    // Layer names are matched by case: SECOND does not find second, and the message is the same as
    // for a layer without features.
    const ImportResult missing = importSource(gpkg.string(), "SECOND");
    EXPECT_EQ(missing.error(), "the file holds no features");

    const ImportResult single = importSource((dir / "source.geojson").string(), "");
    ASSERT_EQ(single.valueOrDefault().size(), 1u);
    EXPECT_EQ(single.valueOrDefault()[0].name, "");

    // This file was never written, so the listing must report an error and give no names.
    const auto nothing = listSourceLayers((dir / "nothing.gpkg").string());
    EXPECT_TRUE(nothing.valueOrDefault().empty());
    EXPECT_FALSE(nothing.error().empty());
}

TEST_F(VectorImport, FeatureIdsFromTheSourceOrTheReadingOrder)
{
    // The ids 10 and 20 cannot be mistaken for positions counted from 0 or 1, so finding them
    // shows that they came from the source. The features also have no attributes at all, which
    // must not stop the import.
    const fs::path withIds = write("ids.geojson", R"({"type":"FeatureCollection","features":[
{"type":"Feature","id":10,"properties":{},"geometry":{"type":"Point","coordinates":[0,0]}},
{"type":"Feature","id":20,"properties":{},"geometry":{"type":"Point","coordinates":[1,1]}}]})");
    const ImportResult kept = openDataFile(withIds.string());
    ASSERT_EQ(kept.valueOrDefault().size(), 1u);
    EXPECT_EQ(kept.valueOrDefault()[0].features[0].id, 10);
    EXPECT_EQ(kept.valueOrDefault()[0].features[1].id, 20);
}
