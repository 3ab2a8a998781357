#pragma once

#include "map/engine/facade/MapFacade.h"
#include "map/tiles/geo/GlobeRectangle.h"
#include "map/tiles/image/ImageAsset.h"
#include "map/tiles/vector/VectorRasterizer.h"

#include <memory>
#include <vector>

// The program's own feature layers as one immutable scene of shapes to
// paint (filled polygons, outlines, cased lines and point markers; symbols
// with icons and labels are sprites and stay out), and the painting of one
// overlay tile of it. The scene is read-only once built, so any number of
// painting tasks may share it.
namespace vesk::map::engine {

// One visible feature layer, in painting order (later layers cover earlier).
struct FeatureLayerPaint {
    const std::vector<MapFeature> *features = nullptr; // may be null
    double opacity = 1.0;
};

struct SceneShape {
    vesk::map::tiles::GeoJsonObject object = vesk::map::tiles::GeoJsonMultiPoint{};
    vesk::map::tiles::VectorStyle style;
    double west = 180.0, south = 90.0, east = -180.0, north = -90.0; // degrees, over the positions
    double marginPx = 0.0;                                           // how far the painted shape may reach beyond its box
};

struct FeatureScene {
    std::vector<SceneShape> shapes;
    double west = 180.0, south = 90.0, east = -180.0, north = -90.0;
};

// Alpha scaled by the opacity, rounded half away from zero, within 0..255.
vesk::map::tiles::Color withOpacity(const vesk::map::tiles::Color &colour, double opacity);
// The shapes of one feature appended in painting order. Positions with a
// non-finite coordinate are left out.
void appendFeatureShapes(std::vector<SceneShape> &shapes, const MapFeature &feature, double opacity);
// The scene of the layers; null when nothing is to be painted.
std::shared_ptr<const FeatureScene> buildFeatureScene(const std::vector<FeatureLayerPaint> &layers);

// Side of a tile image for a target size in screen pixels: 1 .. 2048.
int32_t featureTileSide(double targetPixels);

struct PaintedTile {
    vesk::map::tiles::ImageAsset image; // premultiplied RGBA
    bool moreDetail = false;            // finer tiles would show more
};
// Paints the scene's shapes that reach a tile (radians) into a width ×
// height image; a tile no shape reaches gets a 1 × 1 transparent image and
// no further detail. Sides are limited to 1 .. 2048.
PaintedTile paintFeatureTile(const FeatureScene &scene, const vesk::map::tiles::GlobeRectangle &tile, int32_t width,
                             int32_t height);

} // namespace vesk::map::engine
