/*
 * Checks the height tile code on small inputs built in memory: parsing an encoding name, decoding
 * PNG bytes into heights, sampling heights at a latitude and longitude, and the Web Mercator
 * conversions beneath. Decoding tests encode pixels with known heights and compare what comes
 * back, or expect a refusal. Most sampling tests skip the decoder and fill a tile by hand, so a
 * failure there points at the blend; one goes through both steps. Expected positions come from the
 * same tile conversions the tests at the end check, so look at those first when several fail
 * together.
 */
#include "map/engine/terrain/HeightTile.h"
#include "base/WebMercator.h"
#include "tests/map/engine/terrain/TerrainFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vesk::map::engine;
using namespace vesk::base;
using namespace vesk::test::terrain;

namespace {

// Views the string's bytes in place, so `bytes` has to outlive the call. The default id is valid
// at zoom 3, where columns and rows run from 0 to 7.
std::optional<std::shared_ptr<HeightTile>> decode(const std::string &bytes, ElevationEncoding encoding,
                                                  HeightTileId id = {3, 2, 1})
{
    return decodeHeightTile(std::as_bytes(std::span(bytes.data(), bytes.size())), id, encoding);
}

// Nothing here checks that `heights` holds size × size values; the caller must pass them row by
// row from the north-west.
HeightTile gridTile(std::vector<float> heights, int size, HeightTileId id = {0, 0, 0})
{
    HeightTile tile;
    tile.id = id;
    tile.size = size;
    tile.heights = std::move(heights);
    return tile;
}

// Stands for "no data". NaN compares unequal even to itself, so the tests ask std::isnan instead
// of comparing.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

} // namespace

TEST(ElevationEncodingText, OnlyTheTwoExactNames)
{
    EXPECT_EQ(parseElevationEncoding("terrarium"), kTerrariumEncoding);
    EXPECT_EQ(parseElevationEncoding("mapbox"), kMapboxEncoding);
    // Case, a trailing space and the empty text each count: the match is exact, with no trimming
    // or folding.
    for (const char *text : {"Terrarium", "MAPBOX", "terrarium ", "", "terrain-rgb"})
        EXPECT_FALSE(parseElevationEncoding(text)) << text;
}

TEST(HeightTileDecoding, TerrariumAndMapboxPixelsGiveTheirHeights)
{
    struct Case {
        std::vector<uint8_t> pixel;
        ElevationEncoding encoding;
        double height;
    };
    // Terrarium is R × 256 + G + B / 256 − 32768: 133, 56, 128 gives 34048 + 56 + 0.5 − 32768 =
    // 1336.5. Mapbox is (R × 65536 + G × 256 + B) × 0.1 − 10000: 1, 134, 160 gives 100000 × 0.1 −
    // 10000 = 0. Black and white pixels give the ends of both ranges.
    const Case cases[] = {
        {{128, 0, 0}, kTerrariumEncoding, 0.0},
        {{0, 0, 0}, kTerrariumEncoding, -32768.0},
        {{255, 255, 255}, kTerrariumEncoding, 32767.0 + 255.0 / 256.0},
        {{133, 56, 128}, kTerrariumEncoding, 1336.5},
        {{1, 134, 160}, kMapboxEncoding, 0.0},
        {{0, 0, 0}, kMapboxEncoding, -10000.0},
        {{1, 184, 120}, kMapboxEncoding, (65536.0 + 184 * 256.0 + 120) * 0.1 - 10000.0},
        {{255, 255, 255}, kMapboxEncoding, 16777215 * 0.1 - 10000.0},
    };
    for (const Case &c : cases) {
        const auto tile = decode(solidPng(256, c.pixel), c.encoding);
        ASSERT_TRUE(tile);
        const HeightTile &t = **tile;
        EXPECT_EQ(t.size, 256);
        EXPECT_EQ(t.id, (HeightTileId{3, 2, 1}));
        ASSERT_EQ(t.heights.size(), 256u * 256u);
        // The image has one colour, so the first and last heights stand for the rest.
        EXPECT_FLOAT_EQ(t.heights.front(), static_cast<float>(c.height))
            << int(c.pixel[0]) << "," << int(c.pixel[1]) << "," << int(c.pixel[2]);
        EXPECT_FLOAT_EQ(t.heights.back(), static_cast<float>(c.height));
    }
}

