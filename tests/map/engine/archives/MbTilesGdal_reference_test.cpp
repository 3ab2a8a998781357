// MBTiles files written by GDAL's gdal_translate (and gdaladdo for the lower
// zoom) are read through the archive interface: zoom range, bounds, format,
// and tiles whose rows must flip from GDAL's south-based rows.

#include "map/engine/archives/TileArchive.h"
#include "map/tiles/image/ImageDecoder.h"
#include "tests/support/ResultReading.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <sstream>
#include <string>

using vesk::map::engine::openTileArchive;
using vesk::map::engine::TileArchive;
using namespace vesk::test;

namespace {

using Colour = std::array<int, 3>;
// Quadrants of the world image: north-west, north-east, south-west, south-east.
const Colour kNorthWest = {200, 30, 30};
const Colour kNorthEast = {30, 200, 30};
const Colour kSouthWest = {30, 30, 200};
const Colour kSouthEast = {220, 220, 40};

// A 512 × 512 binary PPM of the four quadrants.
std::string quadrantImage()
{
    // The header is followed by three bytes per pixel, rows from the top, so y below 256 is the
    // northern half. At 512 pixels across, the world is two 256-pixel tiles wide, which makes each
    // quadrant exactly one tile of zoom 1.
    std::string ppm = "P6\n512 512\n255\n";
    for (int y = 0; y < 512; ++y) {
        for (int x = 0; x < 512; ++x) {
            const Colour &c = y < 256 ? (x < 256 ? kNorthWest : kNorthEast) : (x < 256 ? kSouthWest : kSouthEast);
            for (const int v : c)
                ppm += static_cast<char>(v);
        }
    }
    return ppm;
}

// Makes a world MBTiles file with GDAL: zoom 1 from the image, zoom 0 as overview.
std::filesystem::path gdalWorldArchive(const std::string &tileFormat)
{
    const auto dir = makeTempDir("gdal");
    writeFile(dir / "world.ppm", quadrantImage());
    const auto out = dir / ("world-" + tileFormat + ".mbtiles");
    // -a_ullr gives the upper left and then the lower right corner, here those of the square
    // EPSG:3857 world, so the tiles line up with the image without resampling across quadrants.
    // 2>&1 puts GDAL's complaints into the text shown on failure.
    const std::string translate = "cd '" + dir.string() + "' && gdal_translate -q -of MBTiles -co TILE_FORMAT=" + tileFormat +
                                  " -a_srs EPSG:3857 -a_ullr -20037508.342789244 20037508.342789244 20037508.342789244"
                                  " -20037508.342789244 world.ppm '" +
                                  out.string() + "' 2>&1";
    std::string output;
    EXPECT_EQ(runCommand(translate, &output), 0) << output;
    // The factor 2 halves the 512 pixels to 256, a single tile, which becomes zoom 0.
    EXPECT_EQ(runCommand("gdaladdo -q -r average '" + out.string() + "' 2 2>&1", &output), 0) << output;
    return out;
}

// Samples the middle pixel, well away from the edges where the quadrants meet. On a failed decode
// it returns -1 in each channel, which no expected colour matches: the lowest channel is 30, and
// the widest tolerance is 12.
Colour centreColour(const std::vector<uint8_t> &tile)
{
    const auto decoded = vesk::map::tiles::readImage(std::as_bytes(std::span(tile)));
    EXPECT_TRUE(decoded.image);
    if (!decoded.image)
        return {-1, -1, -1};
    const auto &image = *decoded.image;
    // Four bytes per pixel: for a 256 × 256 tile the offset is (128 × 256 + 128) × 4 = 131,584.
    // The cast comes first so that the product is computed in size_t.
    const std::size_t at = (static_cast<std::size_t>(image.height / 2) * image.width + image.width / 2) * 4;
    // Read as unsigned bytes, since a channel of 200 or 220 could turn negative through a signed
    // char.
    const auto *p = reinterpret_cast<const unsigned char *>(image.pixelData.data());
    return {p[at], p[at + 1], p[at + 2]};
}

void expectNear(const Colour &got, const Colour &want, int tolerance, const std::string &what)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(got[i], want[i], tolerance) << what << " channel " << i;
}

// The parameter pairs the TILE_FORMAT passed to GDAL with the tileType expected in the archive's
// info.
class GdalMbTiles : public testing::TestWithParam<std::pair<const char *, int>> {};

} // namespace

