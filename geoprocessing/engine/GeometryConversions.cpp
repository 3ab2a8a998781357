/*
 * Turns the geometries of a layer into other kinds and adds vertices to long edges. The four layer
 * conversions share one loop, eachConverted, and differ only in the function per geometry, the
 * result kind and the name suffix they pass in; that function answers with nothing to drop a
 * feature. Densifying stands apart: densify walks the lines and rings of one geometry and hands
 * each to densifyPath. The input is never changed, since the results are built as new objects.
 */
#include "geoprocessing/engine/GeometryConversions.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "gis/measures/GeodesicMeasures.h"
#include "geoprocessing/engine/OpResult.h"

namespace vesk::geoprocessing {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// A layer of `kind` named with `suffix`: each feature of `layer`, in order,
// with its fields and the geometry `convert` makes of its own; a feature it
// makes none for is left out.
template <class Convert>
vesk::gis::FeatureSet eachConverted(const vesk::gis::FeatureSet &layer, const char *suffix, vesk::gis::GeometryKind kind,
                                    Convert convert)
{
    vesk::gis::FeatureSet out;
    out.name = resultName(layer, suffix);
    out.kind = kind;
    out.fields = layer.fields;
    for (const vesk::gis::Feature &feature : layer.features) {
        std::optional<vesk::gis::Geometry> geometry = convert(feature.geometry);
        if (!geometry)
            continue;
        vesk::gis::Feature f;
        // The id is carried over rather than counted anew, so a feature left out leaves a gap in
        // the ids.
        f.id = feature.id;
        f.geometry = std::move(*geometry);
        f.values = feature.values;
        out.features.push_back(std::move(f));
    }
    return out;
}

// The box around a geometry as a polygon; nothing for an empty one.
std::optional<vesk::gis::Geometry> envelopeOf(const vesk::gis::Geometry &geometry)
{
    const vesk::gis::Bounds box = vesk::gis::boundsOf(geometry);
    // A box whose minimum lies above its maximum marks a geometry without coordinates. Equal sides
    // pass, so a single point gives a ring of four equal corners.
    if (box.minX > box.maxX || box.minY > box.maxY)
        return std::nullopt;
    std::vector<vesk::gis::Coord> ring = {
        {box.minX, box.minY, nan}, {box.maxX, box.minY, nan}, {box.maxX, box.maxY, nan}, {box.minX, box.maxY, nan}};
    return vesk::gis::makePolygon(std::move(ring));
}

std::optional<vesk::gis::Geometry> centroidPointOf(const vesk::gis::Geometry &geometry)
{
    const std::optional<vesk::gis::Coord> centre = vesk::gis::measures::centroidOf(geometry);
    if (!centre)
        return std::nullopt;
    return vesk::gis::makePoint(centre->lon, centre->lat);
}

// Each part of three or more vertices as the outer ring of a polygon.
std::optional<vesk::gis::Geometry> polygonsOf(const vesk::gis::Geometry &geometry)
{
    vesk::gis::Geometry g;
    g.kind = vesk::gis::GeometryKind::Polygon;
    for (const auto &part : geometry.parts) {
        // The test counts vertices, not area: a line A, B, A passes, a line A, B does not.
        if (part.size() > 2)
            g.polygons.push_back({static_cast<std::vector<vesk::gis::Coord>>(part)});
    }
    if (g.polygons.empty())
        return std::nullopt;
    return g;
}

// Each ring as a line closed on its first vertex.
std::optional<vesk::gis::Geometry> outlinesOf(const vesk::gis::Geometry &geometry)
{
    vesk::gis::Geometry g;
    g.kind = vesk::gis::GeometryKind::Line;
    for (const auto &polygon : geometry.polygons) {
        for (const auto &ring : polygon) {
            if (ring.empty())
                continue;
            std::vector<vesk::gis::Coord> line = ring;
            // An open ring A, B, C becomes the line A, B, C, A.
            line.push_back(ring.front());
            g.parts.push_back(std::move(line));
        }
    }
    if (g.parts.empty())
        return std::nullopt;
    return g;
}

} // namespace

vesk::gis::FeatureSet envelopes(const vesk::gis::FeatureSet &layer)
{
    return eachConverted(layer, " envelopes", vesk::gis::GeometryKind::Polygon, envelopeOf);
}

vesk::gis::FeatureSet centroids(const vesk::gis::FeatureSet &layer)
{
    return eachConverted(layer, " centroids", vesk::gis::GeometryKind::Point, centroidPointOf);
}

vesk::gis::FeatureSet linesToPolygons(const vesk::gis::FeatureSet &layer)
{
    return eachConverted(layer, " polygons", vesk::gis::GeometryKind::Polygon, polygonsOf);
}

vesk::gis::FeatureSet polygonsToLines(const vesk::gis::FeatureSet &layer)
{
    return eachConverted(layer, " outlines", vesk::gis::GeometryKind::Line, outlinesOf);
}

std::vector<vesk::gis::Coord> densifyPath(const std::vector<vesk::gis::Coord> &coords, double stepMetres, bool closed)
{
    const std::size_t n = coords.size();
    // The negated test also turns a NaN step away.
    if (n < 2 || !(stepMetres > 0.0))
        return coords;
    std::vector<vesk::gis::Coord> out;
    out.reserve(n + 1);
    // An open list of n vertices has n - 1 edges. A ring has one more, from the last vertex back
    // to the first, which the modulo below reaches.
    const std::size_t segments = closed ? n : n - 1;
    for (std::size_t i = 0; i < segments; ++i) {
        const vesk::gis::Coord &a = coords[i];
        const vesk::gis::Coord &b = coords[(i + 1) % n];
        // Rounding up keeps the pieces within the step: an edge of 250 m at a step of 100 m gives
        // 3 pieces of about 83 m.
        const double ratio = std::ceil(vesk::gis::measures::haversineDistance(a, b) / stepMetres);
        // NaN (a coordinate that is not a number) falls to one piece.
        const double clamped = ratio >= 1.0 ? std::min(ratio, 100000.0) : 1.0;
        // The cast is only defined for a value that fits, so an infinite ratio from a tiny step
        // must be clamped first.
        const std::size_t pieces = std::size_t(clamped);
        for (std::size_t j = 0; j < pieces; ++j) {
            const double k = double(j);
            const double m = double(pieces);
            // Each edge writes its start and inner points but not its end, which the next edge
            // writes as its own start. With 3 pieces the fractions are 0, 1/3 and 2/3.
            out.push_back({a.lon + (b.lon - a.lon) * k / m, a.lat + (b.lat - a.lat) * k / m, nan});
        }
    }
    if (!closed)
        out.push_back(coords.back());
    return out;
}

vesk::gis::Geometry densify(const vesk::gis::Geometry &g, double stepMetres)
{
    vesk::gis::Geometry out = g;
    // Parts also hold the coordinates of point geometries, where new vertices would be new points,
    // so only lines have their parts densified.
    if (out.kind == vesk::gis::GeometryKind::Line) {
        for (auto &part : out.parts)
            part = densifyPath(static_cast<std::vector<vesk::gis::Coord>>(part), stepMetres, false);
    }
    for (auto &polygon : out.polygons) {
        for (auto &ring : polygon)
            ring = densifyPath(ring, stepMetres, true);
    }
    return out;
}

} // namespace vesk::geoprocessing