TEST(HeightTileDecoding, RowsFromTheNorthAndAlphaZeroIsNoData)
{
    // 2 × 2 RGBA: north-west 100 m, north-east no data, south-west 300 m, south-east 400 m.
    std::vector<uint8_t> samples;
    for (const double h : {100.0, 200.0, 300.0, 400.0}) {
        const auto p = terrariumPixel(h);
        samples.insert(samples.end(), p.begin(), p.end());
        // The transparent pixel keeps the colour bytes for 200 m, so only its alpha can turn it
        // into NaN.
        samples.push_back(h == 200.0 ? 0 : 255);
    }
    const auto tile = decode(encodePng(2, 2, 6, 8, samples), kTerrariumEncoding);
    ASSERT_TRUE(tile);
    const auto &h = (*tile)->heights;
    EXPECT_FLOAT_EQ(h[0], 100.0f);
    EXPECT_TRUE(std::isnan(h[1]));
    EXPECT_FLOAT_EQ(h[2], 300.0f);
    EXPECT_FLOAT_EQ(h[3], 400.0f);

    // The same pixel without an alpha channel has a height.
    std::vector<uint8_t> rgb;
    // Copies three bytes out of every four, which drops the alpha and leaves the colours
    // untouched.
    for (std::size_t i = 0; i < samples.size(); i += 4)
        rgb.insert(rgb.end(), samples.begin() + static_cast<std::ptrdiff_t>(i),
                   samples.begin() + static_cast<std::ptrdiff_t>(i + 3));
    const auto opaque = decode(encodePng(2, 2, 2, 8, rgb), kTerrariumEncoding);
    ASSERT_TRUE(opaque);
    EXPECT_FLOAT_EQ((*opaque)->heights[1], 200.0f);
}

// Each refusal comes with its sentence (none for no bytes at all: a missing
// tile is no fault); a tile claiming more pixels than a height tile may
// have is refused by its header.
TEST(HeightTileDecoding, ImagesThatCannotBeHeightTiles)
{
    const std::string good = solidPng(4, {128, 0, 0});
    std::vector<uint8_t> wide(512 * 256 * 3, 128);
    std::vector<uint8_t> deep(4 * 4 * 3 * 2, 1);
    std::vector<uint8_t> grey(4 * 4, 128);
    std::vector<uint8_t> greyAlpha(4 * 4 * 2, 128);
    std::string corrupt = good;
    // The PNG signature and header chunk take 33 bytes and the next chunk's length four more, so
    // byte 40 is the last letter of that chunk's type.
    corrupt[40] = static_cast<char>(corrupt[40] ^ 0xFF);
    // One pixel too wide and also not square: the sentence expected below is the one about size,
    // so the size limit has to be tested before squareness.
    const std::string tooLarge =
        encodePng(kMaxHeightTileSize + 1, 1, 2, 8, std::vector<uint8_t>((kMaxHeightTileSize + 1) * 3, 1));
    struct Case {
        const char *what;
        std::string bytes;
        std::string sentence; // how it starts
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"512 x 256", encodePng(512, 256, 2, 8, wide), "The image is not square."},
        {"16 bits a channel", encodePng(4, 4, 2, 16, deep), "The image does not hold colour with 8 bits a channel."},
        {"grey", encodePng(4, 4, 0, 8, grey), "The image does not hold colour with 8 bits a channel."},
        {"grey and alpha", encodePng(4, 4, 4, 8, greyAlpha), "The image does not hold colour with 8 bits a channel."},
        {"truncated", good.substr(0, good.size() / 2), "The PNG image cannot be decoded: "},
        {"corrupt", corrupt, "The PNG image cannot be decoded: "},
        {"not an image", "this is not an image at all", "The data is not"},
        {"too large", tooLarge, "The image is 1025 by 1 pixels, more than can be decoded."},
        {"a header of 16384 x 16384", withStatedSize(solidPng(256, {128, 0, 0}), 16384, 16384),
         "The image is 16384 by 16384 pixels, more than can be decoded."},
        {"a tile of 100 MB decoded", withStatedSize(solidPng(256, {128, 0, 0}), 5000, 5000),
         "The image is 5000 by 5000 pixels, more than can be decoded."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A marker text, to tell "no sentence written" from "an empty sentence written".
        std::string refusal = "unchanged";
        EXPECT_FALSE(
            decodeHeightTile(std::as_bytes(std::span(c.bytes.data(), c.bytes.size())), {3, 2, 1}, kTerrariumEncoding, &refusal));
        if (c.sentence.empty())
            EXPECT_EQ(refusal, "unchanged");
        else
            EXPECT_EQ(refusal.substr(0, c.sentence.size()), c.sentence) << refusal;
    }
    // The undamaged image decodes, so the truncated and corrupt cases fail through their damage
    // alone.
    EXPECT_TRUE(decode(good, kTerrariumEncoding));
}