TEST_P(GdalMbTiles, InfoAndQuadrantsReadBack)
{
    ASSERT_TRUE(haveProgram("gdal_translate") && haveProgram("gdaladdo") && haveProgram("sqlite3"))
        << "gdal-bin and sqlite3 are needed";
    const auto [format, tileType] = GetParam();
    const auto path = gdalWorldArchive(format);
    std::string error;
    const auto archive = vesk::test::valueOrEmpty(openTileArchive(path.string()), error);
    ASSERT_TRUE(archive) << error;
    EXPECT_EQ(archive->info.tileType, tileType);
    EXPECT_EQ(archive->info.minZoom, 0);
    EXPECT_EQ(archive->info.maxZoom, 1);
    EXPECT_NEAR(archive->info.bounds.west, -180.0, 1e-9);
    EXPECT_NEAR(archive->info.bounds.east, 180.0, 1e-9);
    // The tolerance separates bounds read from the metadata from the default of 85.0511, which is
    // about 0.00003 away and would fail here.
    EXPECT_NEAR(archive->info.bounds.south, -85.0511287798066, 1e-9);
    EXPECT_NEAR(archive->info.bounds.north, 85.0511287798066, 1e-9);

    // Tile (1, x, y) counts rows from the north: row 0 is the northern half.
    const int tolerance = std::string(format) == "PNG" ? 0 : 12;
    // PNG is lossless and must match exactly, while JPEG may be off by 12 in each channel.
    const struct {
        uint32_t x, y;
        Colour colour;
    } quadrants[] = {{0, 0, kNorthWest}, {1, 0, kNorthEast}, {0, 1, kSouthWest}, {1, 1, kSouthEast}};
    for (const auto &q : quadrants) {
        const auto tile = archive->getTile(1, q.x, q.y);
        ASSERT_TRUE(tile) << q.x << "," << q.y;
        expectNear(centreColour(*tile), q.colour, tolerance, "tile 1/" + std::to_string(q.x) + "/" + std::to_string(q.y));
    }
    // Zoom 0 exists only because gdaladdo made it, and zoom 2 was not made at all.
    EXPECT_TRUE(archive->getTile(0, 0, 0));
    EXPECT_FALSE(archive->getTile(2, 0, 0));

    // Every stored row, as SQLite itself lists it, is found under its flipped row.
    std::string listing;
    // The sqlite3 program prints one row per line with '|' between the columns. hex() keeps the
    // blob free of separators and line breaks.
    ASSERT_EQ(runCommand("sqlite3 '" + path.string() + "' 'SELECT zoom_level, tile_column, tile_row, hex(tile_data) FROM tiles'",
                         &listing),
              0);
    std::istringstream rows(listing);
    std::string row;
    int checked = 0;
    while (std::getline(rows, row)) {
        std::istringstream fields(row);
        std::string z, column, tmsRow, hex;
        std::getline(fields, z, '|');
        std::getline(fields, column, '|');
        std::getline(fields, tmsRow, '|');
        std::getline(fields, hex, '|');
        const int zoom = std::stoi(z);
        // The flip at zoom 1 is 1 - row, so stored row 1, the northern one, is looked up as y 0.
        const uint32_t y = (1u << zoom) - 1 - static_cast<uint32_t>(std::stoul(tmsRow));
        const auto tile = archive->getTile(zoom, static_cast<uint32_t>(std::stoul(column)), y);
        ASSERT_TRUE(tile) << row.substr(0, 20);
        std::string ours;
        // Upper-case digits, because SQLite's hex() prints them so. A byte of 0x89 becomes "89",
        // high half first.
        static const char digits[] = "0123456789ABCDEF";
        for (const uint8_t b : *tile) {
            ours += digits[b >> 4];
            ours += digits[b & 15];
        }
        EXPECT_EQ(ours, hex) << z << "/" << column << "/" << tmsRow;
        ++checked;
    }
    // One tile of zoom 0 and four of zoom 1. Without this count an empty listing would pass.
    EXPECT_EQ(checked, 5);
}

INSTANTIATE_TEST_SUITE_P(Formats, GdalMbTiles, testing::Values(std::pair{"PNG", 2}, std::pair{"JPEG", 3}),
                         [](const auto &info) { return std::string(info.param.first); });
