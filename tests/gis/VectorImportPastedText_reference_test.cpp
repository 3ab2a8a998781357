// Import of pasted text: the reader picked by the text or the hint, and the
// names the layers get.
#include "tests/gis/VectorImportFixture.h"

#include <gtest/gtest.h>

#include <string>

using namespace vesk::gis;
using namespace vesk::test;
using namespace vesk::test::gis;
using namespace vesk::test::vectorimport;
namespace fs = std::filesystem;

TEST_F(VectorImport, PastedText)
{
    struct Case {
        const char *what;
        std::string text;
        std::string hint;
        std::string expectedName;
        GeometryKind kind;
    };
    const std::string kml = "\n  <kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document><Placemark><name>P</name>"
                            "<Point><coordinates>8.5,47.25</coordinates></Point></Placemark></Document></kml>";
    const std::string gpx = "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"t\" "
                            "xmlns=\"http://www.topografix.com/GPX/1/1\"><wpt lat=\"47.25\" lon=\"8.5\"><name>W</name>"
                            "</wpt><trk><trkseg><trkpt lat=\"1\" lon=\"2\"/><trkpt lat=\"3\" lon=\"4\"/></trkseg></trk></gpx>";
    const std::string geojson =
        R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"a":1},"geometry":{"type":"Point","coordinates":[8.5,47.25]}}]})";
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

    for (const std::string &nothing : {std::string(), std::string(" \n\t"), std::string("{}")}) {
        const ImportResult empty = importText(nothing, "");
        EXPECT_TRUE(empty.valueOrDefault().empty());
        EXPECT_FALSE(empty.error().empty());
    }

    // The hint's extension, not the look of the text, picks the reader where
    // GDAL goes by the file name: a table is read only with a table hint.
    const std::string table = "lat,lon,name\n1.5,2.5,x\n";
    struct HintCase {
        const std::string *text;
        const char *hint;
        const char *name; // null: not read
    };
    const HintCase hinted[] = {
        {&table, "", nullptr},          {&table, "notes.geojson", nullptr},
        {&table, "list.TXT", "list"},   {&geojson, "places.kml", nullptr},
        {&kml, "places.KML", "places"},
    };
    for (const HintCase &h : hinted) {
        const ImportResult result = importText(*h.text, h.hint);
        if (h.name == nullptr) {
            EXPECT_TRUE(result.valueOrDefault().empty()) << "'" << h.hint << "'";
            EXPECT_FALSE(result.error().empty()) << "'" << h.hint << "'";
            continue;
        }
        ASSERT_EQ(result.valueOrDefault().size(), 1u) << h.hint << ": " << result.error();
        EXPECT_EQ(result.valueOrDefault()[0].name, h.name);
        EXPECT_EQ(result.valueOrDefault()[0].kind, GeometryKind::Point) << h.hint;
    }
}
