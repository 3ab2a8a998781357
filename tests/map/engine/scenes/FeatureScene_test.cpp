// The feature scene: which shapes the program's features become, in which
// order and style, which tiles paint them, and the pixels of painted tiles.
#include "map/engine/scenes/FeatureScene.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vesk::map::engine;
using vesk::map::tiles::Color;
using vesk::map::tiles::GlobeRectangle;

namespace {

// Latitude comes first, while the scene's shapes are checked by west and north; swapping the two
// would still compile.
GeoPoint at(double lat, double lon) { return GeoPoint{lat, lon, std::nullopt}; }

// Wraps the rings in a single part. Kind 0 gives points, 1 lines and 2 polygons; the fill and
// stroke keep their defaults until a test sets them.
MapFeature feature(int32_t kind, std::vector<std::vector<GeoPoint>> rings)
{
    MapFeature f;
    f.parts.push_back(FeaturePart{kind, std::move(rings)});
    return f;
}

std::vector<SceneShape> shapesOf(const MapFeature &f, double opacity = 1.0)
{
    std::vector<SceneShape> shapes;
    appendFeatureShapes(shapes, f, opacity);
    return shapes;
}

std::array<int, 4> px(const vesk::map::tiles::ImageAsset &image, int x, int y)
{
    const size_t at = (size_t(y) * size_t(image.width) + size_t(x)) * 4u;
    return {int(image.pixelData[at]), int(image.pixelData[at + 1]), int(image.pixelData[at + 2]), int(image.pixelData[at + 3])};
}

TEST(FeatureScene, OpacityRoundsHalvesAwayFromZero)
{
    // Half of 255 is 127.5 and becomes 128, and half of 3 is 1.5 and becomes 2. Opacities beyond 0
    // to 1 are clamped, so 2.0 acts as 1 and −1 as 0, and NaN counts as 0 instead of reaching the
    // integer conversion.
    const std::tuple<int, double, int> cases[] = {{255, 0.5, 128}, {255, 1.0, 255}, {100, 0.0, 0}, {3, 0.5, 2},
                                                  {255, 2.0, 255}, {255, -1.0, 0},  {200, NAN, 0}};
    for (const auto &[alpha, opacity, expected] : cases)
        EXPECT_EQ(withOpacity(Color{1, 2, 3, uint8_t(alpha)}, opacity).a, expected) << alpha << " × " << opacity;
}

TEST(FeatureScene, PointMarkersTakeFillOrStrokeAndSkipIconSymbols)
{
    // Both rings go into one multi-point shape. The second holds nothing but a NaN latitude, which
    // must neither become a point nor disturb the extent checked below.
    MapFeature marker = feature(0, {{at(1, 2), at(3, 4)}, {at(NAN, 5)}});
    marker.fill = {{10, 20, 30, 5}, 0.5};
    auto shapes = shapesOf(marker);
    ASSERT_EQ(shapes.size(), 1u);
    const auto &points = std::get<vesk::map::tiles::GeoJsonMultiPoint>(shapes[0].object);
    EXPECT_EQ(points.coordinates.size(), 2u) << "the NaN position is left out";
    EXPECT_EQ(shapes[0].style.point.radius, 1.0);
    // The fill's alpha of 5 is expected as 255 here, so a faint fill still gives an opaque marker.
    EXPECT_EQ(*shapes[0].style.point.fill, (Color{10, 20, 30, 255}));
    EXPECT_EQ(shapes[0].style.point.outline->color, (Color{255, 255, 255, 235}));
    EXPECT_EQ(shapes[0].style.point.outline->width, 1.5);
    EXPECT_EQ(shapes[0].marginPx, 4.0);
    // West is the smaller longitude of 2 and 4, north the larger latitude of 1 and 3.
    EXPECT_EQ(shapes[0].west, 2.0);
    EXPECT_EQ(shapes[0].north, 3.0);

    // A fill alpha of 0 hands the marker over to the stroke colour.
    marker.fill = {{10, 20, 30, 0}, 6};
    marker.stroke = {{200, 100, 50, 77}, 2};
    shapes = shapesOf(marker, 0.5);
    // The stroke keeps its own alpha, unlike the fill above: 77 × 0.5 = 38.5, rounded up to 39.
    EXPECT_EQ(*shapes[0].style.point.fill, (Color{200, 100, 50, 39})) << "stroke colour, alpha included";
    EXPECT_EQ(shapes[0].marginPx, 14.0);

    marker.icon = 3;
    EXPECT_TRUE(shapesOf(marker).empty());
    MapFeature withIcon = feature(0, {{at(1, 2)}});
    // Icon 0 is a real index and not a sign for no icon, so this feature gives no marker either
    // and the scene has nothing to hold.
    withIcon.icon = 0;
    const std::vector<MapFeature> onlyIcons{withIcon};
    EXPECT_EQ(buildFeatureScene({FeatureLayerPaint{&onlyIcons, 1.0}}), nullptr);
}

TEST(FeatureScene, LinesAreCasedFromTwoPixelsPolygonsFillAndOutline)
{
    // The second ring has a single point and cannot form a line, so one shape is expected. At 1.9
    // the width is still just under the limit from which a casing is added.
    MapFeature line = feature(1, {{at(0, 0), at(1, 1)}, {at(5, 5)}});
    line.stroke = {{255, 0, 0, 255}, 1.9};
    EXPECT_EQ(shapesOf(line).size(), 1u);
    line.stroke.width = 2.0;
    line.stroke.colour[3] = 204;
    auto shapes = shapesOf(line, 0.5);
    ASSERT_EQ(shapes.size(), 2u);
    // The casing is the first shape, so the line is painted over it and leaves a dark rim on both
    // sides.
    EXPECT_EQ(shapes[0].style.line.width, 4.5);
    // The casing fades with the line: 204 is 0.8 of 255 and the layer adds 0.5, so 115 × 0.8 × 0.5
    // = 46. The line itself gets 204 × 0.5 = 102.
    EXPECT_EQ(shapes[0].style.line.color, (Color{0, 0, 0, uint8_t(std::round(115 * 0.8 * 0.5))}));
    EXPECT_EQ(shapes[0].marginPx, 4.5);
    EXPECT_EQ(shapes[1].style.line.color, (Color{255, 0, 0, 102}));
    EXPECT_EQ(shapes[1].marginPx, 2.0);
    line.stroke.width = 0;
    EXPECT_TRUE(shapesOf(line).empty());

    // A polygon with one open ring, one closed ring and one too short.
    MapFeature area =
        feature(2, {{at(0, 0), at(0, 4), at(4, 4), at(4, 0)}, {at(1, 1), at(1, 2), at(2, 2), at(1, 1)}, {at(3, 3), at(3, 3.5)}});
    // A fill with alpha 0 counts as no fill, so what remains depends on the stroke width alone.
    area.fill.colour = {0, 0, 0, 0};
    area.stroke = {{0, 0, 255, 255}, 0};
    EXPECT_TRUE(shapesOf(area).empty()) << "no fill, no stroke: nothing";
    area.stroke.width = 1;
    shapes = shapesOf(area);
    ASSERT_EQ(shapes.size(), 2u) << "outlines only, never cased";
    // The open ring of four corners gets its first point again at the end, making five. The next
    // ring already ends where it starts and stays at four, and the two-point ring gives no
    // outline.
    EXPECT_EQ(std::get<vesk::map::tiles::GeoJsonLineString>(shapes[0].object).coordinates.size(), 5u) << "closed once";
    EXPECT_EQ(std::get<vesk::map::tiles::GeoJsonLineString>(shapes[1].object).coordinates.size(), 4u) << "already closed";
    area.fill.colour = {0, 255, 0, 255};
    shapes = shapesOf(area);
    ASSERT_EQ(shapes.size(), 3u);
    const auto &polygon = std::get<vesk::map::tiles::GeoJsonPolygon>(shapes[0].object);
    EXPECT_EQ(polygon.coordinates.size(), 2u) << "outer ring and hole";
    // The filled polygon needs no margin, since without its outline it paints nothing beyond its
    // rings.
    EXPECT_EQ(shapes[0].marginPx, 0.0);
    EXPECT_EQ(shapes[0].east, 4.0);

    // A part kind other than 0, 1, 2 is ignored.
    EXPECT_TRUE(shapesOf(feature(7, {{at(0, 0), at(1, 1), at(2, 0)}})).empty());
}

TEST(FeatureScene, SceneExtentAndLayersInOrder)
{
    EXPECT_EQ(buildFeatureScene({}), nullptr);
    std::vector<MapFeature> first{feature(2, {{at(0, 0), at(0, 10), at(10, 10), at(10, 0)}})};
    std::vector<MapFeature> second{feature(1, {{at(-5, 170), at(5, -170)}})};
    // Layers with zero or negative opacity and a null feature list are passed over. With nothing
    // left the result is null and not an empty scene.
    EXPECT_EQ(buildFeatureScene({{&first, 0.0}, {nullptr, 1.0}, {&first, -1}}), nullptr);
    const auto scene = buildFeatureScene({{&first, 1.0}, {&second, 1.0}});
    ASSERT_NE(scene, nullptr);
    // The extent is the plain minimum and maximum over both layers: the line from 170 to −170
    // stretches it across the globe, south comes from the line and north from the polygon.
    EXPECT_EQ(scene->west, -170.0) << "nothing wraps at the antimeridian";
    EXPECT_EQ(scene->east, 170.0);
    EXPECT_EQ(scene->south, -5.0);
    EXPECT_EQ(scene->north, 10.0);
    EXPECT_TRUE(std::holds_alternative<vesk::map::tiles::GeoJsonPolygon>(scene->shapes.front().object));
    EXPECT_TRUE(std::holds_alternative<vesk::map::tiles::GeoJsonLineString>(scene->shapes.back().object));
}

TEST(FeatureScene, TilesPaintTheirShapesAndFarTilesAreEmpty)
{
    // Two overlapping squares in two layers: the later one covers.
    MapFeature red = feature(2, {{at(0, 0), at(0, 8), at(8, 8), at(8, 0)}});
    red.fill.colour = {255, 0, 0, 255};
    red.stroke.width = 0;
    // The second ring is a hole from 10 to 12 degrees, which has to stay transparent inside the
    // blue square.
    MapFeature blue =
        feature(2, {{at(4, 4), at(4, 16), at(16, 16), at(16, 4)}, {at(10, 10), at(10, 12), at(12, 12), at(12, 10)}});
    blue.fill.colour = {0, 0, 255, 255};
    blue.stroke.width = 0;
    const std::vector<MapFeature> below{red}, above{blue};
    const auto scene = buildFeatureScene({{&below, 1.0}, {&above, 0.5}});
    ASSERT_NE(scene, nullptr);

    // 16 × 16 pixels over 0..16 degrees.
    const auto tile = paintFeatureTile(*scene, GlobeRectangle::fromDegrees(0, 0, 16, 16), 16, 16);
    EXPECT_TRUE(tile.moreDetail);
    ASSERT_EQ(tile.image.width, 16);
    EXPECT_EQ(px(tile.image, 1, 14), (std::array<int, 4>{255, 0, 0, 255})) << "red only";
    const auto both = px(tile.image, 5, 10); // lon 5.5, lat 5.5
    // Blue at half opacity has alpha 128, so 255 × (1 − 128 / 255) = 127 of the red below remains.
    // A tolerance of 1 leaves room for rounding in the blend.
    EXPECT_NEAR(both[0], 127, 1) << "red under half of blue";
    EXPECT_NEAR(both[2], 128, 1);
    EXPECT_EQ(both[3], 255);
    // With nothing underneath, the blue channel is stored already multiplied by its alpha, 255 ×
    // 128 / 255 = 128.
    EXPECT_EQ(px(tile.image, 14, 1), (std::array<int, 4>{0, 0, 128, 128})) << "premultiplied half blue";
    EXPECT_EQ(px(tile.image, 11, 4), (std::array<int, 4>{0, 0, 0, 0})) << "the hole";

    struct Far {
        double west, south, east, north;
        bool painted;
    };
    // The scene spans 0 to 16 degrees both ways. Only the last rectangle overlaps it, in the
    // corner from 15 to 16.
    const Far far[] = {
        {17, 0, 20, 16, false},                              // within a degree of the scene: shape test, no shape reaches
        {16.5, 0, 20, 16, false},  {17.5, 0, 30, 16, false}, // beyond the degree of slack
        {-20, -20, -1, -1, false}, {15, 15, 40, 40, true},
    };
    for (const Far &f : far) {
        const auto t = paintFeatureTile(*scene, GlobeRectangle::fromDegrees(f.west, f.south, f.east, f.north), 256, 256);
        EXPECT_EQ(t.moreDetail, f.painted) << f.west;
        EXPECT_EQ(t.image.width, f.painted ? 256 : 1) << f.west;
        if (!f.painted)
            EXPECT_EQ(t.image.pixelData, std::vector<std::byte>(4, std::byte{0}));
    }

    // Sides from the target screen size.
    const std::pair<double, int> sides[] = {{5000, 2048}, {3, 3}, {0.4, 1}, {255.9, 255}, {NAN, 1}};
    for (const auto &[target, side] : sides)
        EXPECT_EQ(featureTileSide(target), side) << target;
    // The painter applies the same limits to the sizes it is handed.
    EXPECT_EQ(paintFeatureTile(*scene, GlobeRectangle::fromDegrees(0, 0, 16, 16), 5000, 3).image.width, 2048);
}

} // namespace
