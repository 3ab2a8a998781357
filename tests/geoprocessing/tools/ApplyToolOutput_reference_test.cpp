// Where a raster result lands in the document, against GDAL: the layer's
// bounds are the outer edges of the result's cells, so a GeoTIFF made over
// those bounds with the result's size has its pixel centres (gdalinfo's
// geotransform, gdal_translate's XYZ listing) on the result's grid nodes and,
// made by gdal_grid from the same points, the result's values there.

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "geoprocessing/engine/GdalMemory.h"
#include "gis/measures/GeodesicMeasures.h"
#include "geoprocessing/tools/ApplyToolOutput.h"
#include "geoprocessing/tools/ToolRegistry.h"
#include "gis/document/GisDocument.h"
#include "tests/geoprocessing/tools/ToolFixtures.h"
#include "tests/support/TestEnvironment.h"

using namespace vesk::gis::document;
using vesk::geoprocessing::gdalNumber;
using vesk::gis::measures::metresPerDegree;
using vesk::test::shellQuote;

namespace {

double number(const std::string &text)
{
    double value = std::nan("");
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

} // namespace

TEST(ApplyToolOutputReference, RasterBoundsAreTheOuterCellEdgesOfTheResult)
{
    VESK_REQUIRE_TOOL(vesk::test::haveProgram("gdal_grid") && vesk::test::haveProgram("gdalinfo") &&
                          vesk::test::haveProgram("gdal_translate"),
                      "gdal-bin (scripts/packages.txt lists it)");
    vesk::gis::FeatureSet points = vesk::test::pointLayer();
    const vesk::geoprocessing::tools::ToolSpec &tool = *vesk::geoprocessing::tools::findTool("idw");
    const vesk::geoprocessing::tools::ToolOutput output =
        tool.run(vesk::test::defaultInput(tool, {{"input", &points}}, {{"value", "value"}}));
    ASSERT_TRUE(output.error.isEmpty()) << output.error.toStdString();
    ASSERT_EQ(output.rasters.size(), 1u);
    const vesk::geoprocessing::Grid grid = output.rasters[0].grid;

    GisDocument doc;
    const vesk::geoprocessing::tools::AppliedToolOutput applied = vesk::geoprocessing::tools::applyToolOutput(doc, tool, output);
    ASSERT_EQ(applied.addedLayers.size(), 1u);
    const GisLayer &layer = *doc.layerConst(applied.addedLayers[0]);
    ASSERT_TRUE(layer.raster);
    const LayerRaster &raster = *layer.raster;
    ASSERT_EQ(raster.width, grid.columns);
    ASSERT_EQ(raster.height, grid.rows);

    // The points in local metres from the layer's south-west corner, as the
    // tool measures them (IDW does not change under a shift of all places).
    const double kx = metresPerDegree * std::cos(vesk::gis::measures::toRadians((raster.south + raster.north) / 2));
    const double width = (raster.east - raster.west) * kx;
    const double height = (raster.north - raster.south) * metresPerDegree;
    const auto dir = vesk::test::makeTempDir("placement");
    // As 3D points, the value their height, which gdal_grid takes by default.
    nlohmann::json collection = {{"type", "FeatureCollection"}, {"features", nlohmann::json::array()}};
    for (const auto &f : points.features) {
        const vesk::gis::Coord c = f.geometry.parts[0][0];
        const nlohmann::json place = {(c.lon - raster.west) * kx, (c.lat - raster.south) * metresPerDegree,
                                      std::get<double>(f.values[1])};
        collection["features"].push_back({{"type", "Feature"},
                                          {"properties", nlohmann::json::object()},
                                          {"geometry", {{"type", "Point"}, {"coordinates", place}}}});
    }
    vesk::test::writeFile(dir / "points.geojson", collection.dump());
    const auto tif = dir / "idw.tif";
    const std::string gridCommand =
        "gdal_grid -q -ot Float32 -a invdistnn:power=2:radius=1e12:max_points=16:min_points=1:nodata=-3.0e38 -txe 0 " +
        gdalNumber(width, 17) + " -tye " + gdalNumber(height, 17) + " 0 -outsize " + std::to_string(raster.width) + " " +
        std::to_string(raster.height) + " " + shellQuote((dir / "points.geojson").string()) + " " + shellQuote(tif.string());
    ASSERT_EQ(vesk::test::runCommand(gridCommand), 0) << gridCommand;

    // gdalinfo: the file spans the layer's bounds (its corners printed to the
    // millimetre), pixel (c, r) centred on node (c, r).
    std::string info;
    ASSERT_EQ(vesk::test::runCommand("gdalinfo -json " + shellQuote(tif.string()), &info), 0) << info;
    const nlohmann::json json = nlohmann::json::parse(info);
    const std::vector<double> transform = json.at("geoTransform").get<std::vector<double>>();
    ASSERT_EQ(transform.size(), 6u);
    const auto corner = [&](const char *name, int axis) { return json.at("cornerCoordinates").at(name).at(axis).get<double>(); };
    EXPECT_NEAR(raster.west + corner("upperLeft", 0) / kx, raster.west, 1e-8);
    EXPECT_NEAR(raster.south + corner("upperLeft", 1) / metresPerDegree, raster.north, 1e-8);
    EXPECT_NEAR(raster.west + corner("lowerRight", 0) / kx, raster.east, 1e-8);
    EXPECT_NEAR(raster.south + corner("lowerRight", 1) / metresPerDegree, raster.south, 1e-8);
    const std::pair<int, int> nodes[] = {
        {0, 0}, {grid.columns - 1, 0}, {0, grid.rows - 1}, {grid.columns - 1, grid.rows - 1}, {grid.columns / 3, grid.rows / 2}};
    for (const auto &[c, r] : nodes) {
        const vesk::gis::Coord node = grid.nodeCoord(c, r);
        EXPECT_NEAR(raster.west + (transform[0] + (c + 0.5) * transform[1]) / kx, node.lon, 1e-9) << c << ", " << r;
        EXPECT_NEAR(raster.south + (transform[3] + (r + 0.5) * transform[5]) / metresPerDegree, node.lat, 1e-9) << c << ", " << r;
    }

    // Every pixel centre GDAL lists lies on the node of the same index and holds the same value.
    const auto xyz = dir / "idw.xyz";
    const std::string listCommand =
        "gdal_translate -q -of XYZ -co DECIMAL_PRECISION=9 " + shellQuote(tif.string()) + " " + shellQuote(xyz.string());
    ASSERT_EQ(vesk::test::runCommand(listCommand), 0) << listCommand;
    std::istringstream lines(vesk::test::readFile(xyz));
    std::string x, y, z;
    std::size_t i = 0;
    int compared = 0;
    double worstPlace = 0, worstValue = 0; // degrees, value units
    std::size_t worstPlaceAt = 0, worstValueAt = 0;
    while (lines >> x >> y >> z) {
        ASSERT_LT(i, grid.samples.size());
        const vesk::gis::Coord node = grid.nodeCoord(int(i % std::size_t(grid.columns)), int(i / std::size_t(grid.columns)));
        const double place = std::max(std::fabs(raster.west + number(x) / kx - node.lon),
                                      std::fabs(raster.south + number(y) / metresPerDegree - node.lat));
        if (!(place <= worstPlace)) {
            worstPlace = place;
            worstPlaceAt = i;
        }
        if (std::isfinite(grid.samples[i])) {
            const double off = std::fabs(number(z) - grid.samples[i]);
            if (!(off <= worstValue)) {
                worstValue = off;
                worstValueAt = i;
            }
            ++compared;
        }
        ++i;
    }
    EXPECT_LE(worstPlace, 1e-9) << "pixel " << worstPlaceAt;
    EXPECT_LE(worstValue, 1e-4) << "pixel " << worstValueAt;
    EXPECT_EQ(i, grid.samples.size());
    EXPECT_GT(compared, 0);
}
