#pragma once

// A terrarium MBTiles archive made with GDAL the way users make one from a
// DEM: a grid of heights in geographic degrees (ridges running north–south,
// 5 km apart, around 46.45° N, 8.0° E) turned into terrarium red, green and
// blue bytes by gdal_calc.py, written as MBTiles by gdal_translate (which
// reprojects to Web Mercator at the deepest zoom that does not exceed the
// grid's resolution) and given its coarser levels by gdaladdo with averaging.
// Heights read back can be checked against the function and against GDAL's
// own reading of the archive (gdallocationinfo).

#include "tests/support/TestEnvironment.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>

namespace vesk::test::gdalridges {

// The DEM's area and its cell size, degrees.
constexpr double kWest = 7.70, kEast = 8.30, kSouth = 46.25, kNorth = 46.65;
constexpr double kCell = 0.0005;
constexpr double kRidgeMetres = 5000.0;
constexpr double kAmplitude = 500.0;
constexpr double kBase = 1500.0;
// The levels GDAL writes for this area: the deepest from the grid, the
// others as averaged overviews.
constexpr int kMinZoom = 9;
constexpr int kMaxZoom = 11;

inline double heightAt(double /*lat*/, double lon)
{
    const double metresEast = (lon - 8.0) * 111320.0 * std::cos(46.45 * std::numbers::pi / 180.0);
    return kBase + kAmplitude * std::sin(2 * std::numbers::pi * metresEast / kRidgeMetres);
}

inline std::string number(double v, int decimals)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, decimals);
    return std::string(buffer, result.ptr);
}

// Writes `dir`/ridges.mbtiles; an error text, empty on success.
inline std::string makeArchive(const std::filesystem::path &dir, std::filesystem::path &archive)
{
    const int columns = int(std::lround((kEast - kWest) / kCell));
    const int rows = int(std::lround((kNorth - kSouth) / kCell));
    {
        std::ofstream grid(dir / "ridges.asc", std::ios::binary);
        grid << "ncols " << columns << "\nnrows " << rows << "\nxllcorner " << number(kWest, 6) << "\nyllcorner "
             << number(kSouth, 6) << "\ncellsize " << number(kCell, 6) << "\n";
        std::string row;
        for (int i = 0; i < columns; ++i)
            row += number(heightAt(0.0, kWest + (i + 0.5) * kCell), 3) + (i + 1 < columns ? " " : "\n");
        for (int j = 0; j < rows; ++j)
            grid << row;
        if (!grid)
            return "cannot write the grid";
    }
    archive = dir / "ridges.mbtiles";
    const std::string d = shellQuote(dir.string());
    const std::string commands[] = {
        "cd " + d + " && gdal_translate -q -a_srs EPSG:4326 ridges.asc ridges.tif",
        "cd " + d +
            " && gdal_calc.py --quiet -A ridges.tif --outfile=terrarium.tif --type=Byte"
            " --calc='numpy.floor((A+32768)/256)' --calc='numpy.floor(A+32768)%256'"
            " --calc='numpy.floor((A+32768-numpy.floor(A+32768))*256)'",
        "cd " + d +
            " && gdal_translate -q -of MBTILES -co TILE_FORMAT=PNG -co ZOOM_LEVEL_STRATEGY=LOWER terrarium.tif ridges.mbtiles",
        "cd " + d + " && gdaladdo -q -r average ridges.mbtiles 2 4 8 16 32 64",
    };
    for (const std::string &command : commands) {
        std::string output;
        if (runCommand(command + " 2>&1", &output) != 0)
            return command + ": " + output;
    }
    return {};
}

} // namespace vesk::test::gdalridges
