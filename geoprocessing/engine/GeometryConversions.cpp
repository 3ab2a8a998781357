#include "geoprocessing/engine/GeometryConversions.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "gis/measures/GeodesicMeasures.h"
#include "geoprocessing/engine/OpResult.h"

namespace vesk::gis {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

FeatureSet emptyResult(const FeatureSet &layer, const char *suffix, GeometryKind kind)
{
    FeatureSet out;
    out.name = resultName(layer, suffix);
    out.kind = kind;
    out.fields = layer.fields;
    return out;
}

Feature featureLike(const Feature &source, Geometry geometry)
{
    Feature f;
    f.id = source.id;
    f.geometry = std::move(geometry);
    f.values = source.values;
    return f;
}

} // namespace

FeatureSet envelopes(const FeatureSet &layer)
{
    FeatureSet out = emptyResult(layer, " envelopes", GeometryKind::Polygon);
    for (const Feature &feature : layer.features) {
        const Bounds box = boundsOf(feature.geometry);
        if (box.minX > box.maxX || box.minY > box.maxY)
            continue;
        std::vector<Coord> ring = {{box.minX, box.minY, nan},
                                   {box.maxX, box.minY, nan},
                                   {box.maxX, box.maxY, nan},
                                   {box.minX, box.maxY, nan}};
        out.features.push_back(featureLike(feature, makePolygon(std::move(ring))));
    }
    return out;
}

FeatureSet centroids(const FeatureSet &layer)
{
    FeatureSet out = emptyResult(layer, " centroids", GeometryKind::Point);
    for (const Feature &feature : layer.features) {
        const std::optional<Coord> centre = centroidOf(feature.geometry);
        if (!centre)
            continue;
        out.features.push_back(featureLike(feature, makePoint(centre->lon, centre->lat)));
    }
    return out;
}

FeatureSet linesToPolygons(const FeatureSet &layer)
{
    FeatureSet out = emptyResult(layer, " polygons", GeometryKind::Polygon);
    for (const Feature &feature : layer.features) {
        Geometry g;
        g.kind = GeometryKind::Polygon;
        for (const auto &part : feature.geometry.parts) {
            if (part.size() > 2)
                g.polygons.push_back({static_cast<std::vector<Coord>>(part)});
        }
        if (!g.polygons.empty())
            out.features.push_back(featureLike(feature, std::move(g)));
    }
    return out;
}

FeatureSet polygonsToLines(const FeatureSet &layer)
{
    FeatureSet out = emptyResult(layer, " outlines", GeometryKind::Line);
    for (const Feature &feature : layer.features) {
        Geometry g;
        g.kind = GeometryKind::Line;
        for (const auto &polygon : feature.geometry.polygons) {
            for (const auto &ring : polygon) {
                if (ring.empty())
                    continue;
                std::vector<Coord> line = ring;
                line.push_back(ring.front());
                g.parts.push_back(std::move(line));
            }
        }
        if (!g.parts.empty())
            out.features.push_back(featureLike(feature, std::move(g)));
    }
    return out;
}

std::vector<Coord> densifyPath(const std::vector<Coord> &coords, double stepMetres, bool closed)
{
    const std::size_t n = coords.size();
    // The negated test also turns a NaN step away.
    if (n < 2 || !(stepMetres > 0.0))
        return coords;
    std::vector<Coord> out;
    out.reserve(n + 1);
    const std::size_t segments = closed ? n : n - 1;
    for (std::size_t i = 0; i < segments; ++i) {
        const Coord &a = coords[i];
        const Coord &b = coords[(i + 1) % n];
        const double ratio = std::ceil(haversineDistance(a, b) / stepMetres);
        // NaN (a coordinate that is not a number) falls to one piece.
        const double clamped = ratio >= 1.0 ? std::min(ratio, 100000.0) : 1.0;
        const std::size_t pieces = std::size_t(clamped);
        for (std::size_t j = 0; j < pieces; ++j) {
            const double k = double(j);
            const double m = double(pieces);
            out.push_back({a.lon + (b.lon - a.lon) * k / m, a.lat + (b.lat - a.lat) * k / m, nan});
        }
    }
    if (!closed)
        out.push_back(coords.back());
    return out;
}

Geometry densify(const Geometry &g, double stepMetres)
{
    Geometry out = g;
    if (out.kind == GeometryKind::Line) {
        for (auto &part : out.parts)
            part = densifyPath(static_cast<std::vector<Coord>>(part), stepMetres, false);
    }
    for (auto &polygon : out.polygons) {
        for (auto &ring : polygon)
            ring = densifyPath(ring, stepMetres, true);
    }
    return out;
}

} // namespace vesk::gis