TEST(HeightTileSampling, CornersNaNAndBlends)
{
    // 2 × 2 tile at zoom 0 holding 10, 20 / 30, 40.
    const HeightTile tile = gridTile({10, 20, 30, 40}, 2);
    // The exact north-west corner of the tile gives pixel (0, 0).
    EXPECT_DOUBLE_EQ(sampleHeightTile(tile, kMaxMercatorLatitude, -180.0), 10.0);
    // The corner lies half a pixel beyond the last centre, where there is nothing to blend with,
    // so the edge pixel's own height holds.
    EXPECT_DOUBLE_EQ(sampleHeightTile(tile, -kMaxMercatorLatitude, 180.0), 40.0);
    // The centre lies between all four pixel centres.
    EXPECT_NEAR(sampleHeightTile(tile, 0.0, 0.0), 25.0, 1e-9);
    // A quarter pixel east of the centre on the equator: heights grow by 10
    // a pixel eastwards.
    const double lonQuarter = tileColumnToLon(0.5 + 0.25 * 0.5, 0);
    // The column 0.625 of the tile is 0.625 × 2 − 0.5 = 0.75 in pixel centres: 17.5 in the north
    // row, 37.5 in the south, mean 27.5.
    EXPECT_NEAR(sampleHeightTile(tile, 0.0, lonQuarter), 25.0 + 2.5, 1e-9);

    // Three valid corners and one NaN: the normalised blend of the three.
    const HeightTile holed = gridTile({10, 20, 30, kNaN}, 2);
    // Pixel centres sit at half-integers, so px = 0.45 × 2 − 0.5 = 0.4.
    const double lon = tileColumnToLon(0.5 - 0.1 / 2, 0); // px = 0.4
    const double lat = tileRowToLat(0.5 - 0.2 / 2, 0);    // py = 0.3
    const double fx = 0.4, fy = 0.3;
    // Weights 0.42, 0.28 and 0.18 sum to 0.88, so the result is 15.2 / 0.88 ≈ 17.27. Without the
    // division the missing corner would count as 0 m.
    const double expected = (10 * (1 - fx) * (1 - fy) + 20 * fx * (1 - fy) + 30 * (1 - fx) * fy) /
                            ((1 - fx) * (1 - fy) + fx * (1 - fy) + (1 - fx) * fy);
    EXPECT_NEAR(sampleHeightTile(holed, lat, lon), expected, 1e-9);
    // Near the NaN pixel the nearest pixel decides: NaN.
    EXPECT_TRUE(std::isnan(sampleHeightTile(holed, -kMaxMercatorLatitude, 180.0)));
    EXPECT_TRUE(std::isnan(sampleHeightTile(gridTile({kNaN}, 1), 0.0, 0.0)));
}

TEST(HeightTileSampling, PlaneTilesAreSampledExactly)
{
    const int z = 9;
    const std::int64_t x = 300, y = 190;
    const auto tile = decode(planeTile(z, x, y, 256), kTerrariumEncoding, {z, x, y});
    ASSERT_TRUE(tile);
    // Even the fraction 0.01 is 2.56 pixels inside the tile, past the outer half pixel, so every
    // point has centres on all sides to blend.
    for (const auto &[fx, fy] : {std::pair{0.5, 0.5}, {0.1, 0.9}, {0.77, 0.23}, {0.01, 0.5}}) {
        const double lon = tileColumnToLon(x + fx, z);
        const double lat = tileRowToLat(y + fy, z);
        const double mx = (x + fx) / std::exp2(z), my = (y + fy) / std::exp2(z);
        // Terrarium stores steps of 1/256 m, about 0.004, which the tolerance has to cover.
        EXPECT_NEAR(sampleHeightTile(**tile, lat, lon), planeHeight(mx, my), 0.01) << fx << "," << fy;
    }
}

TEST(WebMercatorArithmetic, KnownValuesAndRoundTrips)
{
    EXPECT_DOUBLE_EQ(tileColumnToLon(0, 0), -180.0);
    EXPECT_DOUBLE_EQ(tileColumnToLon(512, 10), 0.0);
    // Level 3 has columns 0 to 7, so the east edge of the world is 8, one past the last column.
    EXPECT_DOUBLE_EQ(lonToTileColumn(180.0, 3), 8.0);
    EXPECT_DOUBLE_EQ(lonToTileColumn(-190.0, 0), -10.0 / 360.0) << "not clamped";
    EXPECT_NEAR(tileRowToLat(0, 5), kMaxMercatorLatitude, 1e-9);
    EXPECT_NEAR(tileRowToLat(16, 5), 0.0, 1e-12);
    EXPECT_NEAR(latToTileRow(0.0, 4), 8.0, 1e-12);
    EXPECT_NEAR(latToTileRow(90.0, 10), 0.0, 1e-9);
    // Mercator runs to infinity at the poles, so latitudes beyond the limit are clamped to it,
    // unlike longitudes.
    EXPECT_DOUBLE_EQ(latToTileRow(90.0, 10), latToTileRow(kMaxMercatorLatitude, 10));
    EXPECT_DOUBLE_EQ(latToTileRow(-90.0, 3), latToTileRow(-kMaxMercatorLatitude, 3));
    // The latitudes stay inside the Mercator limit of about 85.05°; a clamped one would not come
    // back as itself.
    for (const double lat : {-80.0, -33.5, 0.0, 12.25, 60.0, 85.0})
        EXPECT_NEAR(tileRowToLat(latToTileRow(lat, 12), 12), lat, 1e-9) << lat;
    for (const double lon : {-180.0, -77.5, 0.0, 151.2})
        EXPECT_NEAR(tileColumnToLon(lonToTileColumn(lon, 7), 7), lon, 1e-9) << lon;
}
