// Export to every writable format, checked with GDAL's own ogrinfo and
// ogr2ogr, round trips back through the importer, and the failure paths:
// nothing of a failed export is left where the user's file was.
#include "gis/VectorExport.h"
#include "gis/VectorImport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include <cpl_string.h>
#include <cpl_vsi.h>

#include "tests/support/ResultReading.h"
#include "tests/gis/GisTestTools.h"
#include "tests/support/TestEnvironment.h"

using namespace vesk::gis;
using namespace vesk::test;
using namespace vesk::test::gis;
namespace fs = std::filesystem;

namespace {

// Values must be given in the order of the set's fields, one for each; a null is written as
// Value{}.
Feature feature(int64_t id, Geometry geometry, std::vector<Value> values)
{
    Feature f;
    f.id = id;
    f.geometry = std::move(geometry);
    f.values = std::move(values);
    return f;
}

// Three points that between them hold each field type, a null and a NaN. The coordinates are
// fractions that a double stores exactly, so a difference after a round trip comes from the format
// and not from the literal. Other tests address these rows by index: 0 is Alpha, 1 is Brücke, 2 is
// Gamma.
FeatureSet placesSet()
{
    FeatureSet set;
    set.name = "places";
    set.kind = GeometryKind::Point;
    set.addField("name", FieldType::Text);
    set.addField("count", FieldType::Integer);
    set.addField("ratio", FieldType::Double);
    set.addField("flag", FieldType::Boolean);
    set.addField("day", FieldType::Date);
    Geometry high = makePoint(-122.4375, 37.75);
    // An altitude on one feature is enough to make the whole layer 3D in the formats that tell the
    // two apart, as the table of formats expects.
    high.parts[0][0].alt = 120.5;
    set.features.push_back(
        feature(1, makePoint(8.5, 47.25), {std::string("Alpha"), int64_t{3}, 0.5, true, std::string("2024/05/01")}));
    set.features.push_back(feature(2, high, {std::string("Brücke"), int64_t{-7}, 12.125, false, Value{}}));
    set.features.push_back(
        feature(3, makePoint(151.125, -33.875),
                {std::string("Gamma"), Value{}, std::numeric_limits<double>::quiet_NaN(), Value{}, std::string("2023/12/31")}));
    return set;
}

// One road of a single part and one of two parts, in that order, so a test can drop the last
// feature to be left with a set of simple lines.
FeatureSet roadsSet()
{
    FeatureSet set;
    set.name = "roads";
    set.kind = GeometryKind::Line;
    set.addField("name", FieldType::Text);
    Geometry twoParts = makeLine({{0, 0}, {1, 1}, {2, 0.5}});
    twoParts.parts.push_back({{5, 5}, {6, 6}});
    set.features.push_back(feature(1, makeLine({{10, 10}, {11, 12}}), {std::string("single")}));
    set.features.push_back(feature(2, twoParts, {std::string("double")}));
    return set;
}

// The first area is one polygon with a hole, the second two separate polygons. In each polygon the
// first ring is the outer one and the rings after it are holes. The hole is given without a
// closing coordinate, which ringText allows for.
FeatureSet areasSet()
{
    FeatureSet set;
    set.name = "areas";
    set.kind = GeometryKind::Polygon;
    set.addField("name", FieldType::Text);
    Geometry holed = makePolygon({{0, 0}, {4, 0}, {4, 4}, {0, 4}});
    holed.polygons[0].push_back({{1, 1}, {1, 2}, {2, 2}, {2, 1}});
    Geometry two = makePolygon({{10, 10}, {11, 10}, {11, 11}});
    two.polygons.push_back({{{20, 20}, {21, 20}, {21, 21}, {20, 21}}});
    set.features.push_back(feature(1, holed, {std::string("holed")}));
    set.features.push_back(feature(2, two, {std::string("pair")}));
    return set;
}

// The kind stays at its default and the features carry empty geometries, which is how a plain
// table without locations is passed to the exporter.
FeatureSet tableSet()
{
    FeatureSet set;
    set.name = "notes";
    set.addField("name", FieldType::Text);
    set.addField("n", FieldType::Integer);
    set.features.push_back(feature(1, Geometry{}, {std::string("first"), int64_t{1}}));
    set.features.push_back(feature(2, Geometry{}, {std::string("second"), int64_t{2}}));
    return set;
}

// Six decimals hide the rounding of formats that store coordinates as text, yet keep different
// test points apart. The pair 8.5 and 47.25 becomes "8.500000 47.250000;".
std::string coordText(double lon, double lat)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6f %.6f;", lon, lat);
    return buffer;
}

// A ring without its closing coordinate, as a sorted list: writers may
// turn rings around (a shapefile's outer rings run clockwise) or start them
// elsewhere.
std::string ringText(std::vector<std::string> vertices)
{
    // The closing vertex has to go before sorting, while first and last still have their meaning.
    // A closed square of five vertices and an open one of four then give the same text.
    if (vertices.size() > 1 && vertices.front() == vertices.back())
        vertices.pop_back();
    std::sort(vertices.begin(), vertices.end());
    std::string out = "ring(";
    for (const std::string &v : vertices)
        out += v;
    return out + ")";
}

// A feature's coordinates as text: points and lines in order, rings as
// sorted vertex lists; how the parts nest is not part of it (formats differ
// in that).
std::string signature(const Geometry &g)
{
    std::string out;
    for (const auto &part : g.parts)
        for (const Coord &c : part)
            out += coordText(c.lon, c.lat);
    for (const auto &polygon : g.polygons)
        for (const auto &ring : polygon) {
            // Rings of fewer than three vertices enclose nothing and add nothing to the signature.
            if (ring.size() < 3)
                continue;
            std::vector<std::string> vertices;
            for (const Coord &c : ring)
                vertices.push_back(coordText(c.lon, c.lat));
            out += ringText(vertices);
        }
    return out;
}

