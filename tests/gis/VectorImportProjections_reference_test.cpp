// Import of projected data: converted to longitude and latitude, and what
// cannot be placed in WGS84 left out with a note.
#include "tests/gis/VectorImportFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vesk::gis;
using namespace vesk::test;
using namespace vesk::test::gis;
using namespace vesk::test::vectorimport;
namespace fs = std::filesystem;

// Checks that coordinates reach the program as degrees in WGS84, whatever system the file
// declares. ogr2ogr makes a file that is projected or labelled as projected, openDataFile reads
// it, and the result is held against known degrees. What cannot be converted is dropped at two
// levels, a single feature or a whole layer, and each loss must show up as one exact warning.
TEST_F(VectorImport, ProjectedShapefileArrivesInLongitudeLatitude)
{
    const fs::path source = write("source.geojson", kPlaces);
    const fs::path shp = dir / "utm.shp";
    // Only the first place lies in UTM zone 32.
    makeWithOgr2ogr(source, shp, "ESRI Shapefile", "-t_srs EPSG:32632 -where \"name = 'Alpha'\"");
    const ImportResult result = openDataFile(shp.string());
    ASSERT_EQ(result.valueOrDefault().size(), 1u) << result.error();
    const Coord c = result.valueOrDefault()[0].features[0].geometry.parts[0][0];
    EXPECT_NEAR(c.lon, 8.5, 1e-8);
    EXPECT_NEAR(c.lat, 47.25, 1e-8);
}

TEST_F(VectorImport, FeaturesOutsideTheProjectionAreLeftOutWithANote)
{
    // Easting 500000 is the central meridian of a UTM zone, 9 degrees east in zone 32; 1e30 metres
    // has no place on the globe.
    const fs::path csv = write("far.csv", "name,WKT\nnear,\"POINT (500000 5000000)\"\nfar,\"POINT (1e30 1e30)\"\n");
    const fs::path gpkg = dir / "far.gpkg";
    std::string out;
    ASSERT_EQ(
        runTool("ogr2ogr -f GPKG -a_srs EPSG:32632 -nlt POINT " + shellQuote(gpkg.string()) + " " + shellQuote(csv.string()),
                &out),
        0)
        << out;
    const ImportResult result = openDataFile(gpkg.string());
    ASSERT_EQ(result.valueOrDefault().size(), 1u) << result.error();
    ASSERT_EQ(result.valueOrDefault()[0].features.size(), 1u);
    EXPECT_NEAR(result.valueOrDefault()[0].features[0].geometry.parts[0][0].lon, 9.0, 1e-9);
    EXPECT_EQ(result.warnings(),
              (std::vector<std::string>{"1 features of \"far\" could not be placed in WGS84 and were left out"}));
}

TEST_F(VectorImport, UnconvertibleCoordinateSystemIsLeftOutWithANote)
{
    const fs::path source = write("source.geojson", kPlaces);
    const fs::path shp = dir / "local.shp";
    makeWithOgr2ogr(source, shp, "ESRI Shapefile");
    // Has to follow the conversion, which writes a local.prj of its own.
    writeFile(dir / "local.prj", R"(LOCAL_CS["site grid",LOCAL_DATUM["site",0],UNIT["metre",1],AXIS["X",EAST],AXIS["Y",NORTH]])");
    const ImportResult result = openDataFile(shp.string());
    EXPECT_TRUE(result.valueOrDefault().empty());
    // With its only layer skipped the file counts as empty; the cause stands in the warning.
    EXPECT_EQ(result.error(), "the file holds no features");
    ASSERT_EQ(result.warnings().size(), 1u);
    EXPECT_EQ(result.warnings()[0], "layer \"local\" is in a coordinate system that cannot be converted to WGS84");
}
