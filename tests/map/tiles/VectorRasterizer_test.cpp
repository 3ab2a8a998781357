// Points, lines and polygons with holes painted into a 64 × 64 tile that
// covers 0..64 degrees of longitude and latitude (one degree a pixel, north
// at the top), read back as premultiplied RGBA. Pixel edges fall on whole
// degrees, so covered interiors and aligned edges are exact.
#include "map/tiles/vector/VectorRasterizer.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

using namespace vesk::map::tiles;

namespace {

const GlobeRectangle kBox = GlobeRectangle::fromDegrees(0, 0, 64, 64);

ImageAsset blank(int width = 64, int height = 64)
{
    ImageAsset image;
    image.width = width;
    image.height = height;
    image.pixelData.assign(size_t(width) * size_t(height) * 4u, std::byte{0});
    return image;
}

std::array<int, 4> px(const ImageAsset &image, int x, int y)
{
    const size_t at = (size_t(y) * size_t(image.width) + size_t(x)) * 4u;
    return {int(image.pixelData[at]), int(image.pixelData[at + 1]), int(image.pixelData[at + 2]), int(image.pixelData[at + 3])};
}

std::vector<glm::dvec3> square(double west, double south, double east, double north)
{
    return {{west, south, 0}, {east, south, 0}, {east, north, 0}, {west, north, 0}};
}

VectorStyle fillStyle(Color colour)
{
    VectorStyle style;
    style.polygon.fill = colour;
    return style;
}

using Pixel = std::array<int, 4>;
constexpr Pixel kClear{0, 0, 0, 0};

TEST(VectorRasterizer, PolygonWithAHoleFillsExactlyBetweenItsRings)
{
    VectorRasterizer rasterizer(kBox, blank());
    // Both rings run the same way: the hole is still open.
    rasterizer.drawGeoJsonObject(GeoJsonPolygon{{square(8, 8, 56, 56), square(24, 24, 40, 40)}}, fillStyle({0, 0, 255, 255}));
    const ImageAsset image = rasterizer.finalize();
    ASSERT_EQ(image.width, 64);
    struct Case {
        int x, y;
        Pixel expected;
    };
    const Pixel blue{0, 0, 255, 255};
    const Case cases[] = {
        {16, 16, blue},   {8, 8, blue},     {55, 55, blue},   {23, 32, blue},   // inside, edges included
        {7, 32, kClear},  {56, 32, kClear}, {32, 7, kClear},  {32, 56, kClear}, // just outside
        {32, 32, kClear}, {24, 24, kClear}, {39, 39, kClear},                   // in the hole
        {0, 0, kClear},   {63, 63, kClear},
    };
    for (const Case &c : cases)
        EXPECT_EQ(px(image, c.x, c.y), c.expected) << c.x << "," << c.y;
}

TEST(VectorRasterizer, LinesPointsAndOrderAsPremultipliedRgba)
{
    VectorRasterizer rasterizer(kBox, blank());
    VectorStyle line;
    line.line = {{255, 0, 0, 255}, 4.0};
    // 4 px wide along latitude 60: rows 2 to 5. A NaN vertex is left out.
    rasterizer.drawGeoJsonObject(GeoJsonLineString{{{8, 60, 0}, {NAN, 60, 0}, {56, 60, 0}}}, line);
    VectorStyle point;
    point.point.radius = 4.0;
    point.point.fill = Color{0, 255, 0, 255};
    rasterizer.drawGeoJsonObject(GeoJsonMultiPoint{{{48, 16, 0}, {16, 16, 0}}}, point);
    // Half-transparent fill, premultiplied.
    rasterizer.drawGeoJsonObject(GeoJsonPolygon{{square(24, 24, 40, 40)}}, fillStyle({255, 255, 255, 128}));
    // A later shape covers an earlier one.
    rasterizer.drawGeoJsonObject(GeoJsonPolygon{{square(44, 44, 48, 48)}}, fillStyle({255, 0, 0, 255}));
    rasterizer.drawGeoJsonObject(GeoJsonPolygon{{square(44, 44, 48, 48)}}, fillStyle({0, 0, 255, 255}));
    const ImageAsset image = rasterizer.finalize();

    EXPECT_EQ(px(image, 32, 2), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(px(image, 32, 5), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(px(image, 32, 1), kClear);
    EXPECT_EQ(px(image, 32, 6), kClear);
    EXPECT_EQ(px(image, 60, 3), kClear) << "round cap ends 2 px beyond the end";
    EXPECT_EQ(px(image, 57, 3)[3] > 0, true) << "round cap";

    for (const auto &[cx, cy] : {std::pair{48, 48}, std::pair{16, 48}}) {
        EXPECT_EQ(px(image, cx, cy), (Pixel{0, 255, 0, 255}));
        EXPECT_EQ(px(image, cx - 1, cy - 1), (Pixel{0, 255, 0, 255}));
        EXPECT_EQ(px(image, cx + 5, cy), kClear);
        EXPECT_EQ(px(image, cx, cy - 6), kClear);
    }
    const Pixel half = px(image, 32, 32);
    for (int channel = 0; channel < 4; ++channel)
        EXPECT_NEAR(half[size_t(channel)], 128, 1) << "premultiplied white at alpha 128";
    EXPECT_EQ(px(image, 45, 17), (Pixel{0, 0, 255, 255}));
}

TEST(VectorRasterizer, OutlinesOfPolygonsAndMarkers)
{
    VectorRasterizer rasterizer(kBox, blank());
    VectorStyle outlined;
    outlined.polygon.outline = LineStyle{{255, 255, 0, 255}, 2.0};
    // An open ring is closed by the outline: its western side is drawn too.
    rasterizer.drawGeoJsonObject(GeoJsonPolygon{{square(8, 8, 24, 24)}}, outlined);
    VectorStyle marker;
    marker.point.radius = 6.0;
    marker.point.fill = Color{0, 0, 255, 255};
    marker.point.outline = LineStyle{{255, 255, 255, 255}, 2.0};
    rasterizer.drawGeoJsonObject(GeoJsonMultiPoint{{{44, 44, 0}}}, marker);
    const ImageAsset image = rasterizer.finalize();
    EXPECT_EQ(px(image, 16, 47), kClear) << "no fill inside an outline-only polygon";
    EXPECT_EQ(px(image, 8, 48), (Pixel{255, 255, 0, 255})) << "west side";
    EXPECT_EQ(px(image, 16, 39), (Pixel{255, 255, 0, 255})) << "north side";
    EXPECT_EQ(px(image, 44, 20), (Pixel{0, 0, 255, 255})) << "marker centre";
    // The rim from 5 to 7 px: white, nearly covering its pixel (the circle
    // bends through it), premultiplied so all four bytes agree.
    const Pixel rim = px(image, 44, 13);
    EXPECT_GT(rim[3], 220);
    EXPECT_EQ(rim[0], rim[3]);
    EXPECT_EQ(rim[2], rim[3]);
    EXPECT_EQ(px(image, 44, 10), kClear);
}

TEST(VectorRasterizer, KeepsWhatTheImageHeldAndRefusesUnusableInput)
{
    ImageAsset start = blank();
    start.pixelData[0] = std::byte{10};
    start.pixelData[1] = std::byte{20};
    start.pixelData[2] = std::byte{30};
    start.pixelData[3] = std::byte{40};
    VectorRasterizer kept(kBox, start);
    kept.drawGeoJsonObject(GeoJsonPolygon{{square(8, 8, 16, 16)}}, fillStyle({0, 0, 255, 255}));
    // Degenerate shapes draw nothing and break nothing.
    kept.drawGeoJsonObject(GeoJsonPolygon{{square(30, 30, 30, 30), {}}}, fillStyle({255, 0, 0, 255}));
    kept.drawGeoJsonObject(GeoJsonPolygon{{{{40, 40, 0}, {41, 41, 0}}}}, fillStyle({255, 0, 0, 255}));
    kept.drawGeoJsonObject(GeoJsonLineString{{{40, 40, 0}}}, VectorStyle{});
    kept.drawGeoJsonObject(GeoJsonPolygon{}, fillStyle({255, 0, 0, 255}));
    const ImageAsset image = kept.finalize();
    EXPECT_EQ(px(image, 0, 0), (Pixel{10, 20, 30, 40}));
    EXPECT_EQ(px(image, 10, 52), (Pixel{0, 0, 255, 255}));
    int painted = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            painted += px(image, x, y)[3] > 0 ? 1 : 0;
    EXPECT_EQ(painted, 64 + 1);

    // Three channels, short pixel data, an empty box: the image comes back untouched.
    ImageAsset rgb = blank(8, 8);
    rgb.channels = 3;
    ImageAsset shortData = blank(8, 8);
    shortData.pixelData.resize(10);
    struct Case {
        GlobeRectangle box;
        ImageAsset image;
    };
    Case cases[] = {{kBox, rgb}, {kBox, shortData}, {GlobeRectangle(1, 1, 1, 1), blank(8, 8)}, {kBox, blank(0, 0)}};
    for (Case &c : cases) {
        const auto before = c.image.pixelData;
        VectorRasterizer refused(c.box, c.image);
        refused.drawGeoJsonObject(GeoJsonPolygon{{square(0, 0, 64, 64)}}, fillStyle({255, 0, 0, 255}));
        EXPECT_EQ(refused.finalize().pixelData, before);
    }
}

TEST(VectorRasterizer, NonSquarePixelsFollowTheBox)
{
    // 32 × 8 pixels over 0..64 degrees east and 0..64 north: 2 degrees a
    // column, 8 a row.
    VectorRasterizer rasterizer(GlobeRectangle::fromDegrees(0, 0, 64, 64), blank(32, 8));
    rasterizer.drawGeoJsonObject(GeoJsonPolygon{{square(16, 16, 32, 48)}}, fillStyle({0, 255, 0, 255}));
    const ImageAsset image = rasterizer.finalize();
    EXPECT_EQ(px(image, 8, 2), (Pixel{0, 255, 0, 255}));
    EXPECT_EQ(px(image, 15, 5), (Pixel{0, 255, 0, 255}));
    EXPECT_EQ(px(image, 7, 2), kClear);
    EXPECT_EQ(px(image, 16, 2), kClear);
    EXPECT_EQ(px(image, 8, 1), kClear);
    EXPECT_EQ(px(image, 8, 6), kClear);
}

} // namespace