// Walks down arrays of any depth until the first element is a number, which marks a coordinate
// pair. One function thus serves points, lines, rings and their multi-part forms. A third number,
// the altitude, is ignored, so signatures compare positions in two dimensions.
void collectCoordinates(const nlohmann::json &node, std::vector<std::string> &out)
{
    if (!node.is_array())
        return;
    if (!node.empty() && node[0].is_number()) {
        out.push_back(coordText(node[0].get<double>(), node[1].get<double>()));
        return;
    }
    for (const auto &child : node)
        collectCoordinates(child, out);
}

// The counterpart for GeoJSON from ogr2ogr; it must build the same text as the version for
// Geometry or the comparisons below mean nothing. A null geometry gives an empty string, just as
// an empty Geometry does.
std::string signature(const nlohmann::json &geometry)
{
    std::string out;
    if (geometry.is_null())
        return out;
    // A geometry collection has members instead of coordinates, so it has to be handled before the
    // lookup of "coordinates" below.
    if (geometry.contains("geometries")) {
        for (const auto &member : geometry["geometries"])
            out += signature(member);
        return out;
    }
    const std::string type = geometry["type"];
    const nlohmann::json &coordinates = geometry["coordinates"];
    // Adds ring after ring without marking where a polygon ends. A Polygon and a MultiPolygon
    // holding that one polygon therefore give the same signature, and a change between the two
    // forms is not reported as a difference.
    auto polygon = [&out](const nlohmann::json &rings) {
        for (const auto &ring : rings) {
            std::vector<std::string> vertices;
            collectCoordinates(ring, vertices);
            out += ringText(vertices);
        }
    };
    if (type == "Polygon") {
        polygon(coordinates);
    } else if (type == "MultiPolygon") {
        for (const auto &p : coordinates)
            polygon(p);
    } else {
        // Points and lines keep their vertex order, unlike rings, so a line written backwards is
        // noticed. The parts of a multi-part line simply follow one another.
        std::vector<std::string> vertices;
        collectCoordinates(coordinates, vertices);
        for (const std::string &v : vertices)
            out += v;
    }
    return out;
}

// A multiset ignores the order of the features but still counts duplicates, so a feature lost or
// written twice shows up.
std::multiset<std::string> signatures(const FeatureSet &set)
{
    std::multiset<std::string> all;
    for (const Feature &f : set.features)
        all.insert(signature(f.geometry));
    return all;
}

std::multiset<std::string> signatures(const nlohmann::json &collection)
{
    std::multiset<std::string> all;
    for (const auto &f : collection["features"])
        all.insert(signature(f["geometry"]));
    return all;
}

// Without a name field each feature adds an empty string. The number of entries then still matches
// the features, but the contents differ from a set that has names.
std::multiset<std::string> names(const FeatureSet &set)
{
    std::multiset<std::string> all;
    const int field = set.fieldIndex("name");
    for (const Feature &f : set.features)
        all.insert(field >= 0 ? valueToText(f.values[field]) : "");
    return all;
}

// The set with every line string and polygon as a feature of its own.
FeatureSet exploded(const FeatureSet &set)
{
    // Copying the whole set keeps name, kind and fields; the features are then rebuilt. Both the
    // roads and the areas go from two features to three. Parts of one feature share its id and
    // values, and point features pass through unchanged, even with several coordinates.
    FeatureSet out = set;
    out.features.clear();
    for (const Feature &f : set.features) {
        if (set.kind == GeometryKind::Line) {
            for (const auto &part : f.geometry.parts)
                out.features.push_back(feature(f.id, makeLine(part), f.values));
        } else if (set.kind == GeometryKind::Polygon) {
            for (const auto &polygon : f.geometry.polygons) {
                Feature single = feature(f.id, Geometry{}, f.values);
                single.geometry.kind = GeometryKind::Polygon;
                single.geometry.polygons.push_back(polygon);
                out.features.push_back(single);
            }
        } else {
            out.features.push_back(f);
        }
    }
    return out;
}

// The pointer leads into the vector passed in, so callers keep the result of ogrSummary in a
// variable of its own for as long as they use the layer. A missing layer gives nullptr.
const OgrLayerSummary *findLayer(const std::vector<OgrLayerSummary> &layers, const std::string &name)
{
    for (const OgrLayerSummary &layer : layers)
        if (layer.name == name)
            return &layer;
    return nullptr;
}

// Each test works in its own directory. Several tests compare the complete listing of that folder,
// so SetUp must not leave files of its own in it.
class VectorExport : public ::testing::Test {
protected:
    void SetUp() override
    {
        VESK_REQUIRE_PROGRAM("ogrinfo", "gdal-bin");
        VESK_REQUIRE_PROGRAM("ogr2ogr", "gdal-bin");
        useSystemGdalData();
        dir = makeTempDir("export");
    }

    fs::path dir;
};

// How a format stores each kind: the layer name GDAL reads back, the
// geometry type ogrinfo reports ("" when the kind is refused), and whether
// the file records WGS84.
struct FormatCase {
    // Used both as the extension of the target, from which the exporter picks its writer, and in
    // the name of the folder.
    const char *ext;
    const char *pointLayer;
    const char *pointGeometry;
    const char *lineLayer;
    const char *lineGeometry;
    // A nullptr layer name is what marks a refused kind: the test branches on this pointer and
    // does not look at the geometry string for it.
    const char *polygonLayer;
    const char *polygonGeometry;
    // When false, the test demands that ogrinfo reports no spatial reference at all, not merely a
    // different one.
    bool recordsWgs84;
    bool keepsNames;       // the name attribute comes back
    bool explodes = false; // multi-part features come back as one feature per part
};

