#include "map/terrain/TerrainBands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace vesk::map::terrain;

namespace {

// A terrarium RGBA pixel of height h (metres, a multiple of 1/256).
void putHeight(std::vector<uint8_t> &rgba, size_t cell, double h)
{
    const double v = h + 32768.0;
    const int whole = int(std::floor(v));
    rgba[cell * 4] = uint8_t(whole / 256);
    rgba[cell * 4 + 1] = uint8_t(whole % 256);
    rgba[cell * 4 + 2] = uint8_t(std::lround((v - whole) * 256.0));
    rgba[cell * 4 + 3] = 255;
}

std::array<uint8_t, 4> at(const std::vector<uint8_t> &tile, int row, int column)
{
    const size_t i = (size_t(row) * 256 + size_t(column)) * 4;
    return {tile[i], tile[i + 1], tile[i + 2], tile[i + 3]};
}

} // namespace

TEST(TerrainBands, EncodedTextReadsBackAsTheUsableBands)
{
    struct Case {
        std::string text;
        bool parses;
        int kind;
        std::vector<TerrainBand> bands;
    };
    const Case cases[] = {
        {"elevation", false, 0, {}},
        {"elevation;", false, 0, {}},
        {"Elevation;0,1,#000000", false, 0, {}},
        {"ground;0,1,#000000", false, 0, {}},
        {"slope;0,15,#1a9850;15,10,#fee08b", true, 1, {{0, 15, "#1a9850"}}},
        {"aspect;315,360,#4575B4", true, 2, {{315, 360, "#4575B4"}}},
        // segments without two commas are skipped; numbers read the C way
        {"elevation;junk;1,2;  -2.5e2x,1e3 ,#ABCDEF", true, 0, {{-250, 1000, "#ABCDEF"}}},
        // no number gives 0; a colour that is not #rrggbb drops the band
        {"slope;,30,#00ff00;0,1,red;0,2,#12345", true, 1, {{0, 30, "#00ff00"}}},
        {"slope;inf,2,#000000;1,nan,#000000", false, 0, {}},
        {"elevation;5,5,#000000", false, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<TerrainBands> parsed = parseEncodedBands(c.text);
        ASSERT_EQ(parsed.has_value(), c.parses);
        if (!parsed)
            continue;
        EXPECT_EQ(parsed->kind, c.kind);
        EXPECT_EQ(parsed->bands, c.bands);
    }
}

TEST(TerrainBands, TwelveBandsAtMostAndDefaultsEncodeAsStored)
{
    std::string text = "elevation";
    for (int i = 0; i < 13; ++i)
        text += ";" + std::to_string(i) + "," + std::to_string(i + 1) + ",#00000" + std::to_string(i % 10);
    const std::optional<TerrainBands> parsed = parseEncodedBands(text);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->bands.size(), 12u);
    EXPECT_EQ(parsed->bands.back().from, 11);

    EXPECT_EQ(encodeBands(defaultBands(0)),
              "elevation;-500,1000,#1a9850;1000,2000,#91cf60;2000,2500,#fee08b;2500,3000,#fc8d59;3000,9000,#d73027");
    EXPECT_EQ(encodeBands(defaultBands(7)), encodeBands(defaultBands(0)));
    EXPECT_EQ(encodeBands({1, {{2.5, 1e21, "#000000"}, {7, 3, "bad"}}}), "slope;2.5,1e+21,#000000;7,3,bad");
    for (int kind : {0, 1, 2}) {
        const std::optional<TerrainBands> back = parseEncodedBands(encodeBands(defaultBands(kind)));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, defaultBands(kind));
    }
    EXPECT_EQ(bandKindName(5), "elevation");
    EXPECT_EQ(bandUnit(0, true), "ft");
    EXPECT_EQ(bandUnit(0, false), "m");
    EXPECT_EQ(bandUnit(2, true), "\u00b0");
}

