#pragma once

#include "map/tiles/geo/GlobeRectangle.h"
#include "map/tiles/image/ImageAsset.h"

#include <glm/vec3.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

// Scan conversion of vector shapes into an RGBA image covering a longitude
// and latitude box, on cairo. One rasteriser is one drawing task: it owns
// its own cairo context and is used from one thread.
namespace vesk::map::tiles {

struct Color {
    uint8_t r = 255;
    uint8_t g = 255;
    uint8_t b = 255;
    uint8_t a = 255;
    bool operator==(const Color &) const = default;
};

// Widths are in image pixels.
struct LineStyle {
    Color color;
    double width = 1.0;
};

struct PolygonStyle {
    std::optional<Color> fill;
    std::optional<LineStyle> outline;
};

struct PointStyle {
    double radius = 1.0; // pixels
    std::optional<Color> fill;
    std::optional<LineStyle> outline;
};

struct VectorStyle {
    LineStyle line;
    PolygonStyle polygon;
    PointStyle point;
};

// Positions are (longitude, latitude, height) in degrees and metres; the
// height plays no part in drawing.
struct GeoJsonMultiPoint {
    std::vector<glm::dvec3> coordinates;
};
struct GeoJsonLineString {
    std::vector<glm::dvec3> coordinates;
};
// The first ring is the outer boundary, further rings are holes.
struct GeoJsonPolygon {
    std::vector<std::vector<glm::dvec3>> coordinates;
};
using GeoJsonObject = std::variant<GeoJsonMultiPoint, GeoJsonLineString, GeoJsonPolygon>;

class VectorRasterizer {
public:
    // Draws over `image` (8-bit RGBA, premultiplied, rows from the top),
    // which the rasteriser takes; `rectangle` (radians) maps linearly onto
    // it, west at the left and north at the top. An image that is not 4
    // channels of one byte, has a side outside 1 .. 16384 or holds fewer
    // than width × height × 4 bytes is kept as it is and nothing is drawn.
    VectorRasterizer(const GlobeRectangle &rectangle, ImageAsset image);
    ~VectorRasterizer();
    VectorRasterizer(const VectorRasterizer &) = delete;
    VectorRasterizer &operator=(const VectorRasterizer &) = delete;

    // Polygons are filled (even-odd, so holes stay open) and outlined,
    // lines stroked with round joins and caps, points drawn as discs. Shapes
    // are not cut to the box; positions with a non-finite coordinate are
    // left out. Anti-aliased.
    void drawGeoJsonObject(const GeoJsonObject &object, const VectorStyle &style);

    // Ends drawing and hands back the image as premultiplied RGBA.
    ImageAsset finalize();

private:
    struct Cairo;
    GlobeRectangle m_rectangle;
    ImageAsset m_image;
    std::unique_ptr<Cairo> m_cairo;
    bool m_finalized = false;
};

} // namespace vesk::map::tiles