// The layer is "out" where the format names it after the file, and the set's own name where the
// format stores layer names. GPX and DXF have fixed names. "Unknown (any)" is expected where the
// layer does not declare one geometry type.
const FormatCase kFormats[] = {
    {"geojson", "out", "3D Point", "out", "Multi Line String", "out", "Multi Polygon", true, true},
    {"json", "out", "3D Point", "out", "Multi Line String", "out", "Multi Polygon", true, true},
    {"kml", "places", "Unknown (any)", "roads", "Unknown (any)", "areas", "Unknown (any)", true, true},
    {"gpx", "waypoints", "Point", "tracks", "Multi Line String", nullptr, "", true, true},
    {"shp", "out", "3D Point", "out", "Line String", "out", "Polygon", true, true},
    {"gpkg", "places", "3D Point", "roads", "Multi Line String", "areas", "Multi Polygon", true, true},
    {"csv", "out", "Unknown (any)", "out", "Unknown (any)", "out", "Unknown (any)", false, true},
    {"fgb", "out", "3D Point", "out", "Multi Line String", "out", "Multi Polygon", true, true},
    {"gml", "places", "3D Point", "roads", "Multi Line String", "areas", "Multi Polygon", true, true},
    {"dxf", "entities", "Unknown (any)", "entities", "Unknown (any)", "entities", "Unknown (any)", false, false, true},
    {"tab", "out", "Point", "out", "Line String", "out", "Unknown (any)", true, true},
    {"sqlite", "places", "3D Point", "roads", "Multi Line String", "areas", "Multi Polygon", true, true},
    {"geojsonl", "out", "3D Point", "out", "Multi Line String", "out", "Multi Polygon", true, true},
};

} // namespace

TEST_F(VectorExport, FormatTable)
{
    // The positions and both totals are pinned, so a format added, removed or moved in the table
    // needs its numbers updated here: fourteen entries, of which twelve can be written.
    const std::vector<VectorFormat> &formats = vectorDrivers();
    ASSERT_EQ(formats.size(), 14u);
    EXPECT_EQ(formats[0].label, "GeoJSON");
    EXPECT_EQ(formats[3].extensions, (std::vector<std::string>{"shp", "zip"}));
    EXPECT_EQ(formats[9].driver, "MapInfo File");
    EXPECT_EQ(formats[11].extensions, (std::vector<std::string>{"geojsonl", "geojsons"}));
    EXPECT_FALSE(formats[12].writable);
    EXPECT_EQ(formats[13].label, "OpenStreetMap");
    EXPECT_EQ(std::count_if(formats.begin(), formats.end(), [](const VectorFormat &f) { return f.writable; }), 12);
    // Every driver of the table is part of Debian's GDAL.
    std::string out;
    ASSERT_EQ(runTool("ogrinfo --formats", &out), 0);
    // The two spaces before the name and the dash after it make the match exact; a bare "KML"
    // would also be found inside "LIBKML".
    for (const VectorFormat &f : formats)
        EXPECT_NE(out.find("  " + f.driver + " -"), std::string::npos) << f.driver;
}

TEST_F(VectorExport, EveryWritableFormatAndKindCheckedByGdal)
{
    // The order matters: the index k below selects the matching columns of the table, 0 for
    // points, 1 for lines and 2 for polygons.
    const FeatureSet sets[] = {placesSet(), roadsSet(), areasSet()};
    for (const FormatCase &format : kFormats) {
        for (int k = 0; k < 3; ++k) {
            const FeatureSet &set = sets[k];
            const char *layerName = k == 0 ? format.pointLayer : (k == 1 ? format.lineLayer : format.polygonLayer);
            const char *geometry = k == 0 ? format.pointGeometry : (k == 1 ? format.lineGeometry : format.polygonGeometry);
            // One folder for each format and kind keeps companion files apart and lets a refused
            // export be checked by an empty listing.
            const fs::path folder = dir / (std::string(format.ext) + "-" + set.name);
            fs::create_directories(folder);
            const fs::path target = folder / (std::string("out.") + format.ext);
            const std::string what = target.filename().string() + " of " + set.name;
            std::string error;
            const bool written = vesk::test::succeeded(exportFeatureSet(target.string(), set), error);
            if (layerName == nullptr) {
                EXPECT_FALSE(written) << what;
                EXPECT_EQ(error, "GPX holds waypoints and tracks, not polygons") << what;
                EXPECT_TRUE(folderListing(folder).empty()) << what;
                // A refused kind has no file to inspect, so the remaining checks are skipped after
                // the message and the empty folder have been verified.
                continue;
            }
            ASSERT_TRUE(written) << what << ": " << error;

            const std::vector<OgrLayerSummary> layers = ogrSummary(target);
            const OgrLayerSummary *layer = findLayer(layers, layerName);
            ASSERT_NE(layer, nullptr) << what << " has no layer " << layerName;
            // DXF has no multi-part entities: each part is an entity of its own.
            const FeatureSet expected = format.explodes ? exploded(set) : set;
            EXPECT_EQ(layer->featureCount, static_cast<long long>(expected.features.size())) << what;
            EXPECT_EQ(layer->geometry, geometry) << what;
            if (format.recordsWgs84) {
                EXPECT_NE(layer->spatialReference.find("\"WGS 84\""), std::string::npos) << what << layer->spatialReference;
            } else {
                EXPECT_TRUE(layer->spatialReference.empty()) << what;
            }

            // Coordinates as ogr2ogr reads them.
            const nlohmann::json features = ogrFeatures(target, layerName);
            // Compared with the expected set, not the original, because DXF gives three entities
            // for two roads. Two readers are checked in turn: GDAL's own program here, the
            // importer below, so an error shared by exporter and importer cannot hide.
            EXPECT_EQ(signatures(features), signatures(expected)) << what;

            // And back through the importer: same coordinates, same names.
            ImportResult back = importSource(target.string(), layerName);
            ASSERT_TRUE(back.error().empty()) << what << ": " << back.error();
            EXPECT_TRUE(back.warnings().empty()) << what;
            // An import may return several sets, so their features are gathered into one before
            // comparing. They are moved out, which leaves the parts of the result emptied. The
            // fields come from the first set that has some, and names() looks up its column by
            // them.
            FeatureSet merged;
            for (FeatureSet &part : *back.value()) {
                if (merged.fields.empty())
                    merged.fields = part.fields;
                for (Feature &f : part.features)
                    merged.features.push_back(std::move(f));
            }
            EXPECT_EQ(signatures(merged), signatures(expected)) << what;
            if (format.keepsNames) {
                // GPX and KML keep the label field in their own name element.
                FeatureSet named = merged;
                if (named.fieldIndex("name") < 0)
                    named.fields = {};
                EXPECT_EQ(names(named), names(set)) << what;
            }
        }
    }
}

