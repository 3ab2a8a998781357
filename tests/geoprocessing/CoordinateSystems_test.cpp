// Coordinate-system names and single-point conversions: the known answers,
// the error texts, the area each system is meant for, and text that would
// make GDAL read a file or fetch from the network.
#include "geoprocessing/engine/CoordinateSystems.h"

#include <gtest/gtest.h>

#include <cmath>

#include <ogr_spatialref.h>

#include "tests/gis/GisTestTools.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TestEnvironment.h"

using namespace vesk::geoprocessing;
using namespace vesk::test;

namespace {

class CoordinateSystems : public ::testing::Test {
protected:
    static void SetUpTestSuite() { vesk::test::gis::useSystemGdalData(); }
};

} // namespace

// Text that names no system gives an empty name rather than an error, so the table can hold both
// kinds side by side. The URN and the short form "WGS84" must resolve just as the EPSG codes do.
TEST_F(CoordinateSystems, NamesOfTypedSystems)
{
    const struct {
        const char *text;
        const char *name;
    } cases[] = {
        {"EPSG:4326", "WGS 84"},
        {"EPSG:32633", "WGS 84 / UTM zone 33N"},
        {"WGS84", "WGS 84"},
        {"urn:ogc:def:crs:EPSG::3857", "WGS 84 / Pseudo-Mercator"},
        {"", ""},
        {"abc", ""},
        {"EPSG:999999", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(coordinateSystemName(c.text), c.name) << c.text;
    // A PROJ string and WKT name some system.
    EXPECT_FALSE(coordinateSystemName("+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs").empty());
    const std::unique_ptr<OGRSpatialReference> wgs84 = wgs84Srs();
    // exportToWkt allocates the text and hands it to the caller, who must release it with CPLFree
    // once the last use is over.
    char *wkt = nullptr;
    wgs84->exportToWkt(&wkt);
    EXPECT_EQ(coordinateSystemName(wkt), "WGS 84");
    CPLFree(wkt);
    // The explicit length of 14 counts nine characters, the NUL and "junk". Without it the
    // std::string would end at the NUL and hold plain "EPSG:4326", which does have a name. The
    // same would happen if the text were cut at the NUL on its way to GDAL.
    EXPECT_EQ(coordinateSystemName(std::string("EPSG:4326\0junk", 14)), "") << "text with a NUL byte";
}

TEST_F(CoordinateSystems, Wgs84ReferenceIsLongitudeFirst)
{
    const std::unique_ptr<OGRSpatialReference> srs = wgs84Srs();
    ASSERT_TRUE(srs);
    // GDAL 3 by default follows the authority's axis order, which for EPSG:4326 is latitude first.
    // The traditional order has to be set on the object, or longitude and latitude would change
    // places in every conversion that uses it.
    EXPECT_EQ(srs->GetAxisMappingStrategy(), OAMS_TRADITIONAL_GIS_ORDER);
    EXPECT_STREQ(srs->GetAuthorityCode(nullptr), "4326");
}

TEST_F(CoordinateSystems, KnownConversions)
{
    // These answers can be worked out by hand. 15°E is the central meridian of zone 33, so the
    // easting is the false easting of 500000, and the equator gives northing 0. At 180° Web
    // Mercator gives pi times the radius 6378137, which is 20037508.34. The EPSG:4326 rows come
    // back as longitude, latitude, not in the authority's order.
    const struct {
        double lon, lat;
        const char *system;
        double x, y, tolerance;
    } cases[] = {
        {15, 0, "EPSG:32633", 500000, 0, 1e-3},
        {0, 0, "EPSG:3857", 0, 0, 1e-6},
        {10, 50, "EPSG:4326", 10, 50, 1e-12},
        {10, 50, "WGS84", 10, 50, 1e-12},
        {180, 0, "EPSG:3857", 20037508.342789244, 0, 1e-3},
    };
    for (const auto &c : cases) {
        const auto converted = transformPoint(c.lon, c.lat, c.system);
        const auto &xy = converted.value();
        ASSERT_TRUE(xy) << c.system << ": " << converted.error();
        EXPECT_NEAR(xy->first, c.x, c.tolerance) << c.system;
        EXPECT_NEAR(xy->second, c.y, c.tolerance) << c.system;
        EXPECT_TRUE(converted.errors().empty()) << "success carries no error";
    }
    // The first case of the table in reverse. Two coordinates say nothing about height, so the
    // altitude must be NaN, not 0, which would read as a real height.
    const auto placed = pointToWgs84(500000, 0, "EPSG:32633");
    const auto &back = placed.value();
    ASSERT_TRUE(back) << placed.error();
    EXPECT_NEAR(back->lon, 15, 1e-9);
    EXPECT_NEAR(back->lat, 0, 1e-9);
    EXPECT_TRUE(std::isnan(back->alt));
    EXPECT_TRUE(placed.errors().empty());
}

TEST_F(CoordinateSystems, ErrorTexts)
{
    const auto abc = transformPoint(10, 50, "abc");
    EXPECT_FALSE(abc.value());
    EXPECT_EQ(abc.error(), "\"abc\" is not a coordinate system PROJ knows");
    const auto spaced = pointToWgs84(1, 2, " abc ");
    EXPECT_FALSE(spaced.value());
    EXPECT_EQ(spaced.error(), "\" abc \" is not a coordinate system PROJ knows") << "quoted as typed, untrimmed";
    const auto empty = transformPoint(10, 50, "");
    EXPECT_FALSE(empty.value());
    EXPECT_EQ(empty.error(), "\"\" is not a coordinate system PROJ knows");
    // One byte over the limit. Only the tail of the message is compared, so the test does not fix
    // how such a long text is quoted.
    const auto tooLong = transformPoint(10, 50, std::string(maxSystemTextBytes + 1, 'x'));
    EXPECT_FALSE(tooLong.value());
    EXPECT_NE(tooLong.error().find("is not a coordinate system PROJ knows"), std::string::npos);
}

TEST_F(CoordinateSystems, PointsOutsideTheAreaOfUseAreRefused)
{
    // UTM zone 33N is meant for 12°E..18°E, 0°N..84°N; Web Mercator for
    // latitudes within ±85.06°; EPSG:4326 for longitudes within ±180°.
    const struct {
        // The edges belong to the area: (12, 0) and (18, 84) convert, while 11.99 and -0.01 just
        // past them do not. A NaN coordinate is refused with the same message as a point outside.
        double lon, lat;
        const char *system;
        bool converts;
    } cases[] = {
        {12, 0, "EPSG:32633", true},
        {18, 84, "EPSG:32633", true},
        {11.99, 45, "EPSG:32633", false},
        {100, 45, "EPSG:32633", false},
        {15, -0.01, "EPSG:32633", false},
        {15, 84.5, "EPSG:32633", false},
        {0, 85, "EPSG:3857", true},
        {0, 86, "EPSG:3857", false},
        {0, 90, "EPSG:3857", false},
        {181, 0, "EPSG:4326", false},
        {std::nan(""), 0, "EPSG:4326", false},
        // EPSG:3832 (PDC Mercator) reaches over the antimeridian: 98.69°E to 70°W.
        {179.5, 0, "EPSG:3832", true},
        {-179.5, 0, "EPSG:3832", true},
        {0, 0, "EPSG:3832", false},
    };
    for (const auto &c : cases) {
        const auto converted = transformPoint(c.lon, c.lat, c.system);
        const auto &xy = converted.value();
        EXPECT_EQ(xy.has_value(), c.converts) << c.system << " " << c.lon << " " << c.lat;
        if (!c.converts)
            EXPECT_EQ(converted.error(), std::string("the point is outside the area ") + c.system + " covers");
        else
            EXPECT_TRUE(std::isfinite(xy->first) && std::isfinite(xy->second));
    }
    // A PROJ string carries no area: PROJ decides alone.
    const auto utm = transformPoint(20, 45, "+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs");
    // 20°E is two degrees past the eastern edge of zone 33N, so the same point would be refused
    // for EPSG:32633.
    EXPECT_TRUE(utm.value()) << utm.error();
    // In this direction the error names no system and no area, unlike the one from transformPoint.
    const auto notANumber = pointToWgs84(std::nan(""), 0, "EPSG:32633");
    EXPECT_FALSE(notANumber.value());
    EXPECT_EQ(notANumber.error(), "the point cannot be placed in WGS84");
}

TEST_F(CoordinateSystems, SystemTextNeverReadsFilesOrTheNetwork)
{
    // A WKT file that GDAL would read when file access were allowed.
    const auto folder = makeTempDir("crs");
    // The file holds valid WKT for WGS 84, so reading it would produce a name. An empty name below
    // therefore shows that the path was not followed, not that the content was bad.
    const auto wktFile = folder / "utm.wkt";
    {
        const std::unique_ptr<OGRSpatialReference> wgs84 = wgs84Srs();
        char *wkt = nullptr;
        wgs84->exportToWkt(&wkt);
        writeFile(wktFile, wkt);
        CPLFree(wkt);
    }
    // The reply is a well-formed definition for the same reason: a fetch would succeed and show up
    // as a name, besides being counted by the server.
    LoopbackHttpServer server([](const LoopbackHttpServer::Request &) {
        LoopbackHttpServer::Response response;
        response.body = "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
                        "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]]";
        return response;
    });
    // Three ways to make GDAL open something: a plain path, an HTTP URL, and the URL behind the
    // /vsicurl/ prefix of GDAL's virtual file system.
    const std::string texts[] = {
        wktFile.string(),
        server.url("/crs.wkt"),
        "/vsicurl/" + server.url("/crs.wkt"),
    };
    for (const std::string &text : texts) {
        EXPECT_EQ(coordinateSystemName(text), "") << text;
        const auto to = transformPoint(10, 50, text);
        EXPECT_FALSE(to.value()) << text;
        EXPECT_EQ(to.error(), "\"" + text + "\" is not a coordinate system PROJ knows");
        EXPECT_FALSE(pointToWgs84(10, 50, text).value()) << text;
    }
    // A grid named by URL is a valid PROJ string, but PROJ may not fetch it.
    transformPoint(10, 50, "+proj=longlat +datum=WGS84 +nadgrids=" + server.url("/grid.tif"));
    // The count covers every call since the server started, including the grid conversion just
    // above, whose result is ignored because only the traffic matters there. It would also reveal
    // a fetch whose reply was thrown away, which the empty names alone could not.
    EXPECT_EQ(server.requestCount(), 0u);
}
