/*
 * Turns feature layers into a flat list of styled shapes in longitude and latitude degrees, then
 * paints the ones that reach a given tile into an image. buildFeatureScene walks the layers in
 * order and has appendFeatureShapes add the shapes of each feature. Every shape carries a bounding
 * box and a pixel margin, which paintFeatureTile uses to choose what to draw. List order is
 * painting order from start to end, so anything that reorders shapes changes what covers what.
 */
#include "map/engine/scenes/FeatureScene.h"

#include "base/Angles.h"

#include <algorithm>
#include <cmath>

using namespace vesk::map::tiles;

namespace vesk::map::engine {
namespace {

constexpr int32_t kMaxTileSide = 2048;

Color toColor(const Rgba &c) { return Color{c[0], c[1], c[2], c[3]}; }

// Longitude goes into x and latitude into y. With `close`, a ring A, B, C comes back as A, B, C,
// A, while one that already ends on its first position is left alone; the extra reserved slot is
// for that closing point.
std::vector<glm::dvec3> toPositions(const std::vector<GeoPoint> &ring, bool close)
{
    std::vector<glm::dvec3> positions;
    positions.reserve(ring.size() + 1);
    for (const GeoPoint &p : ring)
        if (std::isfinite(p.lat) && std::isfinite(p.lon))
            positions.emplace_back(p.lon, p.lat, 0.0);
    if (close && positions.size() > 2 && (positions.front().x != positions.back().x || positions.front().y != positions.back().y))
        positions.push_back(positions.front());
    return positions;
}

// Relies on the inverted box a new SceneShape starts with (west 180, east -180), so the first
// position sets all four sides.
void cover(SceneShape &shape, const std::vector<glm::dvec3> &positions)
{
    for (const glm::dvec3 &p : positions) {
        shape.west = std::min(shape.west, p.x);
        shape.east = std::max(shape.east, p.x);
        shape.south = std::min(shape.south, p.y);
        shape.north = std::max(shape.north, p.y);
    }
}

LineStyle makeLineStyle(const Color &colour, double width, double opacity)
{
    return LineStyle{withOpacity(colour, opacity), std::isfinite(width) ? std::max(0.0, width) : 0.0};
}

void appendLineShapes(std::vector<SceneShape> &shapes, const std::vector<glm::dvec3> &positions, const FeatureStroke &stroke,
                      double opacity, bool casing)
{
    // The negated comparison also catches a NaN width; infinity needs the separate test.
    if (!(stroke.width > 0.0) || !std::isfinite(stroke.width) || stroke.colour[3] == 0)
        return;
    // The dark casing is pushed before the stroke so that the stroke paints over its middle. A
    // stroke of width 4 gets a casing of 6.5, which leaves 1.25 on either side.
    if (casing && stroke.width >= 2.0) {
        SceneShape shape;
        shape.object = GeoJsonLineString{positions};
        // The casing fades with both the stroke's own alpha and the layer: stroke alpha 128 at
        // opacity 0.5 gives 115 * 128 / 255 * 0.5 = 28.9, stored as 29.
        shape.style.line = makeLineStyle(Color{0, 0, 0, 115}, stroke.width + 2.5, stroke.colour[3] / 255.0 * opacity);
        cover(shape, positions);
        shape.marginPx = stroke.width + 2.5;
        shapes.push_back(std::move(shape));
    }
    SceneShape shape;
    shape.object = GeoJsonLineString{positions};
    shape.style.line = makeLineStyle(toColor(stroke.colour), stroke.width, opacity);
    cover(shape, positions);
    shape.marginPx = stroke.width;
    shapes.push_back(std::move(shape));
}

} // namespace

Color withOpacity(const Color &colour, double opacity)
{
    Color c = colour;
    // A non-finite opacity becomes 0 here because converting NaN to an integer is undefined and
    // the clamp would let it through.
    const double a = colour.a * (std::isfinite(opacity) ? opacity : 0.0);
    c.a = uint8_t(std::round(std::clamp(a, 0.0, 255.0)));
    return c;
}

// Part kind 0 is points, 1 lines and 2 polygons; a part of another kind adds nothing. Shapes are
// only ever appended, so earlier features stay underneath.
void appendFeatureShapes(std::vector<SceneShape> &shapes, const MapFeature &feature, double opacity)
{
    for (const FeaturePart &part : feature.parts) {
        if (part.kind == 0) {
            if (feature.icon >= 0)
                continue;
            std::vector<glm::dvec3> positions;
            // The points of all rings go into one multipoint, so a part yields one shape with one
            // box.
            for (const auto &ring : part.rings) {
                auto more = toPositions(ring, false);
                positions.insert(positions.end(), more.begin(), more.end());
            }
            if (positions.empty())
                continue;
            SceneShape shape;
            // The box has to be taken before the next line moves the positions away.
            cover(shape, positions);
            shape.object = GeoJsonMultiPoint{std::move(positions)};
            const double size = std::isfinite(feature.fill.size) ? feature.fill.size : 1.0;
            shape.style.point.radius = std::max(size, 1.0);
            // A visible fill colour is used fully opaque for markers, whatever its own alpha; only
            // the layer opacity fades it. With a fill alpha of 0 the marker takes the stroke
            // colour, including that colour's alpha.
            const Color fill = feature.fill.colour[3] > 0
                                   ? Color{feature.fill.colour[0], feature.fill.colour[1], feature.fill.colour[2], 255}
                                   : toColor(feature.stroke.colour);
            shape.style.point.fill = withOpacity(fill, opacity);
            shape.style.point.outline = makeLineStyle(Color{255, 255, 255, 235}, 1.5, opacity);
            shape.marginPx = 2.0 * shape.style.point.radius + 2.0;
            shapes.push_back(std::move(shape));
        } else if (part.kind == 1) {
            for (const auto &ring : part.rings) {
                auto positions = toPositions(ring, false);
                if (positions.size() >= 2)
                    appendLineShapes(shapes, positions, feature.stroke, opacity, true);
            }
        } else if (part.kind == 2) {
            std::vector<std::vector<glm::dvec3>> rings;
            for (const auto &ring : part.rings) {
                auto positions = toPositions(ring, true);
                // Counted after closing, so two distinct points that were not closed in the input
                // stay at 2 and are dropped.
                if (positions.size() >= 3)
                    rings.push_back(std::move(positions));
            }
            if (rings.empty())
                continue;
            // The fill goes in before the outlines below, which would otherwise be covered by it.
            // The rings are copied into the polygon because the outline loop still needs them.
            if (feature.fill.colour[3] > 0) {
                SceneShape shape;
                cover(shape, rings.front());
                shape.object = GeoJsonPolygon{rings};
                shape.style.polygon.fill = withOpacity(toColor(feature.fill.colour), opacity);
                shapes.push_back(std::move(shape));
            }
            for (const auto &ring : rings)
                appendLineShapes(shapes, ring, feature.stroke, opacity, false);
        }
    }
}

std::shared_ptr<const FeatureScene> buildFeatureScene(const std::vector<FeatureLayerPaint> &layers)
{
    auto scene = std::make_shared<FeatureScene>();
    for (const FeatureLayerPaint &layer : layers) {
        // Written as a negation so that a NaN opacity skips the layer as well.
        if (!layer.features || !(layer.opacity > 0.0))
            continue;
        for (const MapFeature &feature : *layer.features)
            appendFeatureShapes(scene->shapes, feature, layer.opacity);
    }
    for (const SceneShape &shape : scene->shapes) {
        scene->west = std::min(scene->west, shape.west);
        scene->south = std::min(scene->south, shape.south);
        scene->east = std::max(scene->east, shape.east);
        scene->north = std::max(scene->north, shape.north);
    }
    if (scene->shapes.empty())
        return nullptr;
    return scene;
}

int32_t featureTileSide(double targetPixels)
{
    // NaN, zero and negative targets give 1. Otherwise 1500.7 becomes 1500, and 5000 or infinity
    // becomes 2048; the limit is applied in doubles, before the conversion could overflow.
    if (!(targetPixels >= 1.0))
        return 1;
    return int32_t(std::min(std::trunc(targetPixels), double(kMaxTileSide)));
}

PaintedTile paintFeatureTile(const FeatureScene &scene, const vesk::map::tiles::GlobeRectangle &tile, int32_t width,
                             int32_t height)
{
    width = std::clamp(width, 1, kMaxTileSide);
    height = std::clamp(height, 1, kMaxTileSide);
    const double west = tile.getWest() / base::kRadiansPerDegree;
    const double south = tile.getSouth() / base::kRadiansPerDegree;
    const double east = tile.getEast() / base::kRadiansPerDegree;
    const double north = tile.getNorth() / base::kRadiansPerDegree;
    PaintedTile empty;
    empty.image.width = 1;
    empty.image.height = 1;
    empty.image.pixelData.assign(4, std::byte{0});
    // Quick comparison with the box of the whole scene, widened by one degree, before looking at
    // single shapes.
    if (west - 1.0 > scene.east || scene.west > east + 1.0 || south - 1.0 > scene.north || scene.south > north + 1.0)
        return empty;
    const double perPixelX = (east - west) / width;
    const double perPixelY = (north - south) / height;
    std::vector<const SceneShape *> selected;
    for (const SceneShape &shape : scene.shapes) {
        // Pixel margins become degrees at this tile's scale: for a tile 1 degree wide and 256
        // pixels across, a margin of 6.5 is about 0.025 degrees. They therefore cannot be stored
        // with the shape, which serves tiles of every size.
        const double mx = perPixelX * shape.marginPx;
        const double my = perPixelY * shape.marginPx;
        if (west > shape.east + mx || east < shape.west - mx || south > shape.north + my || north < shape.south - my)
            continue;
        // Pointers into the scene's own vector, valid because the scene is not changed during the
        // call. Scene order is kept, and with it the painting order.
        selected.push_back(&shape);
    }
    if (selected.empty())
        return empty;
    vesk::map::tiles::ImageAsset image;
    image.width = width;
    image.height = height;
    // Starts fully transparent at four bytes per pixel; the side limit keeps the buffer to at most
    // 16 MiB.
    image.pixelData.assign(size_t(width) * size_t(height) * 4u, std::byte{0});
    vesk::map::tiles::VectorRasterizer rasterizer(tile, std::move(image));
    for (const SceneShape *shape : selected)
        rasterizer.drawGeoJsonObject(shape->object, shape->style);
    PaintedTile painted;
    painted.image = rasterizer.finalize();
    painted.moreDetail = true;
    return painted;
}

} // namespace vesk::map::engine