TEST_F(VectorExport, TablesWhereTheFormatHoldsThem)
{
    const FeatureSet table = tableSet();
    struct Case {
        const char *ext;
        const char *readBack; // the file ogrinfo reads
        const char *options;  // ogrinfo's open options
        const char *geometry; // what ogrinfo reports ("" when refused)
        // Empty when the export has to succeed; otherwise the exact message expected, in which
        // case the folder must stay empty too.
        const char *error;
    };
    const Case cases[] = {
        {"geojson", "t.geojson", "", "Unknown (any)", ""},
        {"gpkg", "t.gpkg", "", "None", ""},
        {"csv", "t.csv", "", "None", ""},
        // GDAL's FlatGeobuf writer would drop features without geometry.
        {"fgb", "", "", "", "a feature could not be written"},
        {"gml", "t.gml", "", "None", ""},
        {"geojsonl", "t.geojsonl", "", "Unknown (any)", ""},
        // A table without geometry is a plain SQLite table, listed on request.
        {"sqlite", "t.sqlite", "-oo LIST_ALL_TABLES=YES", "None", ""},
        {"shp", "t.dbf", "", "None", ""}, // a table shapefile is its .dbf alone
        {"gpx", "", "", "", "GPX holds waypoints and tracks, not polygons"},
        {"dxf", "", "", "", "a feature could not be written"},
    };
    for (const Case &c : cases) {
        const fs::path folder = dir / (std::string("table-") + c.ext);
        fs::create_directories(folder);
        std::string error;
        const bool expectWritten = c.error[0] == 0;
        // EXPECT lets the loop go on, so one run reports each format that behaves differently.
        EXPECT_EQ(vesk::test::succeeded(exportFeatureSet((folder / (std::string("t.") + c.ext)).string(), table), error),
                  expectWritten)
            << c.ext;
        if (!expectWritten) {
            EXPECT_EQ(error, c.error) << c.ext;
            EXPECT_TRUE(folderListing(folder).empty()) << c.ext;
            continue;
        }
        const std::vector<OgrLayerSummary> layers = ogrSummary(folder / c.readBack, c.options);
        // Writers of several layers name the layer after the set.
        const std::string ext = c.ext;
        const OgrLayerSummary *layer = findLayer(layers, ext == "gpkg" || ext == "sqlite" || ext == "gml" ? "notes" : "t");
        ASSERT_NE(layer, nullptr) << c.ext;
        EXPECT_EQ(layer->featureCount, 2) << c.ext;
        EXPECT_EQ(layer->geometry, c.geometry) << c.ext;
        const nlohmann::json read = ogrFeatures(folder / c.readBack, layer->name);
        ASSERT_EQ(read["features"].size(), 2u) << c.ext;
        // The second row is looked up by position, which checks the order of the rows along with
        // the text.
        EXPECT_EQ(read["features"][1]["properties"]["name"], "second") << c.ext;
    }
}

TEST_F(VectorExport, FieldTypesAsGdalReportsThem)
{
    const FeatureSet places = placesSet();
    struct Case {
        const char *file;
        const char *layer;
        // Just the fields listed are checked, which is how a row leaves one open: the two GeoJSON
        // rows say nothing about "day", whose type the reader has to guess from the text.
        std::map<std::string, std::string> types;
    };
    const Case cases[] = {
        {"p.gpkg",
         "places",
         {{"name", "String"}, {"count", "Integer64"}, {"ratio", "Real"}, {"flag", "Integer(Boolean)"}, {"day", "String"}}},
        {"p.sqlite",
         "places",
         {{"name", "String"}, {"count", "Integer64"}, {"ratio", "Real"}, {"flag", "Integer(Boolean)"}, {"day", "String"}}},
        {"p.fgb",
         "p",
         {{"name", "String"}, {"count", "Integer64"}, {"ratio", "Real"}, {"flag", "Integer(Boolean)"}, {"day", "String"}}},
        {"p.gml",
         "places",
         {{"name", "String"}, {"count", "Integer64"}, {"ratio", "Real"}, {"flag", "Integer(Boolean)"}, {"day", "String"}}},
        // GeoJSON stores no field types: the reader infers them from the
        // values, and yes/no values must arrive as JSON booleans.
        {"p.geojson", "p", {{"name", "String"}, {"count", "Integer"}, {"ratio", "Real"}, {"flag", "Integer(Boolean)"}}},
        {"p.geojsonl", "p", {{"name", "String"}, {"count", "Integer"}, {"ratio", "Real"}, {"flag", "Integer(Boolean)"}}},
        // dBase has no boolean subtype; MapInfo has no 64-bit integers.
        {"p.shp", "p", {{"name", "String"}, {"count", "Integer64"}, {"ratio", "Real"}, {"flag", "Integer"}, {"day", "String"}}},
        {"p.tab", "p", {{"name", "String"}, {"count", "Real"}, {"ratio", "Real"}, {"flag", "Integer"}, {"day", "String"}}},
    };
    for (const Case &c : cases) {
        std::string error;
        // The files written in this loop stay in the folder and are read again below, so removing
        // the gpkg or tab row would break the checks on the values.
        ASSERT_TRUE(vesk::test::succeeded(exportFeatureSet((dir / c.file).string(), places), error)) << c.file << ": " << error;
        const std::vector<OgrLayerSummary> layers = ogrSummary(dir / c.file);
        const OgrLayerSummary *layer = findLayer(layers, c.layer);
        ASSERT_NE(layer, nullptr) << c.file;
        for (const auto &[field, type] : c.types) {
            const auto found = layer->fieldTypes.find(field);
            ASSERT_NE(found, layer->fieldTypes.end()) << c.file << " lacks " << field;
            EXPECT_EQ(found->second, type) << c.file << " " << field;
        }
    }

    // The values themselves, null and NaN written as null.
    const nlohmann::json gpkg = ogrFeatures(dir / "p.gpkg");
    ASSERT_EQ(gpkg["features"].size(), 3u);
    // Index 1 is the Brücke row, with a negative count, a false flag and a null day. False must
    // not turn into null or into the number 0.
    const nlohmann::json &second = gpkg["features"][1]["properties"];
    EXPECT_EQ(second["name"], "Brücke");
    EXPECT_EQ(second["count"], -7);
    EXPECT_EQ(second["ratio"], 12.125);
    EXPECT_EQ(second["flag"], false);
    EXPECT_TRUE(second["day"].is_null());
    // Index 2 is the Gamma row, where the count was null and the ratio NaN. Both arrive as null,
    // so the file does not tell the two apart.
    const nlohmann::json &third = gpkg["features"][2]["properties"];
    EXPECT_TRUE(third["count"].is_null());
    EXPECT_TRUE(third["ratio"].is_null());
    EXPECT_EQ(third["day"], "2023/12/31");
    EXPECT_EQ(gpkg["features"][1]["geometry"]["coordinates"][2], 120.5); // the altitude

    // MapInfo keeps the whole numbers as reals.
    const nlohmann::json tab = ogrFeatures(dir / "p.tab");
    EXPECT_EQ(tab["features"][1]["properties"]["count"], -7.0);
}