TEST(TerrainBands, EditorTextInMetresAndFeet)
{
    EXPECT_EQ(bandsText(defaultBands(0), false),
              "-500-1000 #1a9850; 1000-2000 #91cf60; 2000-2500 #fee08b; 2500-3000 #fc8d59; 3000-9000 #d73027");
    EXPECT_EQ(bandsText(defaultBands(0), true),
              "-1640-3281 #1a9850; 3281-6562 #91cf60; 6562-8202 #fee08b; 8202-9843 #fc8d59; 9843-29528 #d73027");
    // feet apply to elevations only
    EXPECT_EQ(bandsText(defaultBands(1), true), "0-15 #1a9850; 15-25 #fee08b; 25-35 #fc8d59; 35-90 #d73027");

    const std::string text = "0 - 1000  #1a9850\n1000-2000 #FEE08B\r\n;junk;\t-20--10 #000000 ; 5 -6#000000";
    const std::optional<TerrainBands> metres = parseBandText(text, 0, false);
    ASSERT_TRUE(metres);
    EXPECT_EQ(metres->bands, (std::vector<TerrainBand>{{0, 1000, "#1a9850"}, {1000, 2000, "#FEE08B"}, {-20, -10, "#000000"}}));
    const std::optional<TerrainBands> feet = parseBandText(text, 0, true);
    ASSERT_TRUE(feet);
    EXPECT_DOUBLE_EQ(feet->bands[0].to, 1000 / 3.28084);
    const std::optional<TerrainBands> slope = parseBandText(text, 1, true);
    ASSERT_TRUE(slope);
    EXPECT_EQ(slope->bands[0].to, 1000);
    EXPECT_FALSE(parseBandText("junk; 5-1 #000000", 0, false));
    EXPECT_EQ(roundHalfUp(-1640.42), -1640);
    EXPECT_EQ(roundHalfUp(2.5), 3);
    EXPECT_EQ(roundHalfUp(-2.5), -2);
}

TEST(TerrainBands, TintTileColoursByTheFirstBandThatHoldsTheValue)
{
    // Heights 0 at the left to 2550 at the right, 10 m a column of a 256
    // tile; equal rows.
    std::vector<uint8_t> dem(256 * 256 * 4);
    for (size_t r = 0; r < 256; ++r)
        for (size_t c = 0; c < 256; ++c)
            putHeight(dem, r * 256 + c, double(c) * 10.0);
    TerrainBands bands{0, {{0, 1000, "#ff0000"}, {500, 2000, "#00FF00"}, {2000, 2500, "#0000ff"}, {7, 3, "#ffffff"}}};
    const std::vector<uint8_t> tile = tintTile(dem, 256, 30.0, bands, 150);
    ASSERT_EQ(tile.size(), 262144u);
    EXPECT_EQ(at(tile, 9, 0), (std::array<uint8_t, 4>{255, 0, 0, 150}));
    EXPECT_EQ(at(tile, 9, 60), (std::array<uint8_t, 4>{255, 0, 0, 150}));  // 600 m: earlier band wins
    EXPECT_EQ(at(tile, 9, 100), (std::array<uint8_t, 4>{0, 255, 0, 150})); // exactly 1000 belongs to the next band
    EXPECT_EQ(at(tile, 9, 200), (std::array<uint8_t, 4>{0, 0, 255, 150}));
    EXPECT_EQ(at(tile, 9, 250), (std::array<uint8_t, 4>{0, 0, 0, 0})); // 2500 is in no band

    // Slope bands: 10 m rise per 30 m run is atan(1/3) = 18.43 degrees at
    // every interior cell; the edge columns use one-sided differences of
    // the same ramp.
    const std::vector<uint8_t> slope = tintTile(dem, 256, 30.0, {1, {{18, 19, "#102030"}}}, 99);
    EXPECT_EQ(at(slope, 128, 128), (std::array<uint8_t, 4>{16, 32, 48, 99}));
    EXPECT_EQ(at(slope, 0, 0), (std::array<uint8_t, 4>{16, 32, 48, 99}));
    // Aspect: ground rising to the east faces west (270).
    const std::vector<uint8_t> aspect = tintTile(dem, 256, 30.0, defaultBands(2), 150);
    EXPECT_EQ(at(aspect, 50, 50), (std::array<uint8_t, 4>{0xfc, 0x8d, 0x59, 150}));

    // A 1 × 1 image samples its one cell everywhere, with zero gradients.
    std::vector<uint8_t> one(4);
    putHeight(one, 0, 100);
    const std::vector<uint8_t> flat = tintTile(one, 1, 30.0, {1, {{0, 1, "#010203"}}}, 7);
    EXPECT_EQ(at(flat, 255, 255), (std::array<uint8_t, 4>{1, 2, 3, 7}));
    const std::vector<uint8_t> north = tintTile(one, 1, 30.0, {2, {{0, 1, "#010203"}}}, 7);
    EXPECT_EQ(at(north, 17, 3), (std::array<uint8_t, 4>{1, 2, 3, 7}));

    // No usable band, or too few bytes for the stated size: transparent.
    EXPECT_EQ(tintTile(dem, 256, 30.0, {0, {{3, 1, "#000000"}}}, 150), std::vector<uint8_t>(262144, 0));
    EXPECT_EQ(tintTile(std::span(dem).first(100), 256, 30.0, defaultBands(0), 150), std::vector<uint8_t>(262144, 0));
}