TEST_F(VectorExport, LayerNamesAndWriterChoice)
{
    const FeatureSet places = placesSet();
    std::string error;
    // The extension is matched without regard to case, and the layer takes the name of the file,
    // not the set's own "places".
    ASSERT_TRUE(vesk::test::succeeded(exportFeatureSet((dir / "roads.SHP").string(), places), error)) << error;
    // GDAL's shapefile writer names the parts in lower case.
    const std::vector<OgrLayerSummary> shp = ogrSummary(dir / "roads.shp");
    ASSERT_EQ(shp.size(), 1u);
    EXPECT_EQ(shp[0].name, "roads");

    // A set without a name gets the file's name as its layer name, here "two", while its neighbour
    // keeps its own.
    FeatureSet unnamed = roadsSet();
    unnamed.name.clear();
    const FeatureSet areas = areasSet();
    // The sets are passed as pointers and belong to the caller, so they must outlive the call.
    // Layers come out in the order of the list.
    ASSERT_TRUE(vesk::test::succeeded(exportVectorFile((dir / "two.gpkg").string(), {&areas, &unnamed}), error)) << error;
    const std::vector<OgrLayerSummary> gpkg = ogrSummary(dir / "two.gpkg");
    ASSERT_EQ(gpkg.size(), 2u);
    EXPECT_EQ(gpkg[0].name, "areas");
    EXPECT_EQ(gpkg[1].name, "two");

    // An empty list is no error for a GeoPackage: the result is a file without layers from the
    // sets.
    ASSERT_TRUE(vesk::test::succeeded(exportVectorFile((dir / "empty.gpkg").string(), {}), error)) << error;
    EXPECT_TRUE(fs::exists(dir / "empty.gpkg"));
}

TEST_F(VectorExport, RefusedTargets)
{
    const FeatureSet places = placesSet();
    const FeatureSet roads = roadsSet();
    struct Case {
        std::string path;
        std::vector<const FeatureSet *> sets;
        std::string error;
    };
    // The first three fail on the extension, the last three on the number of sets. A path without
    // an extension gives the message with a bare dot, since the text places the extension after
    // it.
    const Case cases[] = {
        {(dir / "data.kmz").string(), {&places}, "VESK Dididovevov cannot write .kmz files"},
        {(dir / "noextension").string(), {&places}, "VESK Dididovevov cannot write . files"},
        {(dir / "map.mif").string(), {&places}, "VESK Dididovevov cannot write .mif files"},
        {(dir / "two.geojson").string(), {&places, &roads}, "a .geojson file holds one layer; export each layer on its own"},
        {(dir / "two.shp").string(), {&places, &roads}, "a .shp file holds one layer; export each layer on its own"},
        {(dir / "two.geojsonl").string(), {&places, &roads}, "a .geojsonl file holds one layer; export each layer on its own"},
    };
    for (const Case &c : cases) {
        std::string error;
        EXPECT_FALSE(vesk::test::succeeded(exportVectorFile(c.path, c.sets), error)) << c.path;
        EXPECT_EQ(error, c.error) << c.path;
    }
    // None of the refusals may leave a file, an empty target or a temporary folder behind.
    EXPECT_TRUE(folderListing(dir).empty());

    std::string error;
    // Missing parent folders are not created on the way. The message is only required to be there,
    // its wording is left open.
    EXPECT_FALSE(vesk::test::succeeded(exportFeatureSet((dir / "missing" / "folder" / "x.geojson").string(), places), error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(fs::exists(dir / "missing"));

    // A folder that happens to carry the file's name stays as it is.
    fs::create_directories(dir / "taken.geojson");
    // The file inside shows whether the folder was emptied or replaced, which its mere existence
    // would not.
    writeFile(dir / "taken.geojson" / "inside.txt", "keep");
    // Clearing the string makes sure that the message compared below comes from this export and
    // not from the failure before it.
    error.clear();
    EXPECT_FALSE(vesk::test::succeeded(exportFeatureSet((dir / "taken.geojson").string(), places), error));
    EXPECT_EQ(error, "the file could not be created");
    EXPECT_EQ(readFile(dir / "taken.geojson" / "inside.txt"), "keep");
    EXPECT_EQ(folderListing(dir), (std::vector<std::string>{"taken.geojson"}));
}

TEST_F(VectorExport, MultiPartLinesAndPolygons)
{
    std::string error;
    ASSERT_TRUE(vesk::test::succeeded(exportFeatureSet((dir / "roads.fgb").string(), roadsSet()), error)) << error;
    const nlohmann::json lines = ogrFeatures(dir / "roads.fgb");
    // One road with two parts turns the whole layer into multi-part lines, so even the single road
    // is read back as a MultiLineString.
    for (const auto &f : lines["features"])
        EXPECT_EQ(f["geometry"]["type"], "MultiLineString");

    // With the two-part road removed nothing needs the multi-part type, and the layer is declared
    // as simple lines.
    FeatureSet singles = roadsSet();
    singles.features.pop_back();
    ASSERT_TRUE(vesk::test::succeeded(exportFeatureSet((dir / "single.fgb").string(), singles), error)) << error;
    EXPECT_EQ(ogrSummary(dir / "single.fgb")[0].geometry, "Line String");

    ASSERT_TRUE(vesk::test::succeeded(exportFeatureSet((dir / "areas.shp").string(), areasSet()), error)) << error;
    const nlohmann::json areas = ogrFeatures(dir / "areas.shp");
    ASSERT_EQ(areas["features"].size(), 2u);
    EXPECT_EQ(areas["features"][0]["geometry"]["coordinates"].size(), 2u); // outer ring and hole
    // Two outer rings in one shape must be recognised as two polygons and not as an outer ring
    // with a hole.
    EXPECT_EQ(areas["features"][1]["geometry"]["type"], "MultiPolygon");
}

TEST_F(VectorExport, ImportedMultipointsGoBackToEveryFormatThatHoldsThem)
{
    // A multipoint read from GeoJSON is one point feature of two coordinates.
    writeFile(dir / "multi.geojson", R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"name":"pair"},"geometry":{"type":"MultiPoint","coordinates":[[1,2],[3,4]]}},
{"type":"Feature","properties":{"name":"one"},"geometry":{"type":"Point","coordinates":[5,6,7]}}]})");
    const ImportResult imported = openDataFile((dir / "multi.geojson").string());
    ASSERT_EQ(imported.valueOrDefault().size(), 1u) << imported.error();
    const FeatureSet &set = imported.valueOrDefault()[0];
    // Both coordinates sit in one part of one feature; this is the shape that the exports below
    // have to recognise as a multipoint.
    ASSERT_EQ(set.features[0].geometry.parts[0].size(), 2u);

    struct Case {
        const char *ext;
        const char *layer;
        bool grouped; // false: the writer stores each point as a feature of its own
    };
    const Case cases[] = {
        {"geojson", "", true}, {"kml", "", true},      {"shp", "", true},         {"gpkg", "multi", true}, {"csv", "", true},
        {"fgb", "", true},     {"gml", "multi", true}, {"sqlite", "multi", true}, {"geojsonl", "", true},  {"tab", "", false},
    };
    for (const Case &c : cases) {
        const fs::path target = dir / (std::string("again.") + c.ext);
        std::string error;
        ASSERT_TRUE(vesk::test::succeeded(exportFeatureSet(target.string(), set), error)) << c.ext << ": " << error;
        // A grouped feature puts both positions in one string, "1.000000 2.000000;3.000000
        // 4.000000;", so two features in all. A writer that stores single points gives three
        // strings of one position each.
        const std::multiset<std::string> expected =
            c.grouped ? std::multiset<std::string>{"1.000000 2.000000;3.000000 4.000000;", "5.000000 6.000000;"}
                      : std::multiset<std::string>{"1.000000 2.000000;", "3.000000 4.000000;", "5.000000 6.000000;"};
        EXPECT_EQ(signatures(ogrFeatures(target, c.layer)), expected) << c.ext;
    }
    // GPX waypoints and DXF entities are single points.
    for (const char *ext : {"gpx", "dxf"}) {
        std::string error;
        // The refusal comes from a feature and not from the kind of layer, as points are welcome
        // in both formats. The target must still not appear.
        EXPECT_FALSE(vesk::test::succeeded(exportFeatureSet((dir / (std::string("again.") + ext)).string(), set), error)) << ext;
        EXPECT_EQ(error, "a feature could not be written") << ext;
        EXPECT_FALSE(fs::exists(dir / (std::string("again.") + ext))) << ext;
    }
}

TEST_F(VectorExport, GpxTracksAndNamedWaypoints)
{
    FeatureSet waypoints = placesSet();
    waypoints.fields[0].name = "title"; // the label field under another name
    FeatureSet tracks = roadsSet();
    tracks.features.pop_back(); // one line string, written as a track
    std::string error;
    // One file takes both sets: the points become waypoints and the lines become tracks, whatever
    // the sets are called.
    ASSERT_TRUE(vesk::test::succeeded(exportVectorFile((dir / "trip.gpx").string(), {&waypoints, &tracks}), error)) << error;
    const std::vector<OgrLayerSummary> layers = ogrSummary(dir / "trip.gpx");
    const OgrLayerSummary *wpt = findLayer(layers, "waypoints");
    const OgrLayerSummary *trk = findLayer(layers, "tracks");
    ASSERT_TRUE(wpt && trk);
    EXPECT_EQ(wpt->featureCount, 3);
    EXPECT_EQ(trk->featureCount, 1);
    EXPECT_EQ(trk->geometry, "Multi Line String");
    const nlohmann::json points = ogrFeatures(dir / "trip.gpx", "waypoints");
    // The field called "title" fills the name element of the waypoint.
    EXPECT_EQ(points["features"][0]["properties"]["name"], "Alpha");
    // A field that GPX does not know is kept as an extension, which GDAL reads back with the
    // prefix ogr_.
    EXPECT_EQ(points["features"][1]["properties"]["ogr_count"], -7);

    // A GPX file read and written again keeps its elevations and times.
    writeFile(dir / "walk.gpx", R"(<?xml version="1.0"?>
<gpx version="1.1" creator="test" xmlns="http://www.topografix.com/GPX/1/1">
<wpt lat="47.5" lon="8.25"><ele>512.5</ele><time>2024-05-01T10:20:30Z</time><name>Summit</name></wpt>
<trk><name>Walk</name><trkseg><trkpt lat="47.0" lon="8.0"><ele>400</ele></trkpt><trkpt lat="47.1" lon="8.1"><ele>410</ele></trkpt></trkseg></trk>
</gpx>)");
    const ImportResult walk = openDataFile((dir / "walk.gpx").string());
    // More than two layers are allowed, as GDAL can list others for a GPX file. The test needs the
    // first two and checks their names before using them.
    ASSERT_GE(walk.valueOrDefault().size(), 2u) << walk.error();
    const FeatureSet &summit = walk.valueOrDefault()[0];
    ASSERT_EQ(summit.name, "waypoints");
    const FeatureSet &track = walk.valueOrDefault()[1];
    ASSERT_EQ(track.name, "tracks");
    // summit and track refer to sets inside walk, which therefore has to stay alive until the
    // export is done.
    ASSERT_TRUE(vesk::test::succeeded(exportVectorFile((dir / "again.gpx").string(), {&summit, &track}), error)) << error;
    const nlohmann::json again = ogrFeatures(dir / "again.gpx", "waypoints");
    ASSERT_EQ(again["features"].size(), 1u);
    // The elevation, name and time have to return to the GPX elements of their own, under their
    // plain names, and not end up as extensions with a prefix.
    EXPECT_EQ(again["features"][0]["properties"]["ele"], 512.5);
    EXPECT_EQ(again["features"][0]["properties"]["name"], "Summit");
    EXPECT_EQ(again["features"][0]["properties"]["time"], "2024-05-01T10:20:30Z");
    const nlohmann::json trackAgain = ogrFeatures(dir / "again.gpx", "tracks");
    ASSERT_EQ(trackAgain["features"].size(), 1u);
    EXPECT_EQ(trackAgain["features"][0]["properties"]["name"], "Walk");
}

TEST_F(VectorExport, KmlPlacemarkNamesAndDescriptions)
{
    FeatureSet places = placesSet();
    places.addField("description", FieldType::Text);
    for (Feature &f : places.features)
        f.values.back() = "about " + valueToText(f.values[0]);
    // With the field called "Label" instead of "name", the exporter still has to find it and write
    // it as the name of the placemark.
    places.fields[0].name = "Label";
    std::string error;
    ASSERT_TRUE(vesk::test::succeeded(exportFeatureSet((dir / "p.kml").string(), places), error)) << error;
    const std::string kml = readFile(dir / "p.kml");
    EXPECT_NE(kml.find("<name>Alpha</name>"), std::string::npos) << kml;
    EXPECT_NE(kml.find("<description>about Brücke</description>"), std::string::npos) << kml;
    const nlohmann::json read = ogrFeatures(dir / "p.kml");
    // GDAL presents the name element as a field called "Name", with a capital, whatever the field
    // was called in the set.
    EXPECT_EQ(read["features"][2]["properties"]["Name"], "Gamma");
}

TEST_F(VectorExport, LongShapefileFieldNamesKeepTheirValues)
{
    FeatureSet set;
    set.kind = GeometryKind::Point;
    // dBase allows ten characters for a field name, and both names begin with "a_very_lon".
    // Cutting them off would give two equal names, and one value could be lost or stored under the
    // wrong field.
    set.addField("a_very_long_field_name", FieldType::Text);
    set.addField("a_very_long_field_name_too", FieldType::Integer);
    set.features.push_back(feature(1, makePoint(1, 2), {std::string("kept"), int64_t{42}}));
    std::string error;
    ASSERT_TRUE(vesk::test::succeeded(exportFeatureSet((dir / "long.shp").string(), set), error)) << error;
    const nlohmann::json read = ogrFeatures(dir / "long.shp");
    const nlohmann::json &properties = read["features"][0]["properties"];
    ASSERT_EQ(properties.size(), 2u);
    // The values are collected without their field names, so the test does not depend on how the
    // shortened names are made unique. dump() writes JSON, hence the quotes around the text and
    // none around the number.
    std::set<std::string> values;
    for (const auto &[key, value] : properties.items()) {
        EXPECT_LE(key.size(), 10u);
        values.insert(value.dump());
    }
    EXPECT_EQ(values, (std::set<std::string>{"\"kept\"", "42"}));
}

TEST_F(VectorExport, FailedExportLeavesTheOldFileAsItWas)
{
    const FeatureSet places = placesSet();
    const FeatureSet areas = areasSet();
    // An existing GPX file and an export that GPX refuses.
    std::string error;
    ASSERT_TRUE(vesk::test::succeeded(exportFeatureSet((dir / "old.gpx").string(), places), error)) << error;
    // The complete contents are kept, so that later comparisons show a change of any byte and not
    // just a missing file.
    const std::string before = readFile(dir / "old.gpx");
    const std::vector<std::string> listing = folderListing(dir);
    EXPECT_FALSE(vesk::test::succeeded(exportFeatureSet((dir / "old.gpx").string(), areas), error));
    EXPECT_EQ(readFile(dir / "old.gpx"), before);
    EXPECT_EQ(folderListing(dir), listing); // no staging folder left behind

    // Two layers for a one-layer format, over an existing file.
    ASSERT_TRUE(vesk::test::succeeded(exportFeatureSet((dir / "old.geojson").string(), places), error)) << error;
    const std::string geojson = readFile(dir / "old.geojson");
    // The old file must survive a refusal that has nothing to do with the contents of the sets,
    // merely with their number.
    EXPECT_FALSE(vesk::test::succeeded(exportVectorFile((dir / "old.geojson").string(), {&places, &areas}), error));
    EXPECT_EQ(readFile(dir / "old.geojson"), geojson);

    // A multipoint refused by GPX halfway through: the old file stays whole.
    FeatureSet multi = placesSet();
    // The extra coordinate goes to the third feature, so two good waypoints come before the
    // refusal. An exporter writing straight into the target would have destroyed the old file by
    // then.
    multi.features[2].geometry.parts[0].push_back(Coord{1, 1});
    EXPECT_FALSE(vesk::test::succeeded(exportFeatureSet((dir / "old.gpx").string(), multi), error));
    EXPECT_EQ(error, "a feature could not be written");
    EXPECT_EQ(readFile(dir / "old.gpx"), before);

    // A shapefile: every part stays.
    ASSERT_TRUE(vesk::test::succeeded(exportFeatureSet((dir / "old.shp").string(), places), error)) << error;
    // The attribute table is compared byte by byte, and the feature count read from the .shp below
    // covers the shapes.
    const std::string dbf = readFile(dir / "old.dbf");
    FeatureSet broken = placesSet();
    broken.kind = GeometryKind::Polygon; // points in a polygon layer are refused
    EXPECT_FALSE(vesk::test::succeeded(exportFeatureSet((dir / "old.shp").string(), broken), error));
    EXPECT_EQ(readFile(dir / "old.dbf"), dbf);
    EXPECT_EQ(ogrSummary(dir / "old.shp").at(0).featureCount, 3);
    // The exact listing shows two things at once: no companion file was lost, and no failed
    // attempt left anything extra.
    EXPECT_EQ(folderListing(dir),
              (std::vector<std::string>{"old.cpg", "old.dbf", "old.geojson", "old.gpx", "old.prj", "old.shp", "old.shx"}));
}

TEST_F(VectorExport, SuccessfulExportReplacesEveryPartOfTheOldDataset)
{
    std::string error;
    ASSERT_TRUE(vesk::test::succeeded(exportFeatureSet((dir / "data.shp").string(), placesSet()), error)) << error;
    // Shares its stem with the dataset and so counts as part of it. Left in place, a spatial index
    // of the old shapes would be applied to the new ones.
    writeFile(dir / "data.qix", "stale spatial index");
    // A file with another stem must survive, which shows that the clean-up goes by the dataset and
    // not by the folder.
    writeFile(dir / "other.txt", "not part of the dataset");
    // The second export differs in geometry, number of features and number of fields, so an old
    // .shp, .shx or .dbf left in place would show in the checks below. Places has five fields,
    // roads has one.
    ASSERT_TRUE(vesk::test::succeeded(exportFeatureSet((dir / "data.shp").string(), roadsSet()), error)) << error;
    const std::vector<OgrLayerSummary> layers = ogrSummary(dir / "data.shp");
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(layers[0].geometry, "Line String");
    EXPECT_EQ(layers[0].featureCount, 2);
    EXPECT_EQ(layers[0].fieldTypes.size(), 1u);
    EXPECT_FALSE(fs::exists(dir / "data.qix"));
    EXPECT_EQ(readFile(dir / "other.txt"), "not part of the dataset");
    EXPECT_EQ(folderListing(dir),
              (std::vector<std::string>{"data.cpg", "data.dbf", "data.prj", "data.shp", "data.shx", "other.txt"}));

    // A GML file and its schema are replaced together.
    ASSERT_TRUE(vesk::test::succeeded(exportFeatureSet((dir / "g.gml").string(), placesSet()), error)) << error;
    ASSERT_TRUE(vesk::test::succeeded(exportFeatureSet((dir / "g.gml").string(), areasSet()), error)) << error;
    EXPECT_EQ(ogrSummary(dir / "g.gml").at(0).name, "areas");
    // The schema lies in a file of its own beside the .gml. An old one would still describe the
    // layer "places", so both names are checked: the new one present, the old one gone.
    EXPECT_NE(readFile(dir / "g.xsd").find("areas"), std::string::npos);
    EXPECT_EQ(readFile(dir / "g.xsd").find("places"), std::string::npos);
}

TEST_F(VectorExport, ShapefileTextInAnyScript)
{
    FeatureSet set;
    set.kind = GeometryKind::Point;
    set.addField("name", FieldType::Text);
    // Four scripts that no single 8-bit code page covers together, so the names can be right just
    // with a Unicode encoding.
    const std::string names[] = {"東京", "Москва", "Zürich", "Αθήνα"};
    for (int i = 0; i < 4; ++i)
        set.features.push_back(feature(i + 1, makePoint(i, i), {names[i]}));
    std::string error;
    ASSERT_TRUE(vesk::test::succeeded(exportFeatureSet((dir / "cities.shp").string(), set), error)) << error;
    // This companion file tells readers the encoding of the .dbf. The comparison is exact, so a
    // trailing line break would count as a difference.
    EXPECT_EQ(readFile(dir / "cities.cpg"), "UTF-8");
    const nlohmann::json read = ogrFeatures(dir / "cities.shp");
    ASSERT_EQ(read["features"].size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(read["features"][i]["properties"]["name"], names[i]);
    // The importer has to honour the encoding as well, not just GDAL's own program above.
    const ImportResult back = openDataFile((dir / "cities.shp").string());
    ASSERT_EQ(back.valueOrDefault().size(), 1u);
    EXPECT_EQ(valueToText(back.valueOrDefault()[0].features[0].values[0]), "東京");
}

TEST_F(VectorExport, GeoJsonText)
{
    FeatureSet empty;
    // A set without features must still give a complete, valid document and not an empty string.
    empty.kind = GeometryKind::Point;
    const std::string none = featureSetToGeoJson(empty);
    // The last argument turns exceptions off: invalid text gives a discarded value, which the next
    // line can report together with the text itself.
    const nlohmann::json parsed = nlohmann::json::parse(none, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << none;
    EXPECT_EQ(parsed["type"], "FeatureCollection");
    EXPECT_TRUE(parsed["features"].empty());

    const std::string text = featureSetToGeoJson(placesSet());
    const nlohmann::json places = nlohmann::json::parse(text, nullptr, false);
    ASSERT_FALSE(places.is_discarded());
    ASSERT_EQ(places["features"].size(), 3u);
    EXPECT_EQ(places["features"][0]["properties"]["name"], "Alpha");

    // The text reads back into the same set.
    const ImportResult back = importText(text, "");
    // Asserted before the first set is used, since an import that failed has none to index.
    ASSERT_EQ(back.valueOrDefault().size(), 1u);
    EXPECT_EQ(signatures(back.valueOrDefault()[0]), signatures(placesSet()));
    EXPECT_EQ(names(back.valueOrDefault()[0]), names(placesSet()));

    // No memory files are left behind.
    char **left = VSIReadDir("/vsimem/");
    int count = 0;
    for (char **name = left; name != nullptr && *name != nullptr; ++name)
        if (std::string(*name).find("vesk_") != std::string::npos)
            ++count;
    CSLDestroy(left);
    EXPECT_EQ(count, 0);
}
